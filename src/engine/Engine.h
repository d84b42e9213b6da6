#pragma once

#include "EngineContext.h"
#include "EngineReporter.h"
#include "ScanState.h"
#include "SubscriberScan.h"

#include "store/DeliveryLedger.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quillon {

class ActivityScan;
class MailForwarding;
class MessageParsing;
class NewMailCheck;
class BounceTracking;
class OutboxDelivery;
class Notification;
class PagerAlertSender;
class ScanScheduler;
class SubscriberCommands;
class SubscriptionInbox;
class SubscriberTable;

// The services the engine works with; the front that owns the engine owns them.
// The SMTP component's events are the engine's to report while it lives.
struct EngineServices {
    SettingsStore& settings;
    const ErrorLog& errorLog;
    WildcatLibrary& library;
    SmtpComponent& smtp;
    QString appDirectory;
};

// The scanning engine: the program-wide values, every procedure group and the two
// scan timers, and the one thing the main window and the headless front talk to.
// It tells them what to show through the signals of events() (connectFront).
class Engine final : public QObject {
    Q_OBJECT

public:
    explicit Engine(const EngineServices& services, QObject* parent = nullptr);
    ~Engine() override;
    Q_DISABLE_COPY_MOVE(Engine)

    // How the load of the main window ended.
    enum class StartUp {
        Running,           // all checks passed; the scan timer is on
        Stopped,           // notify account missing or no database path
        ServerUnreachable, // the program must end
    };
    // The window-free steps of the main window's load: flags, hidden fields,
    // server check, BBSName/SysopName, notify account and database path checks,
    // the timers. The message boxes are requests to the fronts.
    StartUp startUp();
    // Why the last startUp() did not reach Running, in one line; empty when it did.
    const QString& startUpProblem() const { return m_startUpProblem; }

    // The scheduler's handlers.
    void Timer1_Timer();
    void Timer2_Timer();
    void Cmd_Runn_Click();
    void Cmd_Stopn_Click();
    void Cmd_Scan_Click();

    // Deletes the server context ("E&xit Program" and the window's unload).
    void releaseServerContext() noexcept;

    // Opens the binding Data1 on the database of Txt_DBpath; a failure is written
    // to the error log and shown in a message box.
    void Data1_Open();

    // What the main window shows and hands back.
    bool isNotifyStopped() const { return m_state.NotifyStopped != False16; }
    const QString& scanIntervalText() const { return m_state.Txt_IV; }
    // The setup dialog closed: its scan interval and database name, and the scan
    // timer on again.
    void takeSetupValues(const QString& interval, const QString& databaseName);

    // Timer1 switched by the front (the setup dialog stops it while open).
    void setScanTimerEnabled(bool enabled);
    bool isScanTimerEnabled() const;
    // Both timers off: the program ends.
    void stopTimers();

    // Where the engine's reports go out; fronts connect to them.
    EngineReporter& events() { return m_reporter; }

    bool isScanning() const { return m_state.ScanRunning; }
    // One scan now, as the scheduler starts it (nothing when one is running or
    // a stop was requested); returns how it ended. For `notify --scan-once`.
    ScanOutcome runScan();
    ScanOutcome lastScanOutcome() const;
    // The program is ending: a running scan ends at its next point where events
    // run (scanFinished follows), no scan starts after it, and a box the engine
    // waits on is answered as if cancelled. On the engine's thread a mail
    // waiting on its server is also given up (after a few seconds' grace when
    // its text is on its way) and stays in the outbox;
    // from another thread use stop()->request() and then this on the engine's.
    void requestStop();
    bool stopRequested() const { return m_reporter.stopRequested(); }
    // The request itself, for a thread that stops the engine from outside.
    const std::shared_ptr<StopRequest>& stop() const { return m_reporter.stop(); }
    // A job of a front failed on the engine's thread: said in the status list
    // and the error log.
    void reportFailure(int number, const QString& description);

    ScanState& state() { return m_state; }
    const ScanState& state() const { return m_state; }
    SubscriberTable& table() { return *m_table; }
    EngineContext& context() { return m_context; }
    DeliveryLedger& ledger() { return m_ledger; }

    // The procedure groups, for tests and for the fronts' own handlers.
    SubscriberScan& subscriberScan() { return *m_subscriberScan; }
    NewMailCheck& newMailCheck() { return *m_newMailCheck; }
    Notification& notification() { return *m_notification; }
    MailForwarding& mailForwarding() { return *m_mailForwarding; }
    MessageParsing& messageParsing() { return *m_messageParsing; }
    ActivityScan& activityScan() { return *m_activityScan; }
    PagerAlertSender& pagerAlert() { return *m_pagerAlert; }
    SubscriptionInbox& subscriptionInbox() { return *m_subscriptionInbox; }
    SubscriberCommands& subscriberCommands() { return *m_subscriberCommands; }
    ScanScheduler& scheduler() { return *m_scheduler; }
    OutboxDelivery& outbox() { return *m_outbox; }

Q_SIGNALS:
    void scanStarted();
    void scanFinished();

private:
    void enterStoppedState();
    // Drops the ledger's entries older than the setting LedgerDays.
    void pruneLedger();
    void connectOutbox();

    ScanState m_state;
    QString m_startUpProblem;
    std::unique_ptr<SubscriberTable> m_table;
    EngineReporter m_reporter{this};
    SmtpComponent& m_smtp;
    DeliveryLedger m_ledger;
    EngineContext m_context;
    std::unique_ptr<OutboxDelivery> m_outbox;
    std::unique_ptr<BounceTracking> m_bounces;
    std::unique_ptr<MessageParsing> m_messageParsing;
    std::unique_ptr<Notification> m_notification;
    std::unique_ptr<MailForwarding> m_mailForwarding;
    std::unique_ptr<PagerAlertSender> m_pagerAlert;
    std::unique_ptr<ActivityScan> m_activityScan;
    std::unique_ptr<NewMailCheck> m_newMailCheck;
    std::unique_ptr<SubscriberCommands> m_subscriberCommands;
    std::unique_ptr<SubscriptionInbox> m_subscriptionInbox;
    std::unique_ptr<SubscriberScan> m_subscriberScan;
    std::unique_ptr<ScanScheduler> m_scheduler;
};

} // namespace quillon
