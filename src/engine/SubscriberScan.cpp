#include "SubscriberScan.h"

#include "ActivityScan.h"
#include "EngineContext.h"
#include "LibraryAnswers.h"
#include "MailReport.h"
#include "NewMailCheck.h"
#include "SentIndex.h"
#include "SubscriptionInbox.h"
#include "core/Blanks.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "core/Version.h"
#include "server/ServerConnection.h"
#include "store/SubscriberRecord.h"
#include "store/SubscriberTable.h"

namespace quillon {

SubscriberScan::~SubscriberScan() = default;

SubscriberScan::SubscriberScan(EngineContext& context, SubscriptionInbox& subscriptionInbox,
                               ActivityScan& activityScan, NewMailCheck& newMailCheck)
    : m_context(context), m_subscriptionInbox(subscriptionInbox), m_activityScan(activityScan),
      m_newMailCheck(newMailCheck) {}

// A scan that ends while notification is stopped (stopped meanwhile, or a Force
// Scan in the stopped state) leaves the word saying so, not "Idle".
void SubscriberScan::showIdle() {
    if (m_context.state.NotifyStopped == True16)
        m_context.window.setStateWord(captionOf(StateWord::Stopped), StateColour::Green);
    else
        m_context.window.setStateWord(StateWord::Idle);
    m_context.window.setButtonEnabled(MainWindowInterface::Button::Exit, true);
}

void SubscriberScan::LogonUser() {
    // The whole scan reads the settings as they were at its start: a change
    // saved meanwhile is taken by the next scan, never half by this one.
    const SettingsStore::Snapshot settings(m_context.settings);
    m_context.state.Txt_DBpath = Settings::setupValue(m_context.settings, Settings::Key::DataPath);
    m_context.state.Text3 = bbsServerName(m_context.settings);
    m_lastOutcome = scan();
}

ScanOutcome SubscriberScan::scan() {
    EngineContext& ctx = m_context;
    ServerConnection server(ctx.library, ctx.settings, ctx.errorLog);
    bool tableHadRows = false;
    try {
        ctx.table.setDatabaseName(ctx.state.Txt_DBpath);
        ctx.table.Refresh();
        tableHadRows = ctx.table.RecordCount() > 0;
        ctx.window.clearStatus();
        m_subscriptionInbox.CheckSubscribe();
        ctx.state.LoggedInCount = 0;
        ctx.settings.IncrementStat(QString(Settings::Key::Total));
        ctx.settings.flushCounters();
        if (!Settings::isOn(ctx.settings, Settings::Key::ScanForActivity))
            ctx.state.ActivityScanEnabled = False16;
        // An activity scan that failed stays due, so the next scan tries again.
        bool activityScanFailed = false;
        if (ctx.state.ActivityScanEnabled == True16 && ctx.state.ActivityScanDue == True16)
            activityScanFailed = !m_activityScan.ScanConfs();

        ctx.window.setButtonEnabled(MainWindowInterface::Button::Exit, false);
        ctx.window.setStateWord(StateWord::Scanning);
        ctx.window.setMailerLine(StatusText::mailerBlank());
        // The inbox may have added the first row since the refresh above.
        tableHadRows = ctx.table.RecordCount() > 0;
        ctx.table.MoveFirst();
        if (!ctx.connectForUsers(server)) {
            showIdle();
            return ScanOutcome::ServerUnreachable;
        }
        server.createContext();
        server.allocateNode();
        const ScanOutcome outcome = walkSubscribers();
        if (outcome == ScanOutcome::NobodyInDatabase) {
            showIdle();
            server.release();
            ctx.table.Close();
            return outcome;
        }
        showIdle();
        ctx.settings.WriteSetting(Settings::Stats, Settings::Key::TotalSubscribers,
                                  QString::number(ctx.state.LoggedInCount));
        if (!activityScanFailed)
            ctx.state.ActivityScanDue = False16;
        if (ctx.state.ActivityScanEnabled == True16)
            ctx.window.setActivityTimerEnabled(true);
        server.release();
        ctx.window.addStatus(StatusText::disconnectedFrom(ctx.state.Text3));
        ctx.table.Close();
        return ScanOutcome::Completed;
    } catch (const ScanCancelled&) {
        // The program is closing: let go of the server and the database first.
        server.release();
        ctx.table.Close();
        showIdle();
        return ScanOutcome::Cancelled;
    } catch (const AppError& error) {
        if (error.number() == ErrorNumber::NoCurrentRecord && !tableHadRows) {
            ctx.window.addStatus(StatusText::noUsersToScan());
            showIdle();
            server.release();
            ctx.table.Close();
            return ScanOutcome::EmptyTable;
        }
        ctx.errorLog.append(ErrorRecord::scanError(error.number(), error.description()));
        ctx.window.addStatus(StatusText::error(error.number(), error.description()));
    } catch (const std::exception& error) {
        const QString description = QString::fromLocal8Bit(error.what());
        ctx.errorLog.append(ErrorRecord::scanError(ErrorNumber::InternalError, description));
        ctx.window.addStatus(StatusText::error(ErrorNumber::InternalError, description));
    }
    showIdle();
    server.release();
    return ScanOutcome::Failed;
}

// A changed BBS password fails every scan from then on: the status list says
// so each time, the ledger records the notification that could not be checked
// (one entry that counts the repeats while the failures last), and the error
// log names the subscriber once a day with the count so far.
void SubscriberScan::loginRefused(const SubscriberRecord& subscriber) {
    EngineContext& ctx = m_context;
    const QString& name = subscriber.name();
    const QDateTime now = Clock::current().now();
    ctx.window.addStatus(StatusText::couldNotLogIn(name));
    SentIndex::LoginFailures failures{1, now, {}};
    passingOver([&] { failures = loginFailures().recordLoginFailure(name, now); });
    if (failures.lastNamed != now.date()) {
        ctx.errorLog.append(ErrorRecord::loginKeepsFailing(currentTimestampText(), name,
                                                           failures.failedScans,
                                                           timestampText(failures.firstFailed)));
        passingOver([&] { loginFailures().recordLoginFailureNamed(name, now.date()); });
    }
    recordDelivery(ctx,
                   {DeliveryKind::Notification, subscriber.shownName(), {}, subscriber.password()},
                   subscriber.email(), DeliveryOutcome::SkippedCannotLogIn,
                   QStringLiteral("The BBS refuses the stored password at every scan since %1")
                       .arg(timestampText(failures.firstFailed)));
}

// The record of failed logins is a help to the operator; a file that cannot be
// used must not keep the scan from its subscribers.
template <typename Step> void SubscriberScan::passingOver(Step step) {
    try {
        step();
    } catch (const AppError&) {
    }
}

SentIndex& SubscriberScan::loginFailures() {
    if (!m_index)
        m_index = std::make_unique<SentIndex>(
            m_context.appFile(QString::fromLatin1(SentIndex::FileName)));
    return *m_index;
}

ScanOutcome SubscriberScan::walkSubscribers() {
    EngineContext& ctx = m_context;
    ServerConnection server(ctx.library, ctx.settings, ctx.errorLog);
    while (!ctx.table.Eof()) {
        SubscriberRecord subscriber = ctx.table.currentRecord();
        if (subscriber.name().isEmpty()) {
            ctx.window.messageBox(QStringLiteral("There is Nobody in the Database!"),
                                  MsgBox::OkOnly, ProgramTitle);
            return ScanOutcome::NobodyInDatabase;
        }
        subscriber.storedName = trimBlanks(subscriber.name());
        subscriber[SubscriberField::Name] = subscriber.storedName.toUpper();
        subscriber[SubscriberField::Password] = trimBlanks(subscriber.password()).toUpper();
        const QString& name = subscriber.name();

        UserEntry entry{};
        // A server lost here ends the scan: it is not "could not find".
        if (!LibraryAnswer::lookUpUser(ctx.library, name, entry)) {
            ctx.errorLog.append(ErrorRecord::couldNotFind(name, currentTimestampText()));
            ctx.window.addStatus(StatusText::couldNotFind(name));
        } else {
            UserRecord user{};
            if (!LibraryAnswer::logInUser(ctx.library, entry.userId, subscriber.password(), user)) {
                loginRefused(subscriber);
            } else {
                passingOver([&] { loginFailures().clearLoginFailures(name); });
                const QString userName = trimBlanks(RecordText::read(entry.userName));
                ctx.window.addStatus(StatusText::loggedInOnNode(userName, server.node()));
                ++ctx.state.LoggedInCount;
                m_newMailCheck.CheckMail(subscriber);
                if (server.logout() != 0)
                    ctx.window.addStatus(StatusText::loggedOut(userName));
            }
        }
        // The step's counts in one write: none is lost to a crash beyond this step.
        ctx.settings.flushCounters();
        ctx.table.MoveNext();
        ctx.letEventsRun();
    }
    return ScanOutcome::Completed;
}

} // namespace quillon
