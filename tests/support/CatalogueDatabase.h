#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Transaction.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "tests/support/TempFolder.h"

// A catalogue database in a temporary folder, made from the project's
// catalogue/schema.sql like the run script makes the server's. Removed with
// its folder when the object goes.
class CatalogueDatabase {
public:
    CatalogueDatabase() : _folder(new TempFolder) {
        create(Poco::Path(Poco::Path(_folder->path()).makeDirectory(), "catalogue.db").toString());
    }

    // The database at path, in a folder that the caller owns and removes.
    explicit CatalogueDatabase(const std::string& path) { create(path); }

    CatalogueDatabase(const CatalogueDatabase&) = delete;
    CatalogueDatabase& operator=(const CatalogueDatabase&) = delete;

    const std::string& path() const { return _path; }

    // Runs SQL text on a session of its own, as another program would.
    void execute(const std::string& sql) const {
        Poco::Data::Session session("SQLite", _path);
        session << sql, Poco::Data::Keywords::now;
    }

    // Stores `kernels` kernels with `parameters` parameters each, directly
    // with SQL in one transaction: modules "filled0", "filled1", ... of 100
    // kernels "kernel0" to "kernel99", version "1.0", type 1, without module
    // rows.
    void fillKernels(int kernels, int parameters) const {
        Poco::Data::Session session("SQLite", _path);
        Poco::Data::Transaction transaction(session);
        std::vector<std::string> names;
        std::vector<std::string> modules;
        for (int k = 0; k < kernels; ++k) {
            names.push_back("kernel" + std::to_string(k % 100));
            modules.push_back("filled" + std::to_string(k / 100));
        }
        using Poco::Data::Keywords::use;
        if (kernels > 0) {
            session << "INSERT INTO kernel (name, module, module_version, module_type, description) "
                       "VALUES (?, ?, '1.0', 1, 'kernel')",
                use(names), use(modules), Poco::Data::Keywords::now;
            for (int p = 0; p < parameters; ++p) {
                std::vector<std::string> parameterNames(names.size(), "p" + std::to_string(p));
                std::vector<int> orders(names.size(), p);
                session << "INSERT INTO kernel_parameter VALUES (?, '1.0', 1, ?, ?, 'parameter', 7, 1, ?)",
                    use(modules), use(names), use(parameterNames), use(orders), Poco::Data::Keywords::now;
            }
        }
        transaction.commit();
    }

    // A session of its own that holds the database's write lock until it
    // goes, as another program's open write transaction (an operator's
    // sqlite3 shell, a backup) holds it. Readers still read.
    std::unique_ptr<Poco::Data::Session> holdWriteLock() const { return holdLock("BEGIN IMMEDIATE"); }

    // The same with the exclusive lock, as a writer holds it while it
    // commits: readers wait too.
    std::unique_ptr<Poco::Data::Session> holdExclusiveLock() const { return holdLock("BEGIN EXCLUSIVE"); }

    // The single integer that a query such as "SELECT count(*) ..." gives.
    int count(const std::string& sql) const {
        Poco::Data::Session session("SQLite", _path);
        int n = -1;
        session << sql, Poco::Data::Keywords::into(n), Poco::Data::Keywords::now;
        return n;
    }

private:
    std::unique_ptr<Poco::Data::Session> holdLock(const std::string& begin) const {
        auto session = std::make_unique<Poco::Data::Session>("SQLite", _path);
        *session << begin, Poco::Data::Keywords::now;
        return session;
    }

    void create(const std::string& path) {
        _path = path;
        Poco::Data::SQLite::Connector::registerConnector();
        std::ifstream schema(VEXA_SOURCE_DIR "/catalogue/schema.sql");
        std::stringstream text;
        text << schema.rdbuf();
        execute(text.str());
    }

    const std::unique_ptr<TempFolder> _folder;
    std::string _path;
};
