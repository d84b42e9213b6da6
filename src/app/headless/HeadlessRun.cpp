#include "HeadlessRun.h"

#include "HeadlessWindow.h"

#include "core/AppDirectory.h"
#include "core/ErrorLog.h"
#include "core/SettingsStore.h"
#include "core/SignalWatcher.h"
#include "core/StatusTexts.h"
#include "engine/Engine.h"
#include "engine/EngineThread.h"
#include "engine/MailReport.h"
#include "engine/ProgramStart.h"
#include "engine/ScanScheduler.h"
#include "mail/SmtpClient.h"
#include "server/WildcatLibrary.h"

#include <QCoreApplication>
#include <QPointer>

namespace quillon {
namespace {

enum class Mode { Scheduler, OneScan };

void fail(std::FILE* err, const QString& reason) {
    std::fputs((QStringLiteral("notify: ") + printableLine(reason) + QLatin1Char('\n'))
                   .toLocal8Bit()
                   .constData(),
               err);
    std::fflush(err);
}

QString scanProblem(ScanOutcome outcome) {
    switch (outcome) {
    case ScanOutcome::Completed:
    case ScanOutcome::EmptyTable:
        return QString();
    case ScanOutcome::NotRun:
        return QStringLiteral("the scan did not run");
    case ScanOutcome::NobodyInDatabase:
        return QStringLiteral("the scan stopped at a subscriber row without a name");
    case ScanOutcome::ServerUnreachable:
        return QStringLiteral("the scan could not reach the BBS server");
    case ScanOutcome::Failed:
        return QStringLiteral("the scan failed (see the status lines and QNError.log)");
    case ScanOutcome::Cancelled:
        return QStringLiteral("the scan was ended by a signal");
    }
    return QStringLiteral("the scan did not end normally");
}

int run(Mode mode, std::FILE* out, std::FILE* err) {
    const QString appDirectory = applicationDirectory();
    InstanceLock instance(appDirectory);
    if (!instance.tryLock()) {
        if (!instance.problem().isEmpty()) {
            fail(err, instance.problem());
            return 1;
        }
        fail(err, alreadyRunningText());
        return AlreadyRunningExitCode;
    }
    // From here on SIGTERM and SIGINT only ask the engine to stop: whatever
    // it does then (starting up, scanning, waiting between scans) it sees
    // the request at once, and the program ends once it has let go of the
    // server and the database. The handler calls nothing of the engine, so
    // any number of signals is one stop.
    // Cleared when the engine's thread goes, so a late signal reaches nothing.
    QPointer<EngineThread> engineThread;
    bool signalled = false;
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::signalled, [&] {
        signalled = true;
        if (engineThread)
            engineThread->requestStop();
        QCoreApplication::quit();
    });
    if (const QString problem = prepareApplicationFiles(appDirectory); !problem.isEmpty()) {
        fail(err, problem);
        return 1;
    }

    ErrorLog errorLog(appDirectory);
    SettingsStore settings(&errorLog);
    HeadlessWindow window(out);
    SmtpClient smtp;
    // The engine on its own thread; this one prints and hears signals.
    EngineThread thread(
        EngineServices{settings, errorLog, WildcatLibrary::shared(), smtp, appDirectory});
    engineThread = &thread;
    if (signalled)
        thread.requestStop();
    Engine& engine = thread.engine();
    connectFront(engine.events(), window, &window);
    QObject::connect(&engine.events(), &EngineReporter::deliveryRecorded, &window,
                     &HeadlessWindow::addDelivery);
    thread.call([](Engine& running) {
        running.scheduler().setMinuteLength(HeadlessWindow::minuteMilliseconds());
    });

    window.addStatus(StatusText::ready());
    window.setMailerLine(StatusText::mailerReady());
    if (thread.stopRequested())
        return 0;
    struct Started {
        Engine::StartUp result;
        QString problem;
    };
    const Started started = thread.call([](Engine& running) {
        const Engine::StartUp result = running.startUp();
        return Started{result, running.startUpProblem()};
    });
    if (started.result != Engine::StartUp::Running) {
        fail(err, started.problem);
        return 1;
    }

    int code = 0;
    if (mode == Mode::OneScan) {
        ScanOutcome outcome = thread.call([](Engine& running) {
            running.stopTimers();
            return running.runScan();
        });
        if (outcome == ScanOutcome::NotRun && thread.stopRequested())
            outcome = ScanOutcome::Cancelled;
        const QString problem = scanProblem(outcome);
        if (!problem.isEmpty()) {
            fail(err, problem);
            code = 1;
        }
    } else if (!thread.stopRequested()) {
        // A signal that comes from here on ends this loop.
        QCoreApplication::exec();
    }
    thread.stop();
    return code;
}

} // namespace

int runHeadless(std::FILE* out, std::FILE* err) {
    return run(Mode::Scheduler, out, err);
}

int runScanOnce(std::FILE* out, std::FILE* err) {
    return run(Mode::OneScan, out, err);
}

} // namespace quillon
