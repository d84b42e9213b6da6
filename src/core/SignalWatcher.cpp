#include "SignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {
namespace {

int pipeEnds[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

// Set by the handler: which of the two came while a watcher lived.
volatile std::sig_atomic_t termSeen = 0;
volatile std::sig_atomic_t intSeen = 0;

void onSignal(int signal) {
    const int saved = errno;
    if (signal == SIGTERM)
        termSeen = 1;
    else
        intSeen = 1;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
}

SignalWatcher::~SignalWatcher() {
    if (!m_notifier)
        return;
    // A signal that came asked the program to end: more of it, still on
    // their way (a burst), are ignored rather than let kill it while it ends.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTERM, termSeen ? &ignore : &previousTerm, nullptr);
    ::sigaction(SIGINT, intSeen ? &ignore : &previousInt, nullptr);
    termSeen = 0;
    intSeen = 0;
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void SignalWatcher::readSignal() {
    unsigned char byte = 0;
    while (::read(pipeEnds[1], &byte, 1) == 1)
        Q_EMIT signalled(int(byte));
}

} // namespace quillon
