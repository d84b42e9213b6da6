#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace quillon {

// Which mail of the program an entry of the delivery ledger is about.
enum class DeliveryKind {
    Notification,
    Welcome,
    Update,
    Forwarding,
    ErrorReply,
    ForwardedCopy,
    ActivityReport,
    PagerAlert,
    TestMail,
};

// What became of it. The texts are what the ledger stores and shows.
enum class DeliveryOutcome {
    Sent,
    AlreadyNotified,
    SkippedMailNotifyOff,
    SkippedInvalidAddress,
    FailedTransient,
    RefusedPermanent,
    HeldRateLimit,
    Forwarded,
    Bounced,
    Expired,    // waited in the outbox longer than Setup/OutboxHours
    Superseded, // a newer decision replaced it while it waited
    Uncertain,  // its text left but no answer came; sent once more
    Delayed,    // the receiving side said it is still trying
    AutoReply,  // an automatic answer came back; nothing to do
};

std::span<const DeliveryKind> allDeliveryKinds();
std::span<const DeliveryOutcome> allDeliveryOutcomes();

// "notification", "welcome", "update", "forwarding", "error reply", "forwarded
// copy", "activity report", "pager alert", "test mail".
QString deliveryKindText(DeliveryKind kind);
// "sent", "already notified", "skipped: mail notify off", "skipped: invalid
// address", "failed: transient", "refused: permanent", "held: rate limit",
// "forwarded", "bounced", "expired", "superseded", "uncertain", "delayed",
// "auto-reply".
QString deliveryOutcomeText(DeliveryOutcome outcome);
// The kind or outcome of exactly one of those texts, letter case ignored.
std::optional<DeliveryKind> deliveryKindFromText(QStringView text);
std::optional<DeliveryOutcome> deliveryOutcomeFromText(QStringView text);
// Outcomes whose reasons the summary lists as failures.
bool isDeliveryFailure(DeliveryOutcome outcome);

// One BBS message an entry concerns.
struct DeliveryMessage {
    qint32 conference = 0;
    qint32 id = 0;
    friend bool operator==(const DeliveryMessage&, const DeliveryMessage&) = default;
};

// "0:5,9 4:2": per conference in the order first met, its ids; empty for none.
QString deliveryMessagesText(const std::vector<DeliveryMessage>& messages);
// The messages of such a text; nothing when it is not one.
std::optional<std::vector<DeliveryMessage>> deliveryMessagesFromText(QStringView text);

// One mail the program decided about.
struct DeliveryEntry {
    QDateTime time; // invalid: the moment it is recorded
    DeliveryKind kind = DeliveryKind::Notification;
    QString subscriber; // the subscriber's name; empty for mails to the operator
    QString recipient;
    std::vector<DeliveryMessage> messages;
    DeliveryOutcome outcome = DeliveryOutcome::Sent;
    // The mail server's reply line or the program's own explanation.
    QString reason;
    // The ledger's number of the entry once read back; not written.
    qint64 id = 0;
};

} // namespace quillon
