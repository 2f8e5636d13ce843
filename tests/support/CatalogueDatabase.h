#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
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

    // The single integer that a query such as "SELECT count(*) ..." gives.
    int count(const std::string& sql) const {
        Poco::Data::Session session("SQLite", _path);
        int n = -1;
        session << sql, Poco::Data::Keywords::into(n), Poco::Data::Keywords::now;
        return n;
    }

private:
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
