#pragma once

#include "Engine.h"

#include <QObject>
#include <QThread>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

class QTimer;

namespace quillon {

// The engine on a thread of its own, so no front ever waits on the server or the
// mail server. The engine, its timers, its database connection, the mail
// component and every call of the server library live on that thread; a front
// reaches the engine only through post() and call(), and hears it through the
// engine's signals, which arrive queued in the order they were made. Requests
// reach a running scan at its points where events run.
//
// Its life has one order: running, then stopping (requestStop() or stop()),
// then stopped. A stop is seen by the engine at once, whatever it is doing;
// once stop() has begun nothing reaches the engine any more. Everything here
// is for the thread that made it.
class EngineThread final : public QObject {
    Q_OBJECT

public:
    // Where the engine runs. OnCallersThread keeps it on the thread that makes
    // it, as it once ran: jobs run at once and the scan lets the caller's events
    // run at its safe points. Only for measuring what the worker saves.
    enum class Placement { OwnThread, OnCallersThread };

    // Starts the thread and makes the engine on it. The mail component and the
    // library binding belong to that thread until stop().
    explicit EngineThread(const EngineServices& services, QObject* parent = nullptr,
                          Placement placement = Placement::OwnThread);
    ~EngineThread() override;
    Q_DISABLE_COPY_MOVE(EngineThread)

    // The engine, for connecting to its signals and for reading it while it is
    // idle; change it only through post() or call(). Only while isRunning().
    Engine& engine();
    // Until stop() begins.
    bool isRunning() const { return m_phase == Phase::Running; }
    const QThread& workerThread() const { return m_thread; }

    // Asks the engine to stop and returns at once: a running scan ends at its
    // next safe point, no scan starts, a box the engine waits on is answered as
    // if cancelled. stop() still ends the thread. (Another thread asks through
    // engine().stop()->request(), which this also does.)
    void requestStop();
    bool stopRequested() const { return m_stop->isRequested(); }

    // Runs `job` on the engine's thread and returns at once. Once stop() has
    // begun the job is dropped. A job that fails is said in the status list
    // and the error log.
    void post(std::function<void(Engine&)> job);

    // Runs `job` on the engine's thread and returns its result; meanwhile the
    // caller's own events go on running, so a window stays live and can answer
    // a message box the job asks for. An exception of the job comes back here.
    // Only while isRunning(): a call after that throws std::logic_error.
    template <typename Job> auto call(Job&& job) -> std::invoke_result_t<Job, Engine&>;

    // As call(), but between scans: a running scan is let end first. For work
    // with a server connection of its own, which would replace the scan's. Once
    // the engine has stopped the job runs here, where the library is again.
    void callBetweenScans(const std::function<void()>& job);

    // Requests the stop, lets go of the server context, closes the engine's
    // database and ends the thread; the mail component and the library come
    // back to the caller's thread. A running scan ends at its next point where
    // events run, and is waited for. A stop() made while one is under way (from
    // the events it lets run) returns at once.
    void stop();

private:
    enum class Phase { Running, Stopping, Stopped };

    void runAndWait(const std::function<void()>& job);
    // Queues a job for the engine's thread, which takes it when idle or at a
    // scan's next point where events run.
    void enqueue(std::function<void()> job);
    void runJobs();
    // Runs `job` on the engine's thread once no scan runs there, waiting for
    // the scan's end meanwhile; false when the engine stopped first.
    bool runBetweenScans(Engine* engine, const std::function<void(Engine&)>& job);
    void stopInline();

    const bool m_inline;
    QThread m_thread;
    QObject* m_anchor = nullptr; // lives on the worker
    // Started from a posted event, so each job runs from a timer event: a scan
    // run inside the delivery of a posted event would never see the events
    // posted meanwhile (the requests, the mail socket's own) at its safe points.
    QTimer* m_wake = nullptr;
    std::mutex m_jobsMutex;
    std::deque<std::function<void()>> m_jobs;
    // Owned and used on the engine's thread (made and reset by jobs there).
    std::unique_ptr<Engine> m_engine;
    // The same engine as the caller's thread sees it: set once it is made,
    // cleared by that thread when stop() begins.
    Engine* m_view = nullptr;
    Phase m_phase = Phase::Running;
    std::shared_ptr<StopRequest> m_stop;
    SmtpComponent& m_smtp;
    WildcatLibrary& m_library;
};

template <typename Job> auto EngineThread::call(Job&& job) -> std::invoke_result_t<Job, Engine&> {
    using Result = std::invoke_result_t<Job, Engine&>;
    if (!isRunning())
        throw std::logic_error("the engine has stopped");
    if constexpr (std::is_void_v<Result>) {
        runAndWait([&] { job(*m_engine); });
    } else {
        std::optional<Result> result;
        runAndWait([&] { result.emplace(job(*m_engine)); });
        return std::move(*result);
    }
}

} // namespace quillon
