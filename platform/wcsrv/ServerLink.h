#pragma once

// The library's one connection to bbsd: a blocking exchange of frames over a
// plain socket, each call bounded by a deadline. No event loop needed.

#include "Protocol.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct addrinfo;

namespace quillon::wcsrv {

// Host and port of "host", "host:port" or "[v6-address]:port".
struct ServerAddress {
    std::string host;
    std::string port;
};
std::optional<ServerAddress> parseServerAddress(const std::string& name);

class ServerLink final {
public:
    ServerLink() = default;
    ~ServerLink() { close(); }
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Resolves, connects and greets the server, all within `timeout`; on failure
    // `error` holds the reason number.
    bool open(const ServerAddress& address, std::chrono::milliseconds timeout, std::int32_t& error);
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // One request and its answer. A broken or late answer closes the link;
    // an answer that reports an error does not.
    std::optional<protocol::Message> exchange(const protocol::Message& request,
                                              std::chrono::milliseconds timeout,
                                              std::int32_t& error);

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // Connects m_fd to one address; leaves it closed and `error` set on failure.
    void connectTo(const addrinfo& address, Deadline deadline, std::int32_t& error);
    bool sendAll(const std::string& bytes, Deadline deadline, std::int32_t& error);
    bool receive(std::string& buffer, std::size_t wanted, Deadline deadline, std::int32_t& error);
    bool waitFor(short events, Deadline deadline, std::int32_t& error);
    // True when nothing has arrived unasked and the server has not hung up.
    bool isQuiet(std::int32_t& error);

    int m_fd = -1;
};

} // namespace quillon::wcsrv
