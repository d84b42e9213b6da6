/*
 * Translates delivery kinds and outcomes between their enum values, the stable codes kept in the
 * file and the texts shown to people, and formats entries for display. Two tables hold all of it:
 * rowOf goes from a value to its row, lookUp from a code or text back to the value, and the public
 * functions pick the column. Unknown has no row in either table, so an entry with a code that is
 * not listed is shown by that code.
 */
#include "DeliveryEntry.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace quillon {
namespace {

// The code is matched exactly and the text without regard to case, so each must be unique within
// its column.
struct KindRow {
    DeliveryKind kind;
    const char* code;
    const char* text;
};

// Every kind: its code in the file (never change a code once released; a new
// kind is a new row) and its text.
constexpr KindRow KindTable[] = {
    {DeliveryKind::Notification, "notification", "notification"},
    {DeliveryKind::Welcome, "welcome", "welcome"},
    {DeliveryKind::Update, "update", "update"},
    {DeliveryKind::Forwarding, "forwarding", "forwarding"},
    {DeliveryKind::ErrorReply, "error_reply", "error reply"},
    {DeliveryKind::ForwardedCopy, "forwarded_copy", "forwarded copy"},
    {DeliveryKind::ActivityReport, "activity_report", "activity report"},
    {DeliveryKind::PagerAlert, "pager_alert", "pager alert"},
    {DeliveryKind::TestMail, "test_mail", "test mail"},
};

// The two flags are independent: SkippedCannotLogIn is both a failure and repeated, Sent is
// neither.
struct OutcomeRow {
    DeliveryOutcome outcome;
    const char* code;
    const char* text;
    bool failure;
    bool repeated;
};

// Every outcome: its code in the file (never change a code once released; a
// new outcome is a new row), its text, whether the summary counts it a
// failure, and whether repeats count on one entry.
constexpr OutcomeRow OutcomeTable[] = {
    {DeliveryOutcome::Sent, "sent", "sent", false, false},
    {DeliveryOutcome::AlreadyNotified, "already_notified", "already notified", false, true},
    {DeliveryOutcome::SkippedMailNotifyOff, "skipped_mail_notify_off", "skipped: mail notify off",
     false, true},
    {DeliveryOutcome::SkippedInvalidAddress, "skipped_invalid_address", "skipped: invalid address",
     false, true},
    {DeliveryOutcome::SkippedCannotLogIn, "skipped_cannot_log_in", "skipped: cannot log in", true,
     true},
    {DeliveryOutcome::SkippedPagerLimit, "skipped_pager_limit", "skipped: pager limit", false,
     false},
    {DeliveryOutcome::FailedTransient, "failed_transient", "failed: transient", true, false},
    {DeliveryOutcome::RefusedPermanent, "refused_permanent", "refused: permanent", true, false},
    {DeliveryOutcome::HeldRateLimit, "held_rate_limit", "held: rate limit", false, true},
    {DeliveryOutcome::Forwarded, "forwarded", "forwarded", false, false},
    {DeliveryOutcome::Bounced, "bounced", "bounced", true, false},
    {DeliveryOutcome::Expired, "expired", "expired", true, false},
    {DeliveryOutcome::Superseded, "superseded", "superseded", false, false},
    {DeliveryOutcome::Uncertain, "uncertain", "uncertain", true, false},
    {DeliveryOutcome::Delayed, "delayed", "delayed", false, false},
    {DeliveryOutcome::AutoReply, "auto_reply", "auto-reply", false, false},
    {DeliveryOutcome::SkippedAddressBounced, "skipped_address_bounced", "skipped: address bounced",
     false, true},
};

// Copies one member of each row into an array at compile time, so the lists of values follow the
// tables and a new row needs no second edit.
template <typename Row, std::size_t N, typename Field>
constexpr auto column(const Row (&rows)[N], Field field) {
    // The member read from a const row is a const reference; without stripping both, the array
    // elements could not be assigned.
    std::array<std::remove_cvref_t<decltype(rows[0].*field)>, N> values{};
    for (std::size_t i = 0; i < N; ++i)
        values[i] = rows[i].*field;
    return values;
}

// These live as long as the program, which is what lets allDeliveryKinds and allDeliveryOutcomes
// hand out spans over them.
constexpr auto Kinds = column(KindTable, &KindRow::kind);
constexpr auto Outcomes = column(OutcomeTable, &OutcomeRow::outcome);

// Null for Unknown and any other value without a row; the callers turn that into "unknown", an
// empty code or false.
const KindRow* rowOf(DeliveryKind kind) {
    for (const KindRow& row : KindTable) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

const OutcomeRow* rowOf(DeliveryOutcome outcome) {
    for (const OutcomeRow& row : OutcomeTable) {
        if (row.outcome == outcome)
            return &row;
    }
    return nullptr;
}

// The value of the row whose `field` is `text`.
template <typename Row, std::size_t N, typename Value>
auto lookUp(const Row (&rows)[N], const char* Row::*field, Value Row::*value, QStringView text,
            Qt::CaseSensitivity sensitivity) -> std::optional<Value> {
    // The first match wins, and a text that matches no row gives nothing, not Unknown, so the
    // caller decides what an unlisted code means.
    for (const Row& row : rows) {
        if (text.compare(QLatin1StringView(row.*field), sensitivity) == 0)
            return row.*value;
    }
    return std::nullopt;
}

// toInt reports an empty, non-numeric or out-of-range text through ok; its 0 alone could not be
// told from a real 0.
std::optional<qint32> number(QStringView text) {
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

std::span<const DeliveryKind> allDeliveryKinds() {
    return Kinds;
}

std::span<const DeliveryOutcome> allDeliveryOutcomes() {
    return Outcomes;
}

QString deliveryKindText(DeliveryKind kind) {
    const KindRow* row = rowOf(kind);
    return row ? QString::fromLatin1(row->text) : QStringLiteral("unknown");
}

QString deliveryOutcomeText(DeliveryOutcome outcome) {
    const OutcomeRow* row = rowOf(outcome);
    return row ? QString::fromLatin1(row->text) : QStringLiteral("unknown");
}

std::optional<DeliveryKind> deliveryKindFromText(QStringView text) {
    return lookUp(KindTable, &KindRow::text, &KindRow::kind, text, Qt::CaseInsensitive);
}

std::optional<DeliveryOutcome> deliveryOutcomeFromText(QStringView text) {
    return lookUp(OutcomeTable, &OutcomeRow::text, &OutcomeRow::outcome, text, Qt::CaseInsensitive);
}

// Empty for a value without a row, unlike deliveryKindText, so the word "unknown" is never passed
// off as a code.
QString deliveryKindCode(DeliveryKind kind) {
    const KindRow* row = rowOf(kind);
    return row ? QString::fromLatin1(row->code) : QString();
}

QString deliveryOutcomeCode(DeliveryOutcome outcome) {
    const OutcomeRow* row = rowOf(outcome);
    return row ? QString::fromLatin1(row->code) : QString();
}

std::optional<DeliveryKind> deliveryKindFromCode(QStringView code) {
    return lookUp(KindTable, &KindRow::code, &KindRow::kind, code, Qt::CaseSensitive);
}

std::optional<DeliveryOutcome> deliveryOutcomeFromCode(QStringView code) {
    return lookUp(OutcomeTable, &OutcomeRow::code, &OutcomeRow::outcome, code, Qt::CaseSensitive);
}

bool isDeliveryFailure(DeliveryOutcome outcome) {
    const OutcomeRow* row = rowOf(outcome);
    return row && row->failure;
}

bool isRepeatedDecision(DeliveryOutcome outcome) {
    const OutcomeRow* row = rowOf(outcome);
    return row && row->repeated;
}

// Makes spellings of one name compare equal: "  Ann   LEE " and "ann lee" both give "ann lee".
// Keys are comparable only if both sides went through here.
QString deliverySubscriberKey(QStringView name) {
    return name.toString().simplified().toCaseFolded();
}

// The stored code is shown as it stands when the kind is not known, which tells the reader more
// than "unknown" would.
QString shownKindText(const DeliveryEntry& entry) {
    return entry.kind == DeliveryKind::Unknown ? entry.kindCode : deliveryKindText(entry.kind);
}

QString shownOutcomeText(const DeliveryEntry& entry) {
    return entry.outcome == DeliveryOutcome::Unknown ? entry.outcomeCode
                                                     : deliveryOutcomeText(entry.outcome);
}

// Three repeats of a decision, the last at 14:05 on the day of the first, read "already notified
// x3, last 14:05"; on a later day the date comes before the time. A count of 0 or 1 shows the
// outcome alone.
QString shownOutcomeWithRepeats(const DeliveryEntry& entry) {
    const QString outcome = shownOutcomeText(entry);
    if (entry.count <= 1)
        return outcome;
    const QDateTime first = entry.time.toLocalTime();
    const QDateTime last = lastTimeOf(entry).toLocalTime();
    // Both times are local by now, so "same day" is the reader's day and not the UTC one.
    const QString when = last.toString(
        last.date() == first.date() ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
    return QStringLiteral("%1 x%2, last %3").arg(outcome, QString::number(entry.count), when);
}

// An entry without a valid last time happened once as far as is known, so its first time serves as
// the last.
QDateTime lastTimeOf(const DeliveryEntry& entry) {
    return entry.lastTime.isValid() ? entry.lastTime : entry.time;
}

// Conferences come in the order they first appear, and ids in their given order within each:
// (1,10), (2,5), (1,11) gives "1:10,11 2:5".
QString deliveryMessagesText(const std::vector<DeliveryMessage>& messages) {
    std::vector<std::pair<qint32, QStringList>> byConference;
    for (const DeliveryMessage& message : messages) {
        auto group = std::find_if(byConference.begin(), byConference.end(),
                                  [&](const auto& g) { return g.first == message.conference; });
        // insert returns the place of the new group, which is needed because growing the vector
        // invalidates the old iterators.
        if (group == byConference.end())
            group = byConference.insert(byConference.end(), {message.conference, {}});
        group->second.append(QString::number(message.id));
    }
    QStringList parts;
    for (const auto& [conference, ids] : byConference)
        parts.append(QString::number(conference) + QLatin1Char(':') + ids.join(QLatin1Char(',')));
    return parts.join(QLatin1Char(' '));
}

// Reads the form deliveryMessagesText writes: "1:10,11 2:5" gives (1,10), (1,11), (2,5), so
// messages of interleaved conferences come back grouped. One bad part rejects the whole text,
// while an empty text is a valid empty list.
std::optional<std::vector<DeliveryMessage>> deliveryMessagesFromText(QStringView text) {
    std::vector<DeliveryMessage> messages;
    for (QStringView part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        // The colon must have something before it: both "5" and ":5" are rejected.
        const auto conference = colon > 0 ? number(part.left(colon)) : std::nullopt;
        if (!conference)
            return std::nullopt;
        // Empty pieces are kept here, unlike in the outer split, so "1:" and "1:10,,11" fail in
        // number instead of losing an id unnoticed.
        for (QStringView idText : part.mid(colon + 1).split(QLatin1Char(','))) {
            const auto id = number(idText);
            if (!id)
                return std::nullopt;
            messages.push_back({*conference, *id});
        }
    }
    return messages;
}

} // namespace quillon
