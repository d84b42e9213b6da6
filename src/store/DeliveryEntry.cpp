#include "DeliveryEntry.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace quillon {
namespace {

constexpr DeliveryKind Kinds[] = {
    DeliveryKind::Notification,   DeliveryKind::Welcome,    DeliveryKind::Update,
    DeliveryKind::Forwarding,     DeliveryKind::ErrorReply, DeliveryKind::ForwardedCopy,
    DeliveryKind::ActivityReport, DeliveryKind::PagerAlert, DeliveryKind::TestMail,
};

constexpr DeliveryOutcome Outcomes[] = {
    DeliveryOutcome::Sent,
    DeliveryOutcome::AlreadyNotified,
    DeliveryOutcome::SkippedMailNotifyOff,
    DeliveryOutcome::SkippedInvalidAddress,
    DeliveryOutcome::FailedTransient,
    DeliveryOutcome::RefusedPermanent,
    DeliveryOutcome::HeldRateLimit,
    DeliveryOutcome::Forwarded,
    DeliveryOutcome::Bounced,
    DeliveryOutcome::Expired,
    DeliveryOutcome::Superseded,
    DeliveryOutcome::Uncertain,
    DeliveryOutcome::Delayed,
    DeliveryOutcome::AutoReply,
};

template <typename Value, typename Texts>
std::optional<Value> fromText(QStringView text, std::span<const Value> values, Texts&& textOf) {
    for (const Value value : values) {
        if (text.compare(textOf(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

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
    switch (kind) {
    case DeliveryKind::Notification:
        return QStringLiteral("notification");
    case DeliveryKind::Welcome:
        return QStringLiteral("welcome");
    case DeliveryKind::Update:
        return QStringLiteral("update");
    case DeliveryKind::Forwarding:
        return QStringLiteral("forwarding");
    case DeliveryKind::ErrorReply:
        return QStringLiteral("error reply");
    case DeliveryKind::ForwardedCopy:
        return QStringLiteral("forwarded copy");
    case DeliveryKind::ActivityReport:
        return QStringLiteral("activity report");
    case DeliveryKind::PagerAlert:
        return QStringLiteral("pager alert");
    case DeliveryKind::TestMail:
        return QStringLiteral("test mail");
    }
    return {};
}

QString deliveryOutcomeText(DeliveryOutcome outcome) {
    switch (outcome) {
    case DeliveryOutcome::Sent:
        return QStringLiteral("sent");
    case DeliveryOutcome::AlreadyNotified:
        return QStringLiteral("already notified");
    case DeliveryOutcome::SkippedMailNotifyOff:
        return QStringLiteral("skipped: mail notify off");
    case DeliveryOutcome::SkippedInvalidAddress:
        return QStringLiteral("skipped: invalid address");
    case DeliveryOutcome::FailedTransient:
        return QStringLiteral("failed: transient");
    case DeliveryOutcome::RefusedPermanent:
        return QStringLiteral("refused: permanent");
    case DeliveryOutcome::HeldRateLimit:
        return QStringLiteral("held: rate limit");
    case DeliveryOutcome::Forwarded:
        return QStringLiteral("forwarded");
    case DeliveryOutcome::Bounced:
        return QStringLiteral("bounced");
    case DeliveryOutcome::Expired:
        return QStringLiteral("expired");
    case DeliveryOutcome::Superseded:
        return QStringLiteral("superseded");
    case DeliveryOutcome::Uncertain:
        return QStringLiteral("uncertain");
    case DeliveryOutcome::Delayed:
        return QStringLiteral("delayed");
    case DeliveryOutcome::AutoReply:
        return QStringLiteral("auto-reply");
    }
    return {};
}

std::optional<DeliveryKind> deliveryKindFromText(QStringView text) {
    return fromText(text, allDeliveryKinds(), deliveryKindText);
}

std::optional<DeliveryOutcome> deliveryOutcomeFromText(QStringView text) {
    return fromText(text, allDeliveryOutcomes(), deliveryOutcomeText);
}

bool isDeliveryFailure(DeliveryOutcome outcome) {
    return outcome == DeliveryOutcome::FailedTransient ||
           outcome == DeliveryOutcome::RefusedPermanent || outcome == DeliveryOutcome::Bounced ||
           outcome == DeliveryOutcome::Expired || outcome == DeliveryOutcome::Uncertain;
}

QString deliveryMessagesText(const std::vector<DeliveryMessage>& messages) {
    std::vector<std::pair<qint32, QStringList>> byConference;
    for (const DeliveryMessage& message : messages) {
        auto group = std::find_if(byConference.begin(), byConference.end(),
                                  [&](const auto& g) { return g.first == message.conference; });
        if (group == byConference.end())
            group = byConference.insert(byConference.end(), {message.conference, {}});
        group->second.append(QString::number(message.id));
    }
    QStringList parts;
    for (const auto& [conference, ids] : byConference)
        parts.append(QString::number(conference) + QLatin1Char(':') + ids.join(QLatin1Char(',')));
    return parts.join(QLatin1Char(' '));
}

std::optional<std::vector<DeliveryMessage>> deliveryMessagesFromText(QStringView text) {
    std::vector<DeliveryMessage> messages;
    for (QStringView part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        const auto conference = colon > 0 ? number(part.left(colon)) : std::nullopt;
        if (!conference)
            return std::nullopt;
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
