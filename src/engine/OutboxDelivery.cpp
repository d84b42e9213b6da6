#include "OutboxDelivery.h"

#include "EngineContext.h"
#include "ScanState.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsStore.h"
#include "core/Timestamp.h"
#include "mail/MailSettings.h"
#include "store/Outbox.h"

#include <QUuid>

#include <algorithm>

namespace quillon {
namespace {

using std::chrono::milliseconds;

QDateTime now() {
    return Clock::current().now();
}

OutboxMail outboxMailOf(const OutgoingMail& mail, const DeliveryAbout& about) {
    OutboxMail kept;
    kept.kind = about.kind;
    kept.subscriber = about.subscriber;
    kept.messages = about.messages;
    kept.recipient = mail.recipient;
    kept.sender = mail.sender;
    kept.subject = mail.subject;
    kept.body = mail.body;
    kept.headerFlag = mail.headerFlag;
    kept.messageId = mail.messageId;
    kept.date = mail.date;
    return kept;
}

OutgoingMail outgoingMailOf(const OutboxMail& kept) {
    return {kept.recipient,  kept.sender,    kept.subject, kept.body,
            kept.headerFlag, kept.messageId, kept.date};
}

DeliveryAbout aboutOf(const OutboxMail& kept) {
    return {kept.kind, kept.subscriber, kept.messages};
}

QString heldReason() {
    return QStringLiteral("Held: the address bounced (BounceScore)");
}

// The most specific reason known: the server's refusal, else the client's own
// explanation (a server's last line then says nothing about the failure).
QString waitingReasonOf(const MailOutcome& outcome) {
    if (outcome.replyCode == 0 && !outcome.explanation.isEmpty())
        return outcome.explanation;
    return deliveryReasonOf(outcome);
}

} // namespace

OutboxDelivery::OutboxDelivery(EngineContext& context, QString path)
    : m_context(context), m_path(std::move(path)) {}

OutboxDelivery::~OutboxDelivery() = default;

milliseconds OutboxDelivery::backOff(milliseconds interval, int tries) {
    const milliseconds longest = MaxBackOff;
    milliseconds wait = std::max(interval, milliseconds(1));
    for (int i = 1; i < tries && wait < longest; ++i)
        wait *= 2;
    return std::min(wait, longest);
}

Outbox* OutboxDelivery::outbox() {
    if (!m_outbox) {
        try {
            m_outbox = std::make_unique<Outbox>(m_path, Outbox::Mode::Write);
        } catch (const AppError& error) {
            reportOutboxProblem(error.description());
        }
    }
    return m_outbox.get();
}

void OutboxDelivery::reportOutboxProblem(const QString& description) {
    const QString line = QStringLiteral("Outbox error: ") + description;
    if (!m_reportedCauses.contains(line)) {
        m_reportedCauses.insert(line);
        m_context.errorLog.append(line + QLatin1Char(' ') + currentTimestampText());
    }
}

QString OutboxDelivery::relayName() const {
    const MailSettings settings = MailSettings::read(m_context.settings);
    const QString host =
        settings.hostName.trimmed().isEmpty() || settings.hostName.trimmed() == QLatin1String("0")
            ? settings.hostAddress.trimmed()
            : settings.hostName.trimmed();
    return host + QLatin1Char(':') + settings.port.trimmed();
}

MailOutcome OutboxDelivery::send(OutgoingMail mail, const DeliveryAbout& about) {
    if (mail.messageId.isEmpty())
        mail.messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!mail.date.isValid())
        mail.date = now();
    if (m_held && m_held(mail.recipient)) {
        MailOutcome held;
        held.explanation = heldReason();
        recordDelivery(m_context, about, mail.recipient, DeliveryOutcome::SkippedAddressBounced,
                       held.explanation);
        return held;
    }
    OutboxMail kept = outboxMailOf(mail, about);
    kept.nextTry = now();
    if (Outbox* box = outbox()) {
        try {
            continueUncertain(*box, kept);
            for (const OutboxMail& replaced : box->add(kept)) {
                // The same mail once more: nothing was replaced.
                if (replaced.messageId == kept.messageId)
                    continue;
                recordDelivery(m_context, aboutOf(replaced), replaced.recipient,
                               DeliveryOutcome::Superseded,
                               QStringLiteral("Replaced by a newer mail of the same kind"));
            }
        } catch (const AppError& error) {
            // Not kept: it gets its one try, as before there was an outbox.
            reportOutboxProblem(error.description());
            kept.id = 0;
        }
    }
    if (m_context.stopRequested()) {
        MailOutcome untried;
        untried.givenUpForStop = true;
        untried.explanation = QStringLiteral("Not tried: the program is stopping");
        keepWaiting(kept, untried, about);
        return untried;
    }
    MailOutcome outcome = attempt(kept);
    settle(kept, outcome, about);
    return outcome;
}

// A mail whose text left without an answer may be with its recipient: the same
// decision again (the same unread set to the same address) is that mail once
// more, under its Message-ID and Date, so a receiver that has it drops the
// second. To a new address it is a new mail, and the old one is superseded.
void OutboxDelivery::continueUncertain(const Outbox& box, OutboxMail& mail) {
    const std::optional<OutboxMail> earlier = box.replacedBy(mail);
    if (earlier && earlier->uncertain && earlier->messages == mail.messages &&
        earlier->recipient.compare(mail.recipient, Qt::CaseInsensitive) == 0) {
        mail.messageId = earlier->messageId;
        mail.date = earlier->date;
        mail.uncertain = true;
    }
}

MailOutcome OutboxDelivery::attempt(const OutboxMail& mail) {
    MainWindowInterface& window = m_context.window;
    OutgoingMail outgoing = outgoingMailOf(mail);
    if (m_returnPath)
        outgoing.returnPath = m_returnPath(mail);
    return MailSender(m_context.smtp, MailSettings::read(m_context.settings), outgoing,
                      reportingTo(window, [&window] { window.processEvents(); }));
}

void OutboxDelivery::settle(const OutboxMail& mail, MailOutcome& outcome,
                            const DeliveryAbout& about) {
    if (!outcome.sent() && !outcome.refusedForGood()) {
        keepWaiting(mail, outcome, about);
        return;
    }
    recordDelivery(m_context, about, mail.recipient, deliveryOutcomeOf(outcome),
                   deliveryReasonOf(outcome));
    if (outcome.sent() && m_taken)
        m_taken(mail);
    if (mail.id == 0 || !m_outbox)
        return;
    try {
        m_outbox->remove(mail.id);
    } catch (const AppError& error) {
        reportOutboxProblem(error.description());
    }
}

void OutboxDelivery::keepWaiting(const OutboxMail& mail, MailOutcome& outcome,
                                 const DeliveryAbout& about) {
    const QString reason =
        waitingReasonOf(outcome) + QStringLiteral(" (relay ") + relayName() + QLatin1Char(')');
    reportCause(outcome, reason);
    if (mail.id != 0 && isExpired(mail)) {
        OutboxMail expired = mail;
        expired.lastReason = reason;
        expire(expired, about);
        return;
    }
    const bool uncertain = outcome.uncertain() || mail.uncertain;
    recordDelivery(m_context, about, mail.recipient,
                   outcome.uncertain() ? DeliveryOutcome::Uncertain
                                       : DeliveryOutcome::FailedTransient,
                   mail.id == 0 ? reason : reason + QStringLiteral("; waiting in the outbox"));
    if (mail.id == 0 || !m_outbox)
        return;
    // A mail cut short by a stop is due at the next start.
    const QDateTime next =
        outcome.givenUpForStop
            ? now()
            : now().addMSecs(
                  backOff(m_retryInterval ? m_retryInterval() : milliseconds(60000), mail.tries + 1)
                      .count());
    try {
        m_outbox->recordTry(mail.id, reason, next, uncertain);
        outcome.keptForRetry = true;
    } catch (const AppError& error) {
        reportOutboxProblem(error.description());
    }
}

bool OutboxDelivery::isExpired(const OutboxMail& mail) const {
    return mail.date.isValid() &&
           mail.date.addSecs(qint64(outboxHours(m_context.settings)) * 3600) <= now();
}

void OutboxDelivery::expire(const OutboxMail& mail, const DeliveryAbout& about) {
    const QString reason =
        mail.lastReason.isEmpty() ? QStringLiteral("never tried") : mail.lastReason;
    recordDelivery(m_context, about, mail.recipient, DeliveryOutcome::Expired, reason);
    m_context.errorLog.append(QStringLiteral("- MAIL EXPIRED IN THE OUTBOX: %1 to %2 after %3 "
                                             "tries: %4 %5")
                                  .arg(deliveryKindText(mail.kind), mail.recipient,
                                       QString::number(mail.tries), reason,
                                       currentTimestampText()));
    if (!m_outbox)
        return;
    try {
        m_outbox->remove(mail.id);
    } catch (const AppError& error) {
        reportOutboxProblem(error.description());
    }
}

// One line per cause per scan, so `tail -f QNError.log` shows why no mail goes
// out without repeating it for every mail.
void OutboxDelivery::reportCause(const MailOutcome& outcome, const QString& reason) {
    if (outcome.givenUpForStop && !outcome.uncertain())
        return;
    const QString line =
        outcome.setupRefusal
            ? QStringLiteral(
                  "- ATTENTION: THE MAIL RELAY REFUSES THIS PROGRAM'S SETUP, MAIL WAITS: ") +
                  reason
            : QStringLiteral("- MAIL WAITS IN THE OUTBOX: ") + reason;
    // A server's refusal names the recipient in its text: one cause is its
    // step and codes, whoever the mail was for.
    const QString cause = outcome.replyCode != 0
                              ? QStringLiteral("%1 %2 %3 %4")
                                    .arg(int(outcome.step))
                                    .arg(outcome.replyCode)
                                    .arg(enhancedStatusCode(outcome.replyLine), relayName())
                              : line;
    if (m_reportedCauses.contains(cause))
        return;
    m_reportedCauses.insert(cause);
    m_context.errorLog.append(line + QLatin1Char(' ') + currentTimestampText());
}

void OutboxDelivery::retryDue() {
    Outbox* box = outbox();
    if (!box)
        return;
    std::vector<OutboxMail> due;
    try {
        due = box->waiting(now());
    } catch (const AppError& error) {
        reportOutboxProblem(error.description());
        return;
    }
    for (const OutboxMail& mail : due) {
        if (m_context.stopRequested())
            return;
        const DeliveryAbout about = aboutOf(mail);
        if (isExpired(mail)) {
            expire(mail, about);
            continue;
        }
        // Held while it waited: it goes no further.
        if (m_held && m_held(mail.recipient)) {
            recordDelivery(m_context, about, mail.recipient, DeliveryOutcome::SkippedAddressBounced,
                           heldReason());
            try {
                box->remove(mail.id);
            } catch (const AppError& error) {
                reportOutboxProblem(error.description());
            }
            continue;
        }
        m_context.window.addStatus(QStringLiteral("Trying again: %1 to %2")
                                       .arg(deliveryKindText(mail.kind), mail.recipient));
        MailOutcome outcome = attempt(mail);
        settle(mail, outcome, about);
        if ((outcome.sent() || outcome.refusedForGood()) && m_delivered)
            m_delivered(mail, outcome);
    }
}

bool OutboxDelivery::hasDue() {
    Outbox* box = outbox();
    try {
        return box && !box->waiting(now()).empty();
    } catch (const AppError& error) {
        reportOutboxProblem(error.description());
        return false;
    }
}

qint64 OutboxDelivery::waitingCount() {
    Outbox* box = outbox();
    try {
        return box ? box->count() : -1;
    } catch (const AppError&) {
        return -1;
    }
}

} // namespace quillon
