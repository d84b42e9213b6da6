#include "MailForwarding.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "MessageParsing.h"
#include "SentIndex.h"

#include "MailAddress.h"
#include "RecordText.h"

#include "core/AppError.h"
#include "core/Blanks.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/CopyServerFile.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberRecord.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace quillon {
namespace {

using common::CrLf;
const QString ProductName = QStringLiteral("Quillon Utils");
const QString ForwardMarker = QStringLiteral(":Fwd:");
constexpr std::int32_t PersonalMail = 0;

// A record field at its full width; a NUL from the library would end the text
// handed to it, so it reads as a blank.
template <std::size_t N> QString wholeField(const char (&field)[N]) {
    return RecordText::read(field).replace(QChar(0), QLatin1Char(' '));
}

QString fullTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    format.replace(zone, QString());
    return format.trimmed();
}

// The name the banner says the message comes from: the system's name, or the
// notify account's while the system's is blank, so that the banner names someone.
QString bannerName(const SettingsStore& settings) {
    const QString name = Settings::setupValue(settings, Settings::Key::From);
    return name.trimmed().isEmpty() ? Settings::setupValue(settings, Settings::Key::MailTo) : name;
}

} // namespace

namespace ForwardedMessage {

QString dateTimeText(const QDateTime& moment) {
    const QLocale locale = QLocale::system();
    QString text = locale.toString(moment.date(), QLocale::LongFormat) + QStringLiteral(" @ ") +
                   locale.toString(moment.time(), fullTimeFormat(locale));
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

bool hasAttachment(const MessageHeader& source) {
    return !wholeField(source.attachmentName).trimmed().isEmpty();
}

QString text(const MessageHeader& source, const QString& forwardedFrom, const QDateTime& moment,
             const QString& parsedText) {
    QStringList lines;
    lines << QStringLiteral("-- Message Forwarded From ") + forwardedFrom + QStringLiteral(" --")
          << QString() << QStringLiteral("Originally From: ") + wholeField(source.sender.userName)
          << QStringLiteral("Date/Time: ") + dateTimeText(moment)
          << QStringLiteral("Subject: ") + wholeField(source.subject);
    if (hasAttachment(source))
        lines << QStringLiteral("Attachment Name: ") + wholeField(source.attachmentName).toUpper();
    lines << QStringLiteral("--- Forwarded by ") + ProductName + QStringLiteral(" ---")
          << QString(60, QLatin1Char('=')) << QString()
          << QStringLiteral("----- Message Body -----") << QString() << parsedText
          << QStringLiteral("----- End Original Message -----");
    return lines.join(CrLf) + CrLf;
}

MessageHeader header(const MessageHeader& source, const QString& address) {
    MessageHeader posted;
    std::memset(&posted, 0, sizeof posted);
    posted.sender = source.sender;
    posted.addressee = source.addressee;
    RecordText::fill(posted.addressee.userName, address);
    RecordText::fill(posted.subject, QStringLiteral(":Fwd: ") + RecordText::read(source.subject));
    posted.flag = -1;
    if (hasAttachment(source))
        std::memcpy(posted.attachmentName, source.attachmentName, sizeof posted.attachmentName);
    return posted;
}

} // namespace ForwardedMessage

MailForwarding::MailForwarding(EngineContext& context, MessageParsing& messageParsing)
    : m_context(context), m_messageParsing(messageParsing) {}

MailForwarding::~MailForwarding() = default;

void MailForwarding::startWalk() {
    m_addressReported = false;
}

bool MailForwarding::MailFwd(const SubscriberRecord& subscriber, const MessageKey& message) {
    WildcatLibrary& library = m_context.library;
    MainWindowInterface& window = m_context.window;

    m_context.letEventsRun();

    // The BBS delivers the copy by its addressee name: only an address its mail
    // gateway takes leaves the BBS, and anything else could name one of its own
    // users. Such a subscriber is told of the message instead.
    const QString address = trimBlanks(subscriber.forwardAddress());
    if (!common::isMailAddress(address)) {
        reportUnusableAddress(subscriber.name(), address);
        recordDelivery(m_context, copyAbout(subscriber, message), address,
                       DeliveryOutcome::SkippedInvalidAddress,
                       StatusText::noValidForwardingAddress());
        return false;
    }

    MessageHeader source{};
    if (library.vbGetMessageById(message.conference, message.id, source) == 0)
        return true;
    // A copy coming round again is never forwarded a second time; the subscriber
    // hears of it as of any message that is not forwarded.
    if (wholeField(source.subject).contains(ForwardMarker, Qt::CaseInsensitive)) {
        window.addStatus(StatusText::messageAlreadyForwarded());
        return false;
    }
    const QString& name = subscriber.name();
    const MessageKey key{message.conference, source.messageId};
    if (forwardedIndex().wasForwarded(name, key)) {
        // Its copy went out at an earlier scan, where putting it away failed.
        window.addStatus(StatusText::messageAlreadyForwarded());
        putForwardedSourceAway(source);
        return true;
    }

    const QString textName = ServerFileName::messageText(source.conference, source.messageId);
    const std::optional<QString> text = library.vbGetText(textName);
    // Without its text the message would be posted empty and then deleted.
    if (!text)
        throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found"));

    const QString forwardedFrom = bannerName(m_context.settings);
    MessageHeader posted = ForwardedMessage::header(source, address);
    const QString postedText = ForwardedMessage::text(
        source, forwardedFrom, QDateTime::currentDateTime(), m_messageParsing.ParseMessage(*text));

    if (!findEarlierCopy(name, key, posted)) {
        forwardedIndex().recordForwardAttempt(name, key,
                                              library.GetHighMessageNumber(posted.conference));
        if (library.vbAddMessage(posted, postedText) == 0)
            return true;
    }
    if (!isInternetMail(posted)) {
        library.vbDeleteMessage(posted);
        throw AppError(library.WcGetLastError(),
                       QStringLiteral("The forwarded copy of message %1 is not internet mail on "
                                      "the BBS; the message stays")
                           .arg(source.messageId));
    }
    window.addStatus(StatusText::messageForwardSuccessful());
    recordDelivery(m_context, copyAbout(subscriber, message), address, DeliveryOutcome::Forwarded,
                   QStringLiteral("posted to the BBS mail gateway as message %1:%2")
                       .arg(posted.conference)
                       .arg(posted.messageId));
    rememberCopy(name, {posted.conference, posted.messageId}, key);
    if (ForwardedMessage::hasAttachment(source)) {
        const std::int16_t copied = m_context.copyServerFile(
            ServerFileName::attachment(source.conference, source.messageId),
            ServerFileName::attachment(posted.conference, posted.messageId));
        if (copied != 0)
            window.addStatus(StatusText::attachmentSent());
    }
    forwardedIndex().recordForwarded(name, key);
    m_context.settings.IncrementStat(QString(Settings::Key::MessagesFwd));
    putForwardedSourceAway(source);
    return true;
}

DeliveryAbout MailForwarding::copyAbout(const SubscriberRecord& subscriber,
                                        const MessageKey& message) {
    return {DeliveryKind::ForwardedCopy,
            subscriber.shownName(),
            {{message.conference, message.id}},
            subscriber.password()};
}

void MailForwarding::rememberCopy(const QString& subscriber, const MessageKey& copy,
                                  const MessageKey& source) {
    try {
        forwardedIndex().recordForwardedCopy(subscriber, {copy, source});
    } catch (const AppError&) {
        // A bounce of this copy then names no message; the forwarding stands.
    }
}

void MailForwarding::noteBounce(const SubscriberRecord& subscriber, std::int32_t conference,
                                const MessageHeader& message) {
    // The gateway posts its bounces as personal mail.
    const QString subject = trimBlanks(RecordText::read(message.subject));
    if (conference != 0 || !ForwardBounce::hasBounceSubject(subject) || !isFromTheBbs(message))
        return;
    const QString& name = subscriber.name();
    const MessageKey bounce{conference, message.messageId};
    if (forwardedIndex().wasBounceRecorded(name, bounce))
        return;
    const std::optional<QString> text =
        m_context.library.vbGetText(ServerFileName::messageText(conference, message.messageId));
    if (!text)
        return;
    const std::optional<ForwardBounce::Details> details = ForwardBounce::read(subject, *text);
    if (!details)
        return;
    DeliveryAbout about{
        DeliveryKind::ForwardedCopy, subscriber.shownName(), {}, subscriber.password()};
    if (const std::optional<MessageKey> source = sourceOfBouncedCopy(name, bounce, *details))
        about.messages.push_back({source->conference, source->id});
    recordDelivery(m_context, about, details->address, DeliveryOutcome::Bounced, details->reason);
    forwardedIndex().recordBounce(name, bounce);
}

// The gateway writes its bounces as the BBS's sysop, or under the BBS's own
// name when it has no sysop account. A user's mail to another user always bears
// its poster's own name and account, so no user can pass one off as a bounce.
bool MailForwarding::isFromTheBbs(const MessageHeader& message) const {
    const QString sender = trimBlanks(RecordText::read(message.sender.userName));
    const auto named = [&](QLatin1StringView key) {
        const QString name = trimBlanks(Settings::setupValue(m_context.settings, key));
        return !name.isEmpty() && name != QStringLiteral("0") &&
               sender.compare(name, Qt::CaseInsensitive) == 0;
    };
    return named(Settings::Key::SysopName) ||
           (message.sender.userId == 0 && named(Settings::Key::BBSName));
}

std::optional<MessageKey>
MailForwarding::sourceOfBouncedCopy(const QString& subscriber, const MessageKey& bounce,
                                    const ForwardBounce::Details& details) {
    // The copy was posted before its bounce; the newest few are enough.
    constexpr int CopiesLookedAt = 50;
    for (const SentIndex::ForwardedCopy& forwarded : forwardedIndex().forwardedCopiesBelow(
             subscriber, bounce.conference, bounce.id, CopiesLookedAt)) {
        MessageHeader copy{};
        if (m_context.library.vbGetMessageById(forwarded.copy.conference, forwarded.copy.id,
                                               copy) == 0)
            continue;
        const QString addressee = trimBlanks(RecordText::read(copy.addressee.userName));
        if (addressee.compare(details.address, Qt::CaseInsensitive) == 0 &&
            ForwardBounce::namesCopy(details, RecordText::read(copy.subject)))
            return forwarded.source;
    }
    return std::nullopt;
}

void MailForwarding::reportUnusableAddress(const QString& subscriber, const QString& address) {
    m_context.window.addStatus(StatusText::noValidForwardingAddress());
    if (std::exchange(m_addressReported, true))
        return;
    m_context.errorLog.append(
        ErrorRecord::forwardingAddressRefused(currentTimestampText(), subscriber, address));
}

// A copy an earlier try posted though the server's answer never came: the same
// addressee, subject and sender above the number noted before that post. On
// success `copy` becomes it.
bool MailForwarding::findEarlierCopy(const QString& subscriber, const MessageKey& source,
                                     MessageHeader& copy) {
    const std::optional<std::int32_t> highBefore =
        forwardedIndex().forwardAttempt(subscriber, source);
    if (!highBefore)
        return false;
    WildcatLibrary& library = m_context.library;
    const auto same = [](const auto& a, const auto& b) {
        return RecordText::read(a).trimmed() == RecordText::read(b).trimmed();
    };
    const std::int32_t high = library.GetHighMessageNumber(copy.conference);
    for (std::int32_t id = std::max(*highBefore, 0) + 1; id <= high; ++id) {
        MessageHeader found{};
        if (library.vbGetMessageById(copy.conference, id, found) == 0)
            continue;
        if (same(found.addressee.userName, copy.addressee.userName) &&
            same(found.subject, copy.subject) &&
            same(found.sender.userName, copy.sender.userName)) {
            copy = found;
            return true;
        }
    }
    return false;
}

// The copy as the BBS stored it, read back: personal mail addressed to an
// address of the shared rule is what the BBS's mail gateway sends out.
bool MailForwarding::isInternetMail(const MessageHeader& posted) {
    MessageHeader copy{};
    if (m_context.library.vbGetMessageById(posted.conference, posted.messageId, copy) == 0)
        return false;
    return copy.conference == 0 &&
           common::isMailAddress(trimBlanks(RecordText::read(copy.addressee.userName)));
}

// Personal mail is the subscriber's own to remove. A message in any other
// conference is there for every reader of it: it is only marked read for the
// subscriber, and the record of its forwarding keeps it from going twice.
void MailForwarding::putForwardedSourceAway(const MessageHeader& source) {
    WildcatLibrary& library = m_context.library;
    const std::int16_t marked = library.vbMarkMessageRead(source);
    if (source.conference != PersonalMail) {
        if (marked == 0) {
            throw AppError(library.WcGetLastError(),
                           QStringLiteral("Message %1 of conference %2 was forwarded but could "
                                          "not be marked read; it is not forwarded again")
                               .arg(source.messageId)
                               .arg(source.conference));
        }
        return;
    }
    if (library.vbDeleteMessage(source) == 0) {
        throw AppError(library.WcGetLastError(),
                       QStringLiteral("Message %1 was forwarded but could not be deleted; it is "
                                      "not forwarded again")
                           .arg(source.messageId));
    }
}

SentIndex& MailForwarding::forwardedIndex() {
    if (!m_index)
        m_index = std::make_unique<SentIndex>(
            m_context.appFile(QString::fromLatin1(SentIndex::FileName)));
    return *m_index;
}

} // namespace quillon
