#pragma once

#include <memory>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Types.h>

#include "model/Job.h"
#include "model/Response.h"

// A client of the job API of a running server: one kept-alive HTTP
// connection to the client port, binary bodies in the given byte order, each
// reply read as an envelope. A request that fails on a kept connection
// before any reply byte (the server closed it as idle) is sent once more on a
// new connection. Not thread-safe: one client per thread.
//
// Needs no test framework (benchmarks use it too); a transport failure or a
// body that is no envelope throws Poco::Exception.
class JobClient {
public:
    JobClient(Poco::UInt16 clientPort, bool networkByteOrder, long timeoutSeconds = 120);

    std::shared_ptr<vexa_server::Response> runJob(vexa_server::Job& job);
    std::shared_ptr<vexa_server::Response> runJobAsync(vexa_server::Job& job);
    std::shared_ptr<vexa_server::Response> jobStatus(const std::string& uuid);
    std::shared_ptr<vexa_server::Response> jobResult(const std::string& uuid);

    // POSTs body as it is to a binary path.
    std::shared_ptr<vexa_server::Response> post(const std::string& path, const std::string& body);

    // The job's binary form, as the client library sends it.
    std::string bytesOf(vexa_server::Job& job) const;

    // Whether the server kept the connection after the last reply.
    bool keptAlive() const { return _keptAlive; }

    // A job of tasks calling kernel "scale" of module (version "1.0", type
    // 3): task i has the Int array "data" (input-output) of count elements
    // starting at 1000 * i and the Int array "out" (output) of count elements;
    // grid and block 1.
    static std::shared_ptr<vexa_server::Job> scaleJob(const std::string& name, const std::string& module, int tasks,
                                                      int count);

private:
    std::shared_ptr<vexa_server::Response> exchange(const std::string& method, const std::string& target,
                                                    const std::string& body);
    // One try; answered tells whether a reply head arrived.
    std::shared_ptr<vexa_server::Response> exchangeOnce(const std::string& method, const std::string& target,
                                                        const std::string& body, bool& answered);

    const bool _networkByteOrder;
    Poco::Net::HTTPClientSession _session;
    bool _keptAlive = false;
};
