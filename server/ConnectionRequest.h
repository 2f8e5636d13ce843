#pragma once

#include <istream>
#include <memory>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/SocketAddress.h>

namespace vexa_server {

// One request of an HttpConnection: a head that RequestHead has read, and
// its body read from the session, framed by the head: by chunks, by a
// Content-Length, as empty for GET, HEAD and DELETE without either, and
// otherwise up to the end of the connection.
//
// Borrows the session and the reply, which outlive it. Not thread-safe: used
// by the connection's thread alone.
class ConnectionRequest : public Poco::Net::HTTPServerRequest {
public:
    // Copies head. Throws Poco::Exception when the connection's addresses
    // cannot be read (the peer has reset it).
    ConnectionRequest(const Poco::Net::HTTPRequest& head, Poco::Net::HTTPServerSession& session,
                      Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPServerParams::Ptr params);
    ~ConnectionRequest() override;

    std::istream& stream() override { return *_stream; }
    const Poco::Net::SocketAddress& clientAddress() const override { return _clientAddress; }
    const Poco::Net::SocketAddress& serverAddress() const override { return _serverAddress; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *_params; }
    Poco::Net::HTTPServerResponse& response() const override { return _response; }
    bool secure() const override;

private:
    Poco::Net::HTTPServerSession& _session;
    Poco::Net::HTTPServerResponse& _response;
    const Poco::Net::HTTPServerParams::Ptr _params;
    const Poco::Net::SocketAddress _clientAddress;
    const Poco::Net::SocketAddress _serverAddress;
    const std::unique_ptr<std::istream> _stream;
};

}  // namespace vexa_server
