#include "HostLookup.h"

#include "Protocol.h"

#include <memory>
#include <mutex>
#include <netdb.h>
#include <utility>
#include <vector>

namespace quillon::wcsrv {
namespace {

namespace Error = protocol::Error;
using Clock = std::chrono::steady_clock;

// One request and everything it points to, which must stay put while the
// resolver works on it.
struct Request {
    std::string host;
    std::string port;
    addrinfo hints{};
    gaicb block{};

    Request(const std::string& h, const std::string& p) : host(h), port(p) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        block.ar_name = host.c_str();
        block.ar_service = port.c_str();
        block.ar_request = &hints;
    }
    ~Request() {
        if (block.ar_result)
            ::freeaddrinfo(block.ar_result);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// Requests given up while still running: the resolver writes into them when it
// finishes, so they are freed only afterwards, at a later lookup. The list is
// never destroyed, so that no exit handler frees a request still in use.
std::mutex abandonedMutex;
std::vector<Request*>& abandoned() {
    static auto* requests = new std::vector<Request*>;
    return *requests;
}

void abandon(Request* request) {
    const std::lock_guard lock(abandonedMutex);
    abandoned().push_back(request);
}

void releaseFinished() {
    const std::lock_guard lock(abandonedMutex);
    std::erase_if(abandoned(), [](Request* request) {
        if (::gai_error(&request->block) == EAI_INPROGRESS)
            return false;
        delete request;
        return true;
    });
}

timespec untilDeadline(Clock::duration left) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
}

// A literal address needs no resolver: taken at once, without the resolver's
// own thread (which a thread checker cannot follow).
addrinfo* numericAddress(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0)
        return nullptr;
    return result;
}

} // namespace

addrinfo* lookUpHost(const std::string& host, const std::string& port, Clock::time_point deadline,
                     std::int32_t& error) {
    if (addrinfo* literal = numericAddress(host, port))
        return literal;
    releaseFinished();
    auto request = std::make_unique<Request>(host, port);
    gaicb* list[] = {&request->block};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        error = Error::HostNotFound;
        return nullptr;
    }
    while (::gai_error(&request->block) == EAI_INPROGRESS) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            if (::gai_cancel(&request->block) == EAI_NOTCANCELED)
                abandon(request.release());
            error = Error::TimedOut;
            return nullptr;
        }
        const timespec wait = untilDeadline(left);
        ::gai_suspend(list, 1, &wait); // returns early on completion or a signal
    }
    if (::gai_error(&request->block) != 0) {
        error = Error::HostNotFound;
        return nullptr;
    }
    return std::exchange(request->block.ar_result, nullptr);
}

} // namespace quillon::wcsrv
