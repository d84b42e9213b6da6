// P4: how long the window's thread stalls during a scan.
//   bench_ui_stall [--subscribers N] [--mailed M] [--delay-ms D] [--standard-hash]
//                  [--wrong-passwords W] [--bbs-rtt-ms R] [--worker-only]
// A main window (offscreen, no splash) scans N subscribers (default 1000) on a
// live bbsd; M of them (default 50, spread evenly) have unread mail, so that
// notifications go to a mail server on loopback that waits D ms (default 200)
// before every reply. A 10 ms probe timer runs beside the scan; how late a
// tick comes (its gap from the last one, less the 10 ms) is how long the
// window could not repaint or take a click: a stall. The longest stall and
// the 99th percentile are printed beside their goals (one frame at 60 Hz,
// and 5 ms), with the longest gap between ticks and the scan's time. Never
// fails on a time.
//
// The BBS is made with bbsctl; the users share the password hash of the first,
// made with bbsctl's cheap hash unless --standard-hash asks for the real one
// (whose check the server makes while the library call waits for it).
// --wrong-passwords gives W subscribers (spread evenly) a password the BBS no
// longer takes: the server answers a failed login late, and later still for
// each further failure from the same address. --bbs-rtt-ms puts the BBS R ms
// away (a relay that delays each direction by half of it).
// Each run measures three times, on a fresh BBS each time: first with the
// engine kept on the window's thread (as it once ran), then with the engine on
// its own thread, the settings read under the writers' lock as they once were
// (every count rewritten and fsynced on its own), then as snapshots that a
// writer replaces (counts written once per scan step); --worker-only skips the
// first.

#include "BenchSupport.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "engine/Engine.h"
#include "engine/EngineThread.h"
#include "engine/ProgramStart.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberTable.h"
#include "ui/Frm_Main.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillon;
using namespace quillon::bench;

namespace {

constexpr double LongestGoalMs = 16.0; // one frame at 60 Hz
constexpr double PercentileGoalMs = 5.0;
constexpr int ProbeMs = 10;

double stallOf(double gap) {
    return std::max(0.0, gap - ProbeMs);
}

bool isMailed(int u, int users, int mailed) {
    if (mailed <= 0)
        return false;
    const int step = std::max(1, users / mailed);
    return u % step == 0 && u / step < mailed;
}

// Users 0..N-1 with password PW; the mailed ones have one unread message in
// the main conference. The users beyond the first are copies of it, so the BBS
// takes seconds to make.
bool fillBbs(const QString& dir, int users, int mailed, bool standardHash) {
    const QStringList cheap =
        standardHash ? QStringList{} : QStringList{QStringLiteral("--cheap-hash-for-tests")};
    if (!initBbs(dir, {userName(0), QStringLiteral("Quillon Notify")}, cheap))
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open(QDir(dir).filePath(QStringLiteral("bbs.db")).toUtf8().constData(), &db) !=
        SQLITE_OK)
        return false;
    bool ok = exec(db, QStringLiteral("BEGIN")) && copyFirstUser(db, users);
    int lastId = 0;
    for (int u = 0; ok && u < users; ++u) {
        if (!isMailed(u, users, mailed))
            continue;
        ok = exec(db, QStringLiteral("INSERT INTO messages(conference, id, from_id, from_name, "
                                     "to_id, to_name, poster_id, subject, body, created) SELECT "
                                     "0, %1, 1, 'Sysop', id, name, 1, 'hello', 'text', "
                                     "'2024-01-01' FROM users WHERE name_key = '%2'")
                          .arg(++lastId)
                          .arg(userName(u)));
    }
    ok = ok &&
         exec(db,
              QStringLiteral("UPDATE conferences SET last_id = %1 WHERE number = 0").arg(lastId));
    ok = ok && exec(db, QStringLiteral("COMMIT"));
    sqlite3_close(db);
    return ok;
}

void writeSubscribers(int users, int wrongPasswords) {
    SubscriberTable table;
    table.setDatabaseName(QStringLiteral("notify.mdb"));
    table.Refresh();
    for (int u = 0; u < users; ++u) {
        table.AddNew();
        table.setField(0, userName(u));
        table.setField(1, isMailed(users - 1 - u, users, wrongPasswords) ? QStringLiteral("OLD")
                                                                         : QStringLiteral("PW"));
        table.setField(2, QStringLiteral("user%1@example.org").arg(u));
        table.Update();
    }
    table.Close();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct Trial {
    int users;
    int mailed;
    int delayMs;
    bool standardHash;
    int wrongPasswords;
    int bbsRttMs;
};

int run(const Trial& trial, EngineThread::Placement placement,
        SettingsStore::Placement settingsPlacement) {
    const auto [users, mailed, delayMs, standardHash, wrongPasswords, bbsRttMs] = trial;
    const Scratch scratch;
    const QString& bbsDir = scratch.bbsDir;
    const QString& appDir = scratch.appDir;
    const bool oldSettings = settingsPlacement == SettingsStore::Placement::ReadsWaitForWriters;
    std::printf("P4 [%s, %s]: window stall during a scan of %d subscribers (%d with mail), mail "
                "server replying after %d ms, %s password hashes\n",
                placement == EngineThread::Placement::OwnThread ? "engine thread"
                                                                : "window thread, as before",
                oldSettings ? "settings reads wait for writers, as before"
                            : "settings snapshot reads",
                users, mailed, delayMs, standardHash ? "standard" : "cheap");
    if (bbsRttMs > 0)
        std::printf("  the BBS %d ms away (round trip)\n", bbsRttMs);
    if (wrongPasswords > 0)
        std::printf("  %d subscribers with a password the BBS no longer takes\n", wrongPasswords);
    std::fflush(stdout);
    if (!fillBbs(bbsDir, users, mailed, standardHash))
        return 1;
    scratch.useBbsKey();
    Server bbsd;
    if (!startBbsd(bbsd, scratch))
        return 1;
    Server relay;
    QString bbsAddress = bbsd.found;
    if (bbsRttMs > 0) {
        if (!relay.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(QUILLON_DELAY_RELAY_SCRIPT), QStringLiteral("--target"),
                          bbsd.found, QStringLiteral("--rtt-ms"), QString::number(bbsRttMs)},
                         scratch.path(QStringLiteral("relay.out")),
                         QRegularExpression(QStringLiteral("RELAY PORT (\\d+)")))) {
            std::fprintf(stderr, "the delaying relay did not come up\n");
            return 1;
        }
        bbsAddress = QStringLiteral("127.0.0.1:") + relay.found;
    }
    Server smtpServer;
    if (!smtpServer.start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(QUILLON_SLOW_SMTP_SCRIPT), QStringLiteral("--delay-ms"),
                           QString::number(delayMs)},
                          scratch.path(QStringLiteral("smtp.out")),
                          QRegularExpression(QStringLiteral("PORT (\\d+)")))) {
        std::fprintf(stderr, "the slow mail server did not come up\n");
        return 1;
    }
    prepareApplicationFiles(appDir);
    writeSubscribers(users, wrongPasswords);

    ErrorLog errorLog(appDir);
    SettingsStore settings(&errorLog);
    settings.setPlacement(settingsPlacement);
    const auto setup = [&](QLatin1StringView key, const QString& value) {
        settings.WriteSetting(Settings::Setup, key, value);
    };
    setup(Settings::Key::WChostname, bbsAddress);
    setup(Settings::Key::DataPath, QStringLiteral("notify.mdb"));
    setup(Settings::Key::MailTo, QStringLiteral("Quillon Notify"));
    setup(Settings::Key::MailPasswd, QStringLiteral("PW"));
    setup(Settings::Key::MailHost, QStringLiteral("127.0.0.1"));
    setup(Settings::Key::MailPort, smtpServer.found);
    setup(Settings::Key::MailFromAddress, QStringLiteral("notify@bench.test"));

    // Boxes are counted and answered, never shown: none is expected.
    int boxCount = 0;
    ui::setMessageBoxHandler([&](QWidget*, const QString& text, int, const QString&) {
        ++boxCount;
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return int(MsgBox::Ok);
    });

    WildcatLibrary library;
    SmtpClient smtp;
    ui::MainWindowOptions options;
    options.showSplash = false;
    options.trayKind = ui::TrayKind::SystemTray;
    options.enginePlacement = placement;
    ui::Frm_Main window(ui::MainWindowServices{settings, errorLog, library, smtp, appDir}, options);
    if (window.Form_Load() != Engine::StartUp::Running) {
        std::fprintf(stderr, "start-up: %s\n", qPrintable(window.engine().startUpProblem()));
        return 1;
    }
    // The first paint loads the fonts: part of the load, not of a scan.
    for (QDeadlineTimer settled(300); !settled.hasExpired(); QThread::msleep(5))
        QCoreApplication::processEvents();
    auto* status = window.findChild<QListWidget*>(QStringLiteral("Status"));
    auto* forceScan = window.findChild<QPushButton*>(QStringLiteral("Cmd_Scan"));
    if (!status || !forceScan)
        return 1;

    // The probe: the gaps between its ticks, and the status line that stood
    // before the longest one, which tells what the scan was doing.
    std::vector<double> gaps;
    gaps.reserve(std::size_t(users) * 200);
    double longest = 0;
    QString longestAfter;
    QString lastLine;
    struct Stall {
        double at; // s since the probe started
        double gap;
        QString after;
    };
    std::vector<Stall> stalls;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(ProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = double(sinceTick.nsecsElapsed()) / 1e6;
        sinceTick.start();
        gaps.push_back(gap);
        if (gap > longest) {
            longest = gap;
            longestAfter = lastLine;
        }
        if (stallOf(gap) >= LongestGoalMs && stalls.size() < 20)
            stalls.push_back({double(sinceStart.elapsed()) / 1000.0, gap, lastLine});
        lastLine = status->count() ? status->item(status->count() - 1)->text() : QString();
    });

    double scanMs = 0;
    QElapsedTimer scanTime;
    QObject::connect(
        &window.engine(), &Engine::scanFinished, &window,
        [&] {
            scanMs = double(scanTime.nsecsElapsed()) / 1e6;
            probe.stop();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(5 * ProbeMs, &window, [&] {
        // The button's own path.
        scanTime.start();
        forceScan->click();
    });
    sinceStart.start();
    sinceTick.start();
    probe.start();
    QApplication::exec();

    // The first gap runs from the probe's start to its first tick.
    if (!gaps.empty())
        gaps.erase(gaps.begin());
    std::vector<double> late(gaps.size());
    std::transform(gaps.begin(), gaps.end(), late.begin(), stallOf);
    const double p99 = percentile(late, 0.99);
    std::printf("  scan:                 %8.1f s (%s)\n", scanMs / 1000.0,
                window.engine().lastScanOutcome() == ScanOutcome::Completed ? "completed"
                                                                            : "did not complete");
    std::printf("  probe ticks:          %8zu (every %d ms)\n", gaps.size(), ProbeMs);
    std::printf("  longest stall:        %8.1f ms (goal: under %.0f ms)\n", stallOf(longest),
                LongestGoalMs);
    std::printf("  99th percentile:      %8.1f ms (goal: under %.0f ms)\n", p99, PercentileGoalMs);
    std::printf("  stalls over %2.0f ms:    %8lld\n", LongestGoalMs,
                static_cast<long long>(std::count_if(late.begin(), late.end(),
                                                     [](double l) { return l >= LongestGoalMs; })));
    std::printf("  longest tick gap:     %8.1f ms\n", longest);
    std::printf("  longest stall after:  %s\n", qPrintable(longestAfter));
    for (const Stall& stall : stalls) {
        std::printf("    %7.1f ms at %6.1f s, after: %s\n", stallOf(stall.gap), stall.at,
                    qPrintable(stall.after));
    }
    std::printf("  message boxes:        %8d\n", boxCount);
    std::printf(
        "  status lines:         %8d, last: %s\n", status->count(),
        qPrintable(status->count() ? status->item(status->count() - 1)->text() : QString()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int users = intArgument(args, QStringLiteral("--subscribers"), 1000);
    const Trial trial{users,
                      intArgument(args, QStringLiteral("--mailed"), std::min(50, users)),
                      intArgument(args, QStringLiteral("--delay-ms"), 200),
                      args.contains(QStringLiteral("--standard-hash")),
                      intArgument(args, QStringLiteral("--wrong-passwords"), 0),
                      intArgument(args, QStringLiteral("--bbs-rtt-ms"), 0)};
    // The engine on its own thread, with the settings placement the store once
    // had beside the one it has now; before them, unless --worker-only, the
    // engine on the window's thread.
    using Reads = SettingsStore::Placement;
    std::vector<std::pair<EngineThread::Placement, Reads>> placements{
        {EngineThread::Placement::OwnThread, Reads::ReadsWaitForWriters},
        {EngineThread::Placement::OwnThread, Reads::SnapshotReads}};
    if (!args.contains(QStringLiteral("--worker-only")))
        placements.insert(placements.begin(),
                          {EngineThread::Placement::OnCallersThread, Reads::SnapshotReads});
    for (const auto& [placement, settingsPlacement] : placements) {
        if (const int code = run(trial, placement, settingsPlacement); code != 0)
            return code;
    }
    return 0;
}
