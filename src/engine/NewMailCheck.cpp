/*
 * Checks one subscriber's unread mail and decides what becomes of each message. CheckMail first
 * sends the activity report if one is due, then resets the shared ScanState and walks the
 * conferences from 0 to the last. Each message handled is first offered as a bounce; then it is
 * taken by the pager alert or by forwarding, or else is added to the ScanState lists. Only after a
 * walk that ran to its end does the notification go out, built on those lists. A failure over one
 * message is logged and the walk goes on, while a server failure in the walk itself ends it
 * without a notification.
 */
#include "NewMailCheck.h"

#include "LineEnds.h"

#include "ActivityScan.h"
#include "EngineContext.h"
#include "LibraryAnswers.h"
#include "MailForwarding.h"
#include "MailReport.h"
#include "Notification.h"
#include "PagerAlert.h"
#include "core/Blanks.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberRecord.h"

#include <QFile>

#include <limits>

namespace quillon {
namespace {

using common::CrLf;
// The starting value of the last named conference. It differs from 0, so personal mail is named at
// its first message too.
constexpr std::int32_t NoConferenceNamedYet = 5005;

} // namespace

// Read once before the walk, so that all messages of a walk are judged by the same values. The
// alert limit stays 0 while the pager is off.
struct NewMailCheck::WalkSettings {
    bool forwardingOn = false;
    bool pagerOn = false;
    QString operatorName;
    QString marker;
    int pagerAlertsPerScan = 0;
};

NewMailCheck::NewMailCheck(EngineContext& context, Notification& notification,
                           MailForwarding& mailForwarding, PagerAlertSender& pagerAlert,
                           ActivityScan& activityScan)
    : m_context(context), m_notification(notification), m_mailForwarding(mailForwarding),
      m_pagerAlert(pagerAlert), m_activityScan(activityScan) {}

// Runs one step and turns its failure into a report, so the caller goes on with the next.
// ScanCancelled is caught ahead of std::exception and thrown on, since a cancelled scan must stop
// and not be logged as an internal error.
template <typename Step> void NewMailCheck::passingOverFailures(Step step) {
    try {
        step();
    } catch (const AppError& error) {
        reportError(error.number(), error.description());
    } catch (const ScanCancelled&) {
        throw;
    } catch (const std::exception& error) {
        reportError(ErrorNumber::InternalError, QString::fromLocal8Bit(error.what()));
    }
}

void NewMailCheck::reportError(int number, const QString& description) {
    const QString timestamp = currentTimestampText();
    m_context.window.addStatus(StatusText::errorCheckingMailAt(timestamp));
    m_context.errorLog.append(ErrorRecord::checkMailError(timestamp, number, description));
}

void NewMailCheck::CheckMail(const SubscriberRecord& subscriber) {
    ScanState& state = m_context.state;
    // The report comes before the reset of the message lists below and does not depend on the
    // subscriber having new mail.
    if (subscriber.wantsActivityReport() && state.ActivityScanDue == True16)
        DoMail(subscriber);

    const SettingsStore& settings = m_context.settings;
    WalkSettings walkSettings;
    walkSettings.forwardingOn = Settings::isOn(settings, Settings::Key::MailForward);
    walkSettings.pagerOn = Settings::isOn(settings, Settings::Key::Pager);
    const QString operatorName = Settings::setupValue(settings, Settings::Key::SysopName);
    // A sysop name of "0" counts as no name, and without an operator there is no one to page.
    if (operatorName == QStringLiteral("0"))
        walkSettings.pagerOn = false;
    walkSettings.operatorName = trimBlanks(operatorName);
    walkSettings.marker = Settings::setupValue(settings, Settings::Key::PgSubject).toUpper();
    if (walkSettings.pagerOn)
        walkSettings.pagerAlertsPerScan = m_pagerAlert.alertsPerScan();
    // The limit is counted per call, so it starts afresh with each subscriber.
    m_pagerAlertsTried = 0;
    m_pagerMessagesOverLimit.clear();

    state.NewMessageCount = 0;
    // The single blank stands for an empty list; trimBlanks removes it when the first entry is
    // appended.
    state.NewMailConferences = QStringLiteral(" ");
    state.NewMailIds = QStringLiteral(" ");
    state.NewMailKeys.clear();

    bool found = false;
    // Lets an unusable forwarding address be logged once more; within one walk it is logged only
    // the first time.
    m_mailForwarding.startWalk();
    try {
        found = walk(walkSettings, subscriber);
    } catch (const AppError& error) {
        // The server failed under the walk: what was counted is not the whole
        // set, so nothing is announced; the next scan walks again.
        reportPagerMessagesOverLimit(walkSettings);
        reportError(error.number(), error.description());
        return;
    }
    // Also done when the walk failed, because these messages have already been marked read.
    reportPagerMessagesOverLimit(walkSettings);
    if (!found)
        return;
    m_context.window.addStatus(StatusText::messagesFound(state.NewMessageCount));
    passingOverFailures([&] { m_notification.SendMessage(subscriber); });
}

bool NewMailCheck::walk(const WalkSettings& settings, const SubscriberRecord& subscriber) {
    WildcatLibrary& library = m_context.library;
    using LibraryAnswer::checked;
    bool found = false;
    // Handed by reference through the whole walk, so a conference is named once for all its
    // messages.
    std::int32_t lastNamedConference = NoConferenceNamedYet;
    const auto lastConference =
        std::int16_t(checked(library, library.GetLastConference(0, 0), -1, "GetLastConference"));
    MessageHeader header{};
    // If the last conference is -1, the loop does not run and nothing is found.
    for (std::int16_t conference = 0; conference <= lastConference; ++conference) {
        const std::int32_t first =
            checked(library, library.GetFirstUnread(conference), -1, "GetFirstUnread");
        // With nothing unread the first read cannot succeed, so the two reads
        // are spared; the walk goes on exactly as it would after them.
        if (first != -1) {
            // The second read follows the link that the first one put into the same header, so it
            // counts only if the first succeeded.
            const std::int16_t a = library.vbGetMessageById(conference, first, header);
            const std::int16_t b = library.vbGetMessageById(conference, header.linkId, header);
            if ((a & b) != 0) {
                for (;;) {
                    // A message passed over is not even looked at as a bounce, but its link is
                    // still followed.
                    if (header.passOver == 0) {
                        handleMessage(settings, subscriber, header, conference, lastNamedConference,
                                      found);
                    }
                    const bool read =
                        library.vbGetMessageById(conference, header.linkId, header) != 0;
                    // Going on needs a link to a lower number than the message's own, so the
                    // numbers keep falling and the loop ends: 20 linking to 18 goes on, 20 linking
                    // to 20 stops.
                    if (!read || header.linkId >= header.messageId)
                        break;
                    m_context.letEventsRun();
                }
                // Its answer names no conference here (the message's own conference
                // is named); it still tells a server lost under the reads above.
                checked(library, library.GetNextConferenceUnread(conference), -1,
                        "GetNextConferenceUnread");
            }
        }
        m_context.letEventsRun();
        // At 32767 the increment could not be held in 16 bits and the loop condition would stay
        // true, so the loop is left by hand.
        if (conference == std::numeric_limits<std::int16_t>::max())
            break;
    }
    return found;
}

void NewMailCheck::handleMessage(const WalkSettings& settings, const SubscriberRecord& subscriber,
                                 const MessageHeader& header, std::int32_t conference,
                                 std::int32_t& lastNamedConference, bool& found) {
    ScanState& state = m_context.state;
    const MessageKey message{conference, header.messageId};
    // Guarded separately from the step below, so a failure to record a bounce does not keep the
    // message from being paged, forwarded or announced.
    passingOverFailures([&] { m_mailForwarding.noteBounce(subscriber, conference, header); });
    passingOverFailures([&] {
        // Only the first eight characters are compared, so more text may follow a marker of eight
        // characters; a shorter marker must be the whole subject.
        const QString subject = trimBlanks(RecordText::read(header.subject)).toUpper().left(8);
        if (settings.pagerOn && settings.operatorName.toUpper() == subscriber.name() &&
            subject == settings.marker) {
            // Only alerts for which PagerAlert returns true use up the limit. With a limit of 3
            // and five such messages, the last two are marked read and listed without an alert.
            if (m_pagerAlertsTried < settings.pagerAlertsPerScan) {
                if (m_pagerAlert.PagerAlert(message))
                    ++m_pagerAlertsTried;
            } else {
                m_context.library.vbMarkMessageRead(header);
                m_pagerMessagesOverLimit.push_back(message);
            }
            // Leaves only this step. A marked message is neither forwarded nor announced, whether
            // or not its alert succeeded.
            return;
        }
        if (settings.forwardingOn && subscriber.forwards()) {
            // False leaves the message to the notification. An exception ends the step instead, so
            // the message is reported as an error and not counted.
            if (m_mailForwarding.MailFwd(subscriber, message))
                return;
        }
        found = true;
        // The count stops at 32767, while the lists below still take further messages.
        if (state.NewMessageCount < std::numeric_limits<std::int16_t>::max())
            ++state.NewMessageCount;
        // Messages 12 and 15 give "12," and then "12,15,"; the closing comma stays.
        state.NewMailIds =
            trimBlanks(state.NewMailIds) + QString::number(header.messageId) + QLatin1Char(',');
        state.NewMailKeys.push_back({conference, header.messageId});
        if (lastNamedConference != conference) {
            // Set before the name is fetched: if that fails, the message is already counted, and
            // the next one of this conference does not ask again.
            lastNamedConference = conference;
            ConferenceDescription description{};
            if (m_context.library.vbGetConfDesc(conference, description) == 0) {
                throw AppError(
                    m_context.library.WcGetLastError(),
                    QStringLiteral("vbGetConfDesc failed for conference %1").arg(conference));
            }
            state.NewMailConferences = trimBlanks(state.NewMailConferences) +
                                       trimBlanks(RecordText::read(description.name)) + CrLf;
        }
    });
}

// The marked messages past the scan's alerts, in one status line and one
// ledger entry.
void NewMailCheck::reportPagerMessagesOverLimit(const WalkSettings& settings) {
    if (m_pagerMessagesOverLimit.empty())
        return;
    const int count = int(m_pagerMessagesOverLimit.size());
    const QString line = StatusText::pagerAlertsOverLimit(count, settings.pagerAlertsPerScan);
    m_context.window.addStatus(line);
    // The subscriber is left empty, as the entry concerns the operator's pager address.
    recordDelivery(m_context,
                   {DeliveryKind::PagerAlert, {}, deliveryMessages(m_pagerMessagesOverLimit)},
                   Settings::setupValue(m_context.settings, Settings::Key::PgEmail),
                   DeliveryOutcome::SkippedPagerLimit, line);
    m_pagerMessagesOverLimit.clear();
}

// Picks from msgs.tmp the lines whose first field is one of the subscriber's conferences and
// passes them on whole. Without the file or a matching line, no report is made.
void NewMailCheck::DoMail(const SubscriberRecord& subscriber) {
    const QString path = m_context.appFile(QStringLiteral("msgs.tmp"));
    if (!QFile::exists(path))
        return;
    QString activityList;
    bool matched = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto conferences = subscriber.conferences();
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        // Strips whatever line end the file has, so that each line kept ends in exactly one CR LF.
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        // A line without a comma names no conference.
        if (comma >= 0) {
            const QString part = trimBlanks(line.left(comma));
            // The search does not stop at a match, so a conference the subscriber lists twice
            // brings its line twice.
            for (const QString& conference : conferences) {
                if (part == trimBlanks(conference)) {
                    activityList += line + CrLf;
                    matched = true;
                }
            }
        }
        m_context.letEventsRun();
    }
    file.close();
    if (!matched)
        return;
    try {
        m_activityScan.New_Postings(subscriber, activityList);
    } catch (const ScanCancelled&) {
        // A cancelled scan must still end CheckMail; other failures of the report are dropped, and
        // the mail walk follows.
        throw;
    } catch (const std::exception&) {
        // The activity report carries on past its own failures.
    }
}

} // namespace quillon
