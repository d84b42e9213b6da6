#pragma once

// The library's one connection to bbsd: a blocking exchange of frames over TLS
// 1.3, each call bounded by a deadline. No event loop needed. The server must
// show the certificate whose fingerprint the pin file holds; of the addresses a
// name resolves to, the first that does is used, and the others are never sent
// anything but a TLS greeting.

#include "Protocol.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct addrinfo;
typedef struct ssl_st SSL;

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

    // Resolves, connects, checks the server's certificate against the pin in
    // `pinFile` and greets the server, all within `timeout`; on failure `error`
    // holds the reason number (ServerNotTrusted when no address proved itself
    // the pinned server, or there is no pin).
    bool open(const ServerAddress& address, const std::string& pinFile,
              std::chrono::milliseconds timeout, std::int32_t& error);
    bool isOpen() const { return m_fd >= 0; }
    void close();
    // The connection's tls-exporter binding (RFC 9266); empty when closed.
    std::string channelBinding() const;

    // One request and its answer. A broken or late answer closes the link;
    // an answer that reports an error does not.
    std::optional<protocol::Message> exchange(const protocol::Message& request,
                                              std::chrono::milliseconds timeout,
                                              std::int32_t& error);

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // Connects m_fd to one address; leaves it closed and `error` set on failure.
    void connectTo(const addrinfo& address, Deadline deadline, std::int32_t& error);
    // The TLS handshake with the pinned server, then the greeting.
    bool secure(const std::string& pin, Deadline deadline, std::int32_t& error);
    bool greet(Deadline deadline, std::int32_t& error);
    // Waits as the TLS call that returned `result` asks; false on a real failure.
    bool retryTls(int result, Deadline deadline, std::int32_t& error);
    bool sendAll(const std::string& bytes, Deadline deadline, std::int32_t& error);
    bool receive(std::string& buffer, std::size_t wanted, Deadline deadline, std::int32_t& error);
    bool waitFor(short events, Deadline deadline, std::int32_t& error);
    // True when nothing has arrived unasked and the server has not hung up.
    bool isQuiet(std::int32_t& error);

    int m_fd = -1;
    SSL* m_ssl = nullptr;
    std::string m_pin; // of the handshake under way
};

} // namespace quillon::wcsrv
