#pragma once

#include "MailReport.h"

#include "mail/MailOutcome.h"
#include "mail/MailSender.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon {

class Outbox;
struct EngineContext;
struct OutboxMail;

// The engine's side of the outbox: each mail is written there before its first
// try, which runs at once as it always did; a failure for now keeps it for a
// later pass, with back-off, until it is sent, refused for good or expires.
class OutboxDelivery final {
public:
    // The longest wait between two tries.
    static constexpr std::chrono::hours MaxBackOff{4};

    OutboxDelivery(EngineContext& context, QString path);
    ~OutboxDelivery();
    Q_DISABLE_COPY_MOVE(OutboxDelivery)

    // Keeps `mail`, tries it once, and says how that ended (keptForRetry when it
    // waits now). A mail decided while the program stops is kept untried.
    MailOutcome send(OutgoingMail mail, const DeliveryAbout& about);

    // Tries every waiting mail that is due, oldest first, until a stop.
    void retryDue();
    // Whether a mail waits whose next try is due now.
    bool hasDue();
    // The number of mails waiting; -1 when the outbox cannot be read.
    qint64 waitingCount();

    // A new scan: each cause of a failure gets its error-log line again.
    void beginScan() { m_reportedCauses.clear(); }

    // The first wait after a failure, doubled at each further one: one scan interval.
    void setRetryInterval(std::function<std::chrono::milliseconds()> interval) {
        m_retryInterval = std::move(interval);
    }
    // What a kind of mail does once a later pass ended it, sent or refused for
    // good (the notification records its set as announced).
    void setDeliveredHandler(std::function<void(const OutboxMail&, const MailOutcome&)> handler) {
        m_delivered = std::move(handler);
    }

    // The envelope sender each try of a mail goes out with; empty: the From address.
    // Called for each mail the relay took.
    void setTakenHandler(std::function<void(const OutboxMail&)> handler) {
        m_taken = std::move(handler);
    }
    // Held mail is not sent: recorded "skipped: address bounced" each time.
    void setHoldCheck(std::function<bool(const QString& recipient)> check) {
        m_held = std::move(check);
    }
    void setReturnPathMaker(std::function<QString(const OutboxMail&)> maker) {
        m_returnPath = std::move(maker);
    }

    // The wait after the `tries`-th failed try.
    static std::chrono::milliseconds backOff(std::chrono::milliseconds interval, int tries);

private:
    Outbox* outbox();
    static void continueUncertain(const Outbox& box, OutboxMail& mail);
    MailOutcome attempt(const OutboxMail& mail);
    void settle(const OutboxMail& mail, MailOutcome& outcome, const DeliveryAbout& about);
    void keepWaiting(const OutboxMail& mail, MailOutcome& outcome, const DeliveryAbout& about);
    void expire(const OutboxMail& mail, const DeliveryAbout& about);
    bool isExpired(const OutboxMail& mail) const;
    void reportCause(const MailOutcome& outcome, const QString& reason);
    void reportOutboxProblem(const QString& description);
    QString relayName() const;

    EngineContext& m_context;
    QString m_path;
    std::unique_ptr<Outbox> m_outbox;
    QSet<QString> m_reportedCauses;
    std::function<std::chrono::milliseconds()> m_retryInterval;
    std::function<void(const OutboxMail&, const MailOutcome&)> m_delivered;
    std::function<QString(const OutboxMail&)> m_returnPath;
    std::function<bool(const QString&)> m_held;
    std::function<void(const OutboxMail&)> m_taken;
};

} // namespace quillon
