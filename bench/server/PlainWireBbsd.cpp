// bbsd on the wire as it was before TLS, for bench_server_scan alone: the same
// server and sessions, frames in the clear. Never installed.
//   bench_plain_wire_bbsd DIR
// Prints "bbsd listening on 127.0.0.1:PORT" once it serves.

#include "BbsServer.h"
#include "BbsStore.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

using namespace quillon::bbs;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_plain_wire_bbsd DIR\n");
        return 2;
    }
    BbsStore store(QString::fromLocal8Bit(argv[1]));
    BbsServer server(store, ServerLimits{}, nullptr, BbsServer::Transport::PlainForBenchmarks);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("bbsd listening on 127.0.0.1:%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
