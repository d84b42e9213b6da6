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
    // Read back only: a code this program does not know (a newer one wrote it).
    Unknown,
};

// What became of it.
enum class DeliveryOutcome {
    Sent,
    AlreadyNotified,
    SkippedMailNotifyOff,
    SkippedInvalidAddress,
    SkippedCannotLogIn,
    SkippedPagerLimit,
    FailedTransient,
    RefusedPermanent,
    HeldRateLimit,
    Forwarded,
    Bounced,
    Expired,               // waited in the outbox longer than Setup/OutboxHours
    Superseded,            // a newer decision replaced it while it waited
    Uncertain,             // its text left but no answer came; sent once more
    Delayed,               // the receiving side said it is still trying
    AutoReply,             // an automatic answer came back; nothing to do
    SkippedAddressBounced, // held: the address reached Setup/BounceScore
    // Read back only: a code this program does not know (a newer one wrote it).
    Unknown,
};

// The known kinds and outcomes, in the order the summary lists them; never Unknown.
std::span<const DeliveryKind> allDeliveryKinds();
std::span<const DeliveryOutcome> allDeliveryOutcomes();

// What people read: "notification", "welcome", "update", "forwarding", "error
// reply", "forwarded copy", "activity report", "pager alert", "test mail".
QString deliveryKindText(DeliveryKind kind);
// "sent", "already notified", "skipped: mail notify off", "skipped: invalid
// address", "skipped: cannot log in", "skipped: pager limit", "failed: transient", "refused:
// permanent", "held: rate limit", "forwarded", "bounced", "expired", "superseded", "uncertain",
// "delayed", "auto-reply", "skipped: address bounced".
QString deliveryOutcomeText(DeliveryOutcome outcome);
// The kind or outcome of exactly one of those texts, letter case ignored.
std::optional<DeliveryKind> deliveryKindFromText(QStringView text);
std::optional<DeliveryOutcome> deliveryOutcomeFromText(QStringView text);

// What the ledger's file stores: a code that never changes once released, so
// that rewording a text hides no history ("already_notified").
QString deliveryKindCode(DeliveryKind kind);
QString deliveryOutcomeCode(DeliveryOutcome outcome);
std::optional<DeliveryKind> deliveryKindFromCode(QStringView code);
std::optional<DeliveryOutcome> deliveryOutcomeFromCode(QStringView code);

// Outcomes whose reasons the summary lists as failures.
bool isDeliveryFailure(DeliveryOutcome outcome);
// Outcomes that a scan decides again and again while nothing changes ("already
// notified", "skipped: ...", "held: ..."): a repeat counts on the entry it repeats.
bool isRepeatedDecision(DeliveryOutcome outcome);

// The form of a subscriber's name the ledger finds it by, however it was typed:
// blanks at the ends dropped, runs of blanks made one, letter case folded.
QString deliverySubscriberKey(QStringView name);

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
    QDateTime time; // invalid: the moment it is recorded; the first time when repeated
    DeliveryKind kind = DeliveryKind::Notification;
    QString subscriber; // the subscriber's name; empty for mails to the operator
    QString recipient;
    std::vector<DeliveryMessage> messages;
    DeliveryOutcome outcome = DeliveryOutcome::Sent;
    // The mail server's reply line or the program's own explanation.
    QString reason;
    // The ledger's number of the entry once read back; not written.
    qint64 id = 0;
    // Read back: how often the decision was made, and the last time it was.
    qint64 count = 1;
    QDateTime lastTime = {};
    // Read back: the stored codes, shown as they are when Unknown.
    QString kindCode = {};
    QString outcomeCode = {};
};

// The kind and outcome an entry shows: the text, or the stored code of one
// this program does not know.
QString shownKindText(const DeliveryEntry& entry);
QString shownOutcomeText(const DeliveryEntry& entry);
// "already notified x33, last 14:36": the shown outcome of a decision made
// again and again, with its count and the local time it was made last (with
// the date when not the first's day); the shown outcome alone when made once.
QString shownOutcomeWithRepeats(const DeliveryEntry& entry);
// The last time an entry's decision was made.
QDateTime lastTimeOf(const DeliveryEntry& entry);

} // namespace quillon
