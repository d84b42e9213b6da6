#pragma once

// Name resolution with a deadline. getaddrinfo() may wait on an unreachable name
// server far longer than any call of the library may take, so the lookup runs as
// an asynchronous request that the caller stops waiting for at its deadline.

#include <chrono>
#include <cstdint>
#include <string>

struct addrinfo;

namespace quillon::wcsrv {

// The stream addresses of host:port, to be released with freeaddrinfo(); null
// when the name is unknown (error HostNotFound) or the deadline passed first
// (error TimedOut).
addrinfo* lookUpHost(const std::string& host, const std::string& port,
                     std::chrono::steady_clock::time_point deadline, std::int32_t& error);

} // namespace quillon::wcsrv
