#include "EngineThread.h"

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
}

EngineThread::~EngineThread() {
    stop();
}

void EngineThread::post(std::function<void(Engine&)> job) {
    if (!m_engine)
        return;
    enqueue([this, job = std::move(job)] {
        if (m_engine)
            job(*m_engine);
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
    if (!m_engine)
        throw std::logic_error("the engine has stopped");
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
    runBetweenScans([&](Engine&) { job(); }, false);
}

void EngineThread::runBetweenScans(const std::function<void(Engine&)>& job, bool endRunningScan) {
    if (m_inline) {
        // Here a running scan is further up this very stack: it cannot be waited for.
        if (!m_engine->isScanning())
            job(*m_engine);
        else if (endRunningScan)
            m_engine->requestClose();
        return;
    }
    for (;;) {
        const auto scanEnded = std::make_shared<bool>(false);
        // Heard before the engine is asked, so the end of the scan that keeps
        // the job waiting cannot pass unnoticed.
        const QMetaObject::Connection heard = connect(
            m_engine.get(), &Engine::scanFinished, this, [scanEnded] { *scanEnded = true; },
            Qt::QueuedConnection);
        const bool ran = call([&](Engine& engine) {
            if (engine.isScanning()) {
                if (endRunningScan)
                    engine.requestClose();
                return false;
            }
            job(engine);
            return true;
        });
        if (ran) {
            disconnect(heard);
            return;
        }
        while (!*scanEnded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        disconnect(heard);
    }
}

void EngineThread::stop() {
    if (!m_engine)
        return;
    QThread* callers = QThread::currentThread();
    runBetweenScans(
        [&](Engine& engine) {
            engine.stopTimers();
            engine.releaseServerContext();
            m_engine.reset();
            m_smtp.moveToThread(callers);
        },
        true);
    if (m_inline || m_engine)
        return;
    m_library.setCallingThread(nullptr);
    m_thread.quit();
    m_thread.wait();
    delete m_anchor;
    m_anchor = nullptr;
}

} // namespace quillon
