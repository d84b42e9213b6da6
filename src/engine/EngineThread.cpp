#include "EngineThread.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "mail/SmtpComponent.h"
#include "server/WildcatLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace quillon {

EngineThread::EngineThread(const EngineServices& services, QObject* parent, Placement placement)
    : QObject(parent), m_inline(placement == Placement::OnCallersThread), m_smtp(services.smtp),
      m_library(services.library) {
    if (m_inline) {
        m_engine = std::make_unique<Engine>(services);
        m_view = m_engine.get();
        m_stop = m_engine->stop();
        return;
    }
    m_thread.setObjectName(QStringLiteral("engine"));
    m_anchor = new QObject;
    m_anchor->moveToThread(&m_thread);
    m_smtp.moveToThread(&m_thread);
    m_library.setCallingThread(&m_thread);
    m_thread.start();
    // Made there, so its timers, its database connection and its reporter
    // belong to the worker.
    QMetaObject::invokeMethod(
        m_anchor,
        [this, services] {
            m_engine = std::make_unique<Engine>(services);
            m_wake = new QTimer(m_anchor);
            m_wake->setSingleShot(true);
            m_wake->setInterval(0);
            connect(m_wake, &QTimer::timeout, m_anchor, [this] { runJobs(); });
            connect(
                &m_engine->events(), &EngineReporter::eventsLetRun, m_anchor, [this] { runJobs(); },
                Qt::DirectConnection);
        },
        Qt::BlockingQueuedConnection);
    // Read here after the blocking call, which orders it after the engine's making.
    m_view = m_engine.get();
    m_stop = m_view->stop();
}

EngineThread::~EngineThread() {
    stop();
}

Engine& EngineThread::engine() {
    if (!isRunning())
        throw std::logic_error("the engine has stopped");
    return *m_view;
}

void EngineThread::requestStop() {
    if (m_stop->isRequested())
        return;
    m_stop->request();
    if (m_inline) {
        m_engine->requestStop();
        return;
    }
    // And on the engine's thread, where a mail that waits on its server is given up.
    if (isRunning())
        enqueue([this] {
            if (m_engine)
                m_engine->requestStop();
        });
}

void EngineThread::post(std::function<void(Engine&)> job) {
    if (!isRunning())
        return;
    enqueue([this, job = std::move(job)] {
        if (!m_engine)
            return;
        // Nothing of a request may unwind into the scan it was taken in.
        try {
            job(*m_engine);
        } catch (const AppError& error) {
            m_engine->reportFailure(error.number(), error.description());
        } catch (const std::exception& error) {
            m_engine->reportFailure(ErrorNumber::InternalError,
                                    QString::fromLocal8Bit(error.what()));
        }
    });
}

void EngineThread::enqueue(std::function<void()> job) {
    if (m_inline) {
        job();
        return;
    }
    {
        const std::lock_guard lock(m_jobsMutex);
        m_jobs.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(
        m_anchor, [this] { m_wake->start(); }, Qt::QueuedConnection);
}

void EngineThread::runJobs() {
    for (;;) {
        std::function<void()> job;
        {
            const std::lock_guard lock(m_jobsMutex);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void EngineThread::runAndWait(const std::function<void()>& job) {
    if (m_inline || QThread::currentThread() == &m_thread) {
        job();
        return;
    }
    std::exception_ptr failure;
    bool finished = false;
    enqueue([&, caller = QPointer<QObject>(this)] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        // Told on the caller's thread, after every report the job made.
        QMetaObject::invokeMethod(
            caller, [&finished] { finished = true; }, Qt::QueuedConnection);
    });
    // Not a local event loop: the program's exit would end it before the job
    // has run.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
}

void EngineThread::callBetweenScans(const std::function<void()>& job) {
    if (m_phase == Phase::Stopped) {
        job();
        return;
    }
    if (!isRunning() || !runBetweenScans(m_view, [&](Engine&) { job(); }))
        throw AppError(ErrorNumber::InternalError,
                       QStringLiteral("The program is closing: the server was not asked."));
}

bool EngineThread::runBetweenScans(Engine* engine, const std::function<void(Engine&)>& job) {
    for (;;) {
        const auto scanEnded = std::make_shared<bool>(false);
        // Heard before the engine is asked, so the end of the scan that keeps
        // the job waiting cannot pass unnoticed.
        const QMetaObject::Connection heard = connect(
            engine, &Engine::scanFinished, this, [scanEnded] { *scanEnded = true; },
            Qt::QueuedConnection);
        bool ran = false;
        runAndWait([&] {
            if (m_engine->isScanning())
                return;
            job(*m_engine);
            ran = true;
        });
        // A stop made by the events let run meanwhile has ended the engine.
        while (!ran && !*scanEnded && m_phase != Phase::Stopped)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        disconnect(heard);
        if (ran)
            return true;
        if (m_phase == Phase::Stopped)
            return false;
    }
}

void EngineThread::stop() {
    if (m_phase != Phase::Running)
        return;
    if (m_inline) {
        stopInline();
        return;
    }
    requestStop();
    m_phase = Phase::Stopping;
    Engine* const engine = std::exchange(m_view, nullptr);
    QThread* callers = QThread::currentThread();
    runBetweenScans(engine, [&](Engine& running) {
        running.stopTimers();
        running.releaseServerContext();
        m_engine.reset();
        m_smtp.moveToThread(callers);
    });
    m_library.setCallingThread(nullptr);
    m_thread.quit();
    m_thread.wait();
    delete m_anchor;
    m_anchor = nullptr;
    m_phase = Phase::Stopped;
}

void EngineThread::stopInline() {
    Engine& engine = *m_engine;
    engine.requestStop();
    // Here a running scan is further up this very stack: it cannot be waited
    // for, and ends at its next safe point; a later stop() finishes.
    if (engine.isScanning())
        return;
    m_phase = Phase::Stopped;
    m_view = nullptr;
    engine.stopTimers();
    engine.releaseServerContext();
    m_engine.reset();
}

} // namespace quillon
