// P1 and P5: the scan against a live bbsd on loopback.
//   bench_engine_scan p1 [--subscribers N] [--conferences C]
//     One scan as `notify --scan-once` runs it (every subscriber already told
//     about the unread mail waiting in C conferences, the steady state), in ms
//     per subscriber, beside the same library calls made directly in a tight
//     loop in the same run: the floor the engine cannot beat.
//   bench_engine_scan p5 [--subscribers N] [--scans S]
//     `notify --headless` scanning S times (a one-second minute), most
//     subscribers without mail: its peak resident memory after each scan.
// The BBS is written straight into bbsd's database; every user shares one
// password hash, made once, so that filling it takes seconds. Never fails on a time.

#include "RecordText.h"

#include "BenchSupport.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "engine/Engine.h"
#include "engine/Notification.h"
#include "engine/ProgramStart.h"
#include "engine/SentIndex.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

using namespace quillon;
using namespace quillon::bench;

namespace {

// Users 0..N-1 with password PW; user u has one unread message in each of the
// first `mailed(u)` conferences (ids in posting order). Returns the keys.
std::vector<std::vector<MessageKey>> fillBbs(const QString& dir, int users, int conferences,
                                             const std::function<int(int)>& mailed) {
    // The user named first here is the row copyFirstUser() multiplies below, so it must exist
    // before the database is filled.
    initBbs(dir, {userName(0), QStringLiteral("Quillon Notify")});
    // Starts at 1 because conference 0 is filled below without being added here.
    for (int c = 1; c < conferences; ++c)
        bbsctl(dir, {QStringLiteral("add-conference"), QString::number(c),
                     QStringLiteral("Conference %1").arg(c)});
    sqlite3* db = nullptr;
    sqlite3_open(QDir(dir).filePath(QStringLiteral("bbs.db")).toUtf8().constData(), &db);
    // One transaction holds all the rows. Without it SQLite would commit, and sync, after every
    // single INSERT.
    exec(db, QStringLiteral("BEGIN"));
    copyFirstUser(db, users);
    std::vector<std::vector<MessageKey>> keys(static_cast<std::size_t>(users));
    // The last message number given out per conference, so numbers start at 1. With two users and
    // two conferences, user 0 gets {0,1} and {1,1}, user 1 gets {0,2} and {1,2}.
    std::vector<int> lastId(size_t(conferences), 0);
    for (int u = 0; u < users; ++u) {
        // Asking for more conferences than exist is cut off at `conferences`. A user with no mail
        // keeps an empty list, so the result can still be indexed by user number.
        for (int c = 0; c < mailed(u) && c < conferences; ++c) {
            const int id = ++lastId[size_t(c)];
            keys[size_t(u)].push_back({c, id});
            // The receiver's id and name come from the users row whose name_key equals
            // userName(u). If no row matched, nothing would be inserted although the key was
            // already noted, so the users must be copied first.
            exec(db,
                 QStringLiteral("INSERT INTO messages(conference, id, from_id, from_name, to_id, "
                                "to_name, poster_id, subject, body, created) SELECT %1, %2, 1, "
                                "'Sysop', id, name, 1, 'hello', 'text', '2024-01-01' FROM users "
                                "WHERE name_key = '%3'")
                     .arg(c)
                     .arg(id)
                     .arg(userName(u)));
        }
    }
    // The rows are written past the server, so each conference's last_id has to be brought up to
    // its highest number by hand; one without mail gets 0.
    for (int c = 0; c < conferences; ++c)
        exec(db, QStringLiteral("UPDATE conferences SET last_id = %1 WHERE number = %2")
                     .arg(lastId[size_t(c)])
                     .arg(c));
    // Must come before the close, as SQLite rolls back a transaction still open when its
    // connection closes.
    exec(db, QStringLiteral("COMMIT"));
    sqlite3_close(db);
    return keys;
}

void writeSubscribers(int users) {
    SubscriberTable table;
    // The name is relative and must match the DataPath setting that p1() and p5() write. Both call
    // prepareApplicationFiles() before this.
    table.setDatabaseName(QStringLiteral("notify.mdb"));
    table.Refresh();
    // Names and password must agree with the users in the BBS, or the logins of the scan would
    // fail.
    for (int u = 0; u < users; ++u) {
        table.AddNew();
        table.setField(0, userName(u));
        table.setField(1, QStringLiteral("PW"));
        table.setField(2, QStringLiteral("user%1@example.org").arg(u));
        table.Update();
    }
    table.Close();
}

// The walk's library calls for one logged-in user, as the engine makes them.
int walkDirectly(WildcatLibrary& lib) {
    int counted = 0;
    // `last` is itself a valid conference, so the loop below includes it.
    const auto last = std::int16_t(lib.GetLastConference(0, 0));
    MessageHeader header{};
    std::int32_t current = 0;
    // Any value other than the starting `current` will do: it makes the first counted message ask
    // for a conference description.
    std::int32_t lastNamed = 5005;
    for (std::int16_t c = 0; c <= last; ++c) {
        const std::int32_t first = lib.GetFirstUnread(c);
        if (first == -1)
            continue;
        // The second call follows the link the first one put into `header`, so the two cannot be
        // swapped. Both are made before either result is looked at, and a zero from either skips
        // the conference.
        const auto a = lib.vbGetMessageById(c, first, header);
        const auto b = lib.vbGetMessageById(c, header.linkId, header);
        if ((a & b) == 0)
            continue;
        // Follows links from message to message, counting those with passOver 0. It goes on only
        // while a link leads to a smaller number: message 9 linking to 7 continues, but a message
        // 3 linking to 3 or 5 ends the walk, uncounted. That keeps a circular link from looping
        // for ever.
        for (;;) {
            if (header.passOver == 0) {
                ++counted;
                // `current` is what GetNextConferenceUnread() returned after the last conference
                // walked, not `c`. Its description is fetched once and not again until the value
                // changes.
                if (lastNamed != current) {
                    lastNamed = current;
                    ConferenceDescription description{};
                    lib.vbGetConfDesc(current, description);
                }
            }
            if (lib.vbGetMessageById(c, header.linkId, header) == 0 ||
                header.linkId >= header.messageId)
                break;
        }
        current = lib.GetNextConferenceUnread(c);
    }
    return counted;
}

double floorPerSubscriber(const QString& server, int users) {
    // The engine in p1() is given this same shared library object, so this function has to finish
    // its own context before a scan runs.
    WildcatLibrary& lib = WildcatLibrary::shared();
    QElapsedTimer timer;
    // Connecting, the context and the node are timed too, and their cost is spread over the users.
    timer.start();
    lib.vbWildcatServerConnectSpecific(server);
    lib.WildcatServerCreateContext();
    lib.AllocateNode(0, 1, QStringLiteral("Network"));
    for (int u = 0; u < users; ++u) {
        UserEntry entry{};
        lib.vbLookupName(userName(u), entry);
        UserRecord user{};
        lib.vbLoginUser(entry.userId, QStringLiteral("PW"), user);
        // The answer is not used; the call is made for the time it takes.
        lib.GetNode();
        walkDirectly(lib);
        lib.LogoutUser();
    }
    lib.WildcatServerDeleteContext();
    // Nanoseconds to milliseconds, then per user: 500,000,000 ns for 100 users is 500 ms, or 5 ms
    // each.
    return double(timer.nsecsElapsed()) / 1e6 / users;
}

int p1(int users, int conferences) {
    const Scratch scratch;
    const QString& bbsDir = scratch.bbsDir;
    const QString& appDir = scratch.appDir;
    std::printf("P1: %d subscribers, unread mail in %d conferences each\n", users, conferences);
    // Everyone has mail in every conference, so each subscriber costs the same walk and the
    // average is not a mix of cases.
    const auto keys = fillBbs(bbsDir, users, conferences, [&](int) { return conferences; });
    scratch.useBbsKey();
    Server bbsd;
    if (!startBbsd(bbsd, scratch))
        return 1;
    prepareApplicationFiles(appDir);
    writeSubscribers(users);
    {
        // Everyone was told before: the scan meets the steady state.
        SentIndex index(QDir(appDir).filePath(QString::fromLatin1(SentIndex::FileName)));
        // The keys must be the very ones fillBbs() inserted; a message missing here would count as
        // news. The block ends the index before the engine is built over the same folder.
        for (int u = 0; u < users; ++u)
            index.record(userName(u), keys[size_t(u)]);
    }
    // Declared before the settings that point to it, so it is destroyed after them.
    ErrorLog errorLog(appDir);
    SettingsStore settings(&errorLog);
    settings.WriteSetting(Settings::Setup, Settings::Key::WChostname, bbsd.found);
    settings.WriteSetting(Settings::Setup, Settings::Key::DataPath, QStringLiteral("notify.mdb"));
    settings.WriteSetting(Settings::Setup, Settings::Key::MailTo, QStringLiteral("Quillon Notify"));
    QuietMainWindow window;
    SmtpClient smtp;
    Engine engine(EngineServices{settings, errorLog, WildcatLibrary::shared(), smtp, appDir});
    connectFront(engine.events(), window);
    if (engine.startUp() != Engine::StartUp::Running) {
        std::fprintf(stderr, "start-up: %s\n", qPrintable(engine.startUpProblem()));
        return 1;
    }
    // The floor is taken before and after the scan and the lower one used, which is the stricter
    // comparison. With floors of 5.0 and 4.0 ms, a scan of 4.8 ms has a ratio of 1.2, not 0.96.
    const double floor = floorPerSubscriber(bbsd.found, users);
    QElapsedTimer timer;
    timer.start();
    const ScanOutcome outcome = engine.runScan();
    const double scan = double(timer.nsecsElapsed()) / 1e6 / users;
    const double floorAgain = floorPerSubscriber(bbsd.found, users);
    const double best = std::min(floor, floorAgain);
    std::printf("  engine scan:          %8.2f ms per subscriber (%s)\n", scan,
                outcome == ScanOutcome::Completed ? "completed" : "did not complete");
    std::printf("  library calls alone:  %8.2f ms per subscriber (best of two runs)\n", best);
    std::printf("  ratio:                %8.2f (goal: 1.2 or less)\n", scan / best);
    std::printf("  last status line: %s\n", qPrintable(window.lastLine));
    return 0;
}

// Gives the highest resident size the process has had so far, or -1 when it is gone or has no such
// line. Being a peak, it can only stay or rise, so equal readings mean no growth beyond it.
long peakKilobytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line looks like "VmHWM:   51200 kB". Dropping the six characters of the label and
        // trimming leaves "51200 kB", and the first word is the number, shown by p5() as 50.0 MB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int p5(int users, int scans) {
    const Scratch scratch;
    const QString& bbsDir = scratch.bbsDir;
    const QString& appDir = scratch.appDir;
    std::printf("P5: notify --headless, %d subscribers (one in 20 with mail), %d scans\n", users,
                scans);
    // Users 0, 20, 40 and so on get one message in each of conferences 0 and 1: with 10000
    // subscribers, 500 users and 1000 messages.
    fillBbs(bbsDir, users, 5, [](int u) { return u % 20 == 0 ? 2 : 0; });
    scratch.useBbsKey();
    Server bbsd;
    if (!startBbsd(bbsd, scratch))
        return 1;
    prepareApplicationFiles(appDir);
    writeSubscribers(users);
    {
        // The block ends the settings and the log before the notify process starts and opens its
        // own.
        ErrorLog errorLog(appDir);
        SettingsStore settings(&errorLog);
        settings.WriteSetting(Settings::Setup, Settings::Key::WChostname, bbsd.found);
        settings.WriteSetting(Settings::Setup, Settings::Key::DataPath,
                              QStringLiteral("notify.mdb"));
        settings.WriteSetting(Settings::Setup, Settings::Key::NInterval, QStringLiteral("1"));
        // No mail server: notifications fail fast and are tried at every scan.
        settings.WriteSetting(Settings::Setup, Settings::Key::MailHost,
                              QStringLiteral("127.0.0.1"));
        settings.WriteSetting(Settings::Setup, Settings::Key::MailPort, QStringLiteral("9"));
    }
    QProcess notify;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child alone. Together with an interval of 1 it gives a scan about every second.
    env.insert(QStringLiteral("QUILLON_MINUTE_MS"), QStringLiteral("1000"));
    notify.setProcessEnvironment(env);
    notify.setStandardErrorFile(QProcess::nullDevice());
    notify.start(built(QStringLiteral("notify")), {QStringLiteral("--headless")});
    if (!notify.waitForStarted(10000))
        return 1;
    int done = 0;
    QByteArray pending;
    QElapsedTimer timer;
    timer.start();
    // Also ends when notify exits early. The one-second limit on the wait lets the state be tested
    // again even if nothing is printed.
    while (done < scans && notify.state() == QProcess::Running) {
        notify.waitForReadyRead(1000);
        pending += notify.readAllStandardOutput();
        qsizetype at;
        // Each marker stands for one finished scan. Output arrives in arbitrary pieces, so
        // "Disconn" stays in `pending` until "ected from" follows. The marker has 17 characters;
        // all up to its end is dropped and the rest kept for the next search.
        while ((at = pending.indexOf("Disconnected from")) >= 0) {
            pending.remove(0, at + 17);
            ++done;
            // restart() returns the milliseconds since the previous marker and begins the next
            // stretch. The first figure also contains the program's start-up.
            std::printf("  scan %3d: peak resident %6.1f MB  (%.1f s per scan)\n", done,
                        double(peakKilobytes(notify.processId())) / 1024.0,
                        double(timer.restart()) / 1000.0);
            std::fflush(stdout);
        }
    }
    // Asks notify to end by itself and gives it up to a minute to do so.
    notify.terminate();
    notify.waitForFinished(60000);
    std::printf("  goal: under 60 MB and flat\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Anything but "p5" as the first argument, including none, runs p1.
    if (args.size() > 1 && args[1] == QStringLiteral("p5"))
        return p5(intArgument(args, QStringLiteral("--subscribers"), 10000),
                  intArgument(args, QStringLiteral("--scans"), 100));
    int code = 0;
    for (int users : {intArgument(args, QStringLiteral("--subscribers"), 100)})
        code |= p1(users, intArgument(args, QStringLiteral("--conferences"), 20));
    return code;
}
