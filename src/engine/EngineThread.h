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
#include <type_traits>

class QTimer;

namespace quillon {

// The engine on a thread of its own, so no front ever waits on the server or the
// mail server. The engine, its timers, its database connection, the mail
// component and every call of the server library live on that thread; a front
// reaches the engine only through post() and call(), and hears it through the
// engine's signals, which arrive queued in the order they were made. Requests
// reach a running scan at its points where events run.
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
    // idle; change it only through post() or call().
    Engine& engine() { return *m_engine; }
    bool isRunning() const { return m_engine != nullptr; }
    const QThread& workerThread() const { return m_thread; }

    // Runs `job` on the engine's thread and returns at once.
    void post(std::function<void(Engine&)> job);

    // Runs `job` on the engine's thread and returns its result; meanwhile the
    // caller's own events go on running, so a window stays live and can answer
    // a message box the job asks for. An exception of the job comes back here.
    template <typename Job> auto call(Job&& job) -> std::invoke_result_t<Job, Engine&>;

    // As call(), but between scans: a running scan is let end first. For work
    // with a server connection of its own, which would replace the scan's.
    void callBetweenScans(const std::function<void()>& job);

    // Lets go of the server context, closes the engine's database and ends the
    // thread; the mail component and the library come back to the caller's
    // thread. A running scan is asked to end at its next point where events
    // run, and waited for. Nothing happens a second time.
    void stop();

private:
    void runAndWait(const std::function<void()>& job);
    // Queues a job for the engine's thread, which takes it when idle or at a
    // scan's next point where events run.
    void enqueue(std::function<void()> job);
    void runJobs();
    // Runs `job` once no scan runs, waiting for the scan's end meanwhile;
    // `endRunningScan` asks a running scan to end first.
    void runBetweenScans(const std::function<void(Engine&)>& job, bool endRunningScan);

    const bool m_inline;
    QThread m_thread;
    QObject* m_anchor = nullptr; // lives on the worker
    // Started from a posted event, so each job runs from a timer event: a scan
    // run inside the delivery of a posted event would never see the events
    // posted meanwhile (the requests, the mail socket's own) at its safe points.
    QTimer* m_wake = nullptr;
    std::mutex m_jobsMutex;
    std::deque<std::function<void()>> m_jobs;
    std::unique_ptr<Engine> m_engine;
    SmtpComponent& m_smtp;
    WildcatLibrary& m_library;
};

template <typename Job> auto EngineThread::call(Job&& job) -> std::invoke_result_t<Job, Engine&> {
    using Result = std::invoke_result_t<Job, Engine&>;
    if constexpr (std::is_void_v<Result>) {
        runAndWait([&] { job(*m_engine); });
    } else {
        std::optional<Result> result;
        runAndWait([&] { result.emplace(job(*m_engine)); });
        return std::move(*result);
    }
}

} // namespace quillon
