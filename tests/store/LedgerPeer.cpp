// Another program writing the delivery ledger, for the tests that need two
// processes:
//   ledger_peer LEDGER hold   begins an exclusive write, inserts an entry of
//                             subscriber "Uncommitted", prints "holding", and
//                             keeps the write open until its standard input
//                             closes; then rolls it back.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[2], "hold") != 0)
        return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 1;
    sqlite3_busy_timeout(db, 10000);
    const char* begin =
        "BEGIN EXCLUSIVE; INSERT INTO deliveries (time, kind, subscriber, subscriber_key, "
        "recipient, messages, outcome, reason) VALUES (0, 'notification', 'Uncommitted', "
        "'UNCOMMITTED', 'x@example.org', '', 'sent', '')";
    if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
