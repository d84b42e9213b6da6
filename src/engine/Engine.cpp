/*
 * Builds the parts of the scanning engine around one shared EngineContext, wires them together and
 * runs the checks at program start. The scheduler starts the scans; its observer has the bounce
 * mail read before a scan is announced, and the outbox calls back into notification, statistics
 * and bounce tracking. Timer changes go through the reporter, whose signals reach both the
 * scheduler and the fronts that connect to them. Many methods here only pass a call on, while
 * startUp sets the state that decides whether the timers run.
 */
#include "Engine.h"

#include "ActivityScan.h"
#include "BounceTracking.h"
#include "LibraryAnswers.h"
#include "MailForwarding.h"
#include "MailReport.h"
#include "MessageParsing.h"
#include "NewMailCheck.h"
#include "Notification.h"
#include "OutboxDelivery.h"
#include "PagerAlert.h"
#include "ScanScheduler.h"
#include "SubscriberCommands.h"
#include "SubscriberScan.h"
#include "SubscriptionInbox.h"

#include "core/Blanks.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "core/Version.h"
#include "mail/SmtpComponent.h"
#include "server/ServerConnection.h"
#include "server/ServerTrust.h"
#include "server/WildcatLibrary.h"
#include "store/BounceKey.h"
#include "store/Outbox.h"
#include "store/ReturnStore.h"
#include "store/SubscriberTable.h"

namespace quillon {

// The initialisers follow the order of the members in the header, and that order matters: the
// context holds references to the state, reporter, table and ledger, and the outbox and bounce
// tracking are built from the finished context. Moving a member in the class can break this.
Engine::Engine(const EngineServices& services, QObject* parent)
    : QObject(parent), m_table(std::make_unique<SubscriberTable>()), m_smtp(services.smtp),
      m_ledger(deliveryLedgerPath(), &services.settings),
      m_context{m_state,          m_reporter,    services.settings, services.errorLog,
                services.library, services.smtp, *m_table,          services.appDirectory,
                m_ledger,         nullptr},
      m_outbox(std::make_unique<OutboxDelivery>(m_context, outboxPath())),
      m_bounces(std::make_unique<BounceTracking>(m_context, bounceKeyPath(), returnStorePath())) {
    // The context starts with a null outbox because the outbox itself needs the context to be
    // built. It is filled in here, before the other groups are made.
    m_context.outbox = m_outbox.get();
    // Each group takes references to groups made before it, so these lines cannot be reordered
    // freely. The scheduler comes last, as it needs the subscriber scan, which needs the inbox,
    // the activity scan and the new mail check.
    m_messageParsing = std::make_unique<MessageParsing>();
    m_notification = std::make_unique<Notification>(m_context);
    m_mailForwarding = std::make_unique<MailForwarding>(m_context, *m_messageParsing);
    m_pagerAlert = std::make_unique<PagerAlertSender>(m_context, *m_messageParsing);
    m_activityScan = std::make_unique<ActivityScan>(m_context);
    m_newMailCheck = std::make_unique<NewMailCheck>(m_context, *m_notification, *m_mailForwarding,
                                                    *m_pagerAlert, *m_activityScan);
    m_subscriberCommands = std::make_unique<SubscriberCommands>(m_context);
    m_subscriptionInbox = std::make_unique<SubscriptionInbox>(m_context, *m_subscriberCommands);
    m_subscriberScan = std::make_unique<SubscriberScan>(m_context, *m_subscriptionInbox,
                                                        *m_activityScan, *m_newMailCheck);
    m_scheduler = std::make_unique<ScanScheduler>(m_context, *m_subscriberScan);
    // The bounce tracker forgets its reported problems first, so that those met while reading the
    // Maildir are logged once for this scan. The Maildir is read before scanStarted goes out, so
    // an address that reaches its limit now is already held for the mail that follows.
    m_scheduler->setScanObserver([this](bool running) {
        if (running) {
            m_outbox->beginScan();
            m_bounces->beginScan();
            m_bounces->readMaildir();
            Q_EMIT scanStarted();
        } else {
            Q_EMIT scanFinished();
        }
    });
    connectOutbox();
    // Switching a timer is a request to the reporter, and these two connections carry it out.
    // Without them startUp, stopTimers and setScanTimerEnabled would have no effect on the
    // scheduler's timers.
    connect(&m_reporter, &EngineReporter::scanTimerEnabledChanged, this,
            [this](bool enabled) { m_scheduler->setScanTimerEnabled(enabled); });
    connect(&m_reporter, &EngineReporter::activityTimerEnabledChanged, this,
            [this](bool enabled) { m_scheduler->setActivityTimerEnabled(enabled); });
    // Both fronts hear the mail client's events, its own explanations included.
    connectMailEvents(m_smtp, m_reporter);
}

Engine::~Engine() {
    // The component outlives the engine (a front may make a new one on it); its
    // events must not reach the reporter that goes now.
    for (const auto signal : {&SmtpComponent::PacketReceived, &SmtpComponent::Notice})
        QObject::disconnect(&m_smtp, signal, &m_smtp, nullptr);
    // The component is named as the receiver too, so only connections made with it as their
    // context object are removed; what a front connected to its own objects stays.
    QObject::disconnect(&m_smtp, &SmtpComponent::WSAError, &m_smtp, nullptr);
}

// A ledger that cannot be pruned is noted in the error log and does not stop the start.
void Engine::pruneLedger() {
    if (const LedgerPrune pruned = m_ledger.prune(ledgerDays(m_context.settings)); pruned.problem)
        m_context.errorLog.append(ledgerProblemLine(*pruned.problem));
}

// Hands the outbox its callbacks. They capture this engine, which owns the outbox, and look up
// their targets when called, so the outbox needs no knowledge of the scheduler, the notification
// or the bounce tracker.
void Engine::connectOutbox() {
    m_outbox->setRetryInterval([this] {
        // Worked out at each call, so it follows the current scan interval: 5 minutes at 60000 ms
        // each give 300000 ms. The lower bound of 1 keeps retries from following each other
        // without a pause, and the product is taken in 64 bits so that a large interval does not
        // overflow.
        const int minutes = std::max<int>(1, m_scheduler->scanInterval());
        return std::chrono::milliseconds(qint64(minutes) * m_scheduler->minuteLength());
    });
    // A notification is told of success and failure alike, as it has to know which messages were
    // announced. An activity report only raises its counter, and only when it was sent.
    m_outbox->setDeliveredHandler([this](const OutboxMail& mail, const MailOutcome& outcome) {
        if (mail.kind == DeliveryKind::Notification)
            m_notification->announcedLater(mail.subscriber, mail.messages, outcome.sent());
        else if (mail.kind == DeliveryKind::ActivityReport && outcome.sent())
            m_context.settings.IncrementStat(QString(Settings::Key::Activity));
    });
    m_outbox->setTakenHandler([this](const OutboxMail& mail) { m_bounces->taken(mail); });
    m_outbox->setHoldCheck(
        [this](const QString& recipient) { return m_bounces->isHeld(recipient); });
    // An empty answer makes the outbox use the From address, so trouble with bounce tracking does
    // not keep a mail back.
    m_outbox->setReturnPathMaker(
        [this](const OutboxMail& mail) { return m_bounces->returnPathFor(mail); });
    m_scheduler->setOutboxPass([this] { m_outbox->retryDue(); },
                               [this] { return m_outbox->hasDue(); });
}

// Flag, buttons and state word change together, so that the window agrees with isNotifyStopped.
// Setup is enabled again because startUp disabled it and it is where the operator can mend the
// cause.
void Engine::enterStoppedState() {
    EngineReporter& window = m_context.window;
    m_state.NotifyStopped = True16;
    window.setButtonVisible(MainWindowInterface::Button::StopNotify, false);
    window.setButtonVisible(MainWindowInterface::Button::StartNotify, true);
    window.setStateWord(captionOf(StateWord::Stopped), colourOf(StateWord::Stopped));
    window.setButtonEnabled(MainWindowInterface::Button::Setup, true);
}

namespace {

// Why start-up found no server, with what the operator can do about it.
QString unreachableServerText(const SettingsStore& settings, const QString& serverName) {
    // A settings read problem comes first: when the settings could not be read, an empty or odd
    // server name is only its consequence.
    if (const QString problem = settings.readProblem(); !problem.isEmpty())
        return problem;
    if (serverName.isEmpty())
        return QStringLiteral("no BBS server is set: set Setup/WChostname to its HOST[:PORT] "
                              "(notify --set Setup/WChostname=HOST)");
    return QStringLiteral("cannot reach the BBS server \"%1\" (Setup/WChostname)").arg(serverName);
}

} // namespace

// Sets the flags, checks the server and then the database path, and starts the timers last. Only
// an unreachable server or an error during its check returns early; a missing account and a
// missing path both let the run go on, so one start can show both message boxes.
Engine::StartUp Engine::startUp() {
    EngineReporter& window = m_context.window;
    SettingsStore& settings = m_context.settings;
    // Cleared first, because later steps fill it only while it is empty and would otherwise keep
    // the text of an earlier start.
    m_startUpProblem.clear();

    m_state.NotifyStopped = False16;
    m_state.ActivityScanEnabled = True16;
    m_state.ActivityScanDue = True16;
    window.setButtonEnabled(MainWindowInterface::Button::Setup, false);
    m_state.Txt_IV = Settings::setupValue(settings, Settings::Key::NInterval);
    m_state.Txt_DBpath = Settings::setupValue(settings, Settings::Key::DataPath);
    m_state.Text3 = bbsServerName(settings);
    const QString serverName = m_state.Text3;
    const QString notifyAccount = Settings::setupValue(settings, Settings::Key::MailTo);

    // A value the minute arithmetic cannot take is named in the error log now.
    m_scheduler->scanInterval();
    m_scheduler->activityLimit();
    pruneLedger();

    ServerConnection server(m_context.library, settings, m_context.errorLog);
    try {
        // The name as the scans use it: a blank kept at either end would make the
        // check fail against a server the scans reach.
        if (!server.connect(m_state.Text3)) {
            for (int i = 0; i < 3; ++i)
                window.beep();
            m_context.errorLog.append(ErrorRecord::couldNotConnect(currentTimestampText()));
            // A server refused for lack of trust has its own explanation. Only when there is none
            // does the general text on reachability apply.
            m_startUpProblem = untrustedServerProblem(m_context.library, serverName);
            if (m_startUpProblem.isEmpty())
                m_startUpProblem = unreachableServerText(settings, serverName);
            return StartUp::ServerUnreachable;
        }
        server.createContext();
        server.loginSystem();
        SystemConfiguration config{};
        // A result of 0 means no configuration was delivered; the names already in the settings
        // then stay as they are.
        if (m_context.library.vbGetMakewild(config) != 0) {
            settings.WriteSetting(Settings::Setup, Settings::Key::BBSName,
                                  trimBlanks(RecordText::read(config.bbsName)));
            settings.WriteSetting(Settings::Setup, Settings::Key::SysopName,
                                  trimBlanks(RecordText::read(config.sysopName)));
        }
        UserEntry entry{};
        if (!LibraryAnswer::lookUpUser(m_context.library, notifyAccount, entry)) {
            window.messageBox(
                QStringLiteral("No Quillon Notify User Present, You must run Setup!!!"),
                MsgBox::OkOnly, ProgramTitle);
            enterStoppedState();
            m_startUpProblem =
                QStringLiteral("the notify account \"%1\" is not on the BBS").arg(notifyAccount);
            server.logout();
            server.release();
        }
        server.logout();
        server.release();
    } catch (const AppError& error) {
        // The error can come from any step above, before the login as well, so only the context is
        // given back here, without a logout.
        server.release();
        for (int i = 0; i < 3; ++i)
            window.beep();
        m_context.errorLog.append(ErrorRecord::scanError(error.number(), error.description()));
        m_startUpProblem =
            QStringLiteral("cannot check the BBS server: %1").arg(error.description());
        return StartUp::ServerUnreachable;
    }

    // The flag was set to on above; the setting can only switch it off.
    if (!Settings::isOn(settings, Settings::Key::ScanForActivity))
        m_state.ActivityScanEnabled = False16;
    // The text "x" counts as no path, just like an empty one.
    if (m_state.Txt_DBpath.isEmpty() || m_state.Txt_DBpath == QStringLiteral("x")) {
        for (int i = 0; i < 3; ++i)
            window.beep();
        window.messageBox(QStringLiteral("You Must Choose a DataBase Path in Setup!!"),
                          MsgBox::Exclamation, ProgramTitle);
        enterStoppedState();
        // A missing notify account found earlier keeps its place as the reported reason; the path
        // is named only when nothing else was wrong.
        if (m_startUpProblem.isEmpty())
            m_startUpProblem = QStringLiteral("no database path is set (Setup/DataPath)");
    }
    // This timer depends on the activity setting alone and is switched on in the stopped state
    // too. The scan timer below needs all checks passed.
    if (m_state.ActivityScanEnabled == True16)
        window.setActivityTimerEnabled(true);
    if (m_state.NotifyStopped != False16)
        return StartUp::Stopped;
    window.setScanTimerEnabled(true);
    return StartUp::Running;
}

// The scheduler's answer is tested first, since lastOutcome would otherwise pass off the result of
// an earlier scan as that of this call.
ScanOutcome Engine::runScan() {
    if (!m_scheduler->runScan())
        return ScanOutcome::NotRun;
    return m_subscriberScan->lastOutcome();
}

ScanOutcome Engine::lastScanOutcome() const {
    return m_subscriberScan->lastOutcome();
}

// This and the four handlers after it leave the work to the scheduler, which owns the timers and
// the rules for starting and stopping.
void Engine::Timer1_Timer() {
    m_scheduler->Timer1_Timer();
}
void Engine::Timer2_Timer() {
    m_scheduler->Timer2_Timer();
}
void Engine::Cmd_Runn_Click() {
    m_scheduler->Cmd_Runn_Click();
}
void Engine::Cmd_Stopn_Click() {
    m_scheduler->Cmd_Stopn_Click();
}
void Engine::Cmd_Scan_Click() {
    m_scheduler->Cmd_Scan_Click();
}

// A temporary connection object on the shared library is enough, as the engine keeps none of its
// own between calls. Because of noexcept, an exception escaping from here would end the program.
void Engine::releaseServerContext() noexcept {
    ServerConnection(m_context.library, m_context.settings, m_context.errorLog).release();
}

void Engine::Data1_Open() {
    SubscriberTable& data1 = *m_table;
    try {
        // Source and database name must be set before Refresh, which opens the table with them.
        data1.setRecordSource(QStringLiteral("Names"));
        data1.setDatabaseName(m_state.Txt_DBpath);
        data1.Refresh();
    } catch (const AppError& error) {
        // Data1_Error: the record, and the binding's own message as well.
        m_context.errorLog.append(ErrorRecord::databaseError(error.description()));
        m_reporter.messageBox(error.description(), MsgBox::Exclamation, ProgramTitle);
    }
}

void Engine::takeSetupValues(const QString& interval, const QString& databaseName) {
    m_state.Txt_IV = interval;
    m_state.Txt_DBpath = databaseName;
    // The setup dialog stops this timer while it is open, so it is switched on again once the new
    // values are in place.
    setScanTimerEnabled(true);
}

// Goes through the reporter and not straight to the scheduler, so that whoever listens to its
// signal learns of the change as well.
void Engine::setScanTimerEnabled(bool enabled) {
    m_reporter.setScanTimerEnabled(enabled);
}

bool Engine::isScanTimerEnabled() const {
    return m_scheduler->scanTimer().isActive();
}

void Engine::stopTimers() {
    m_reporter.setScanTimerEnabled(false);
    m_reporter.setActivityTimerEnabled(false);
}

void Engine::requestStop() {
    // The request is made before the mail is given up, so that the scan, once its wait ends,
    // already finds the stop and does not carry on with the next mail.
    m_reporter.stop()->request();
    // A mail waiting on a slow server must not hold the close for minutes.
    if (m_state.ScanRunning)
        m_smtp.abandonMail();
}

void Engine::reportFailure(int number, const QString& description) {
    m_context.errorLog.append(ErrorRecord::scanError(number, description));
    m_reporter.addStatus(StatusText::error(number, description));
}

} // namespace quillon
