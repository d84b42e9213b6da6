#pragma once

#include "ForwardBounce.h"
#include "MailReport.h"
#include "ScanState.h"

#include "ServerRecords.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace quillon {

struct EngineContext;
class MessageParsing;
class SentIndex;
struct MessageKey;
struct SubscriberRecord;

// The forwarded copy of a message, as pure functions of the source header.
namespace ForwardedMessage {

// "Date/Time: " text of the forwarding: the locale's long date, " @ ", its full
// time (hours, minutes and seconds, without a time zone).
QString dateTimeText(const QDateTime& moment);

// Whether the source header names an attached file.
bool hasAttachment(const MessageHeader& source);

// The posted text: the forwarding banner with the source's sender, subject and
// attachment fields at their full widths, then the parsed message text; each
// line ends in CR LF.
QString text(const MessageHeader& source, const QString& forwardedFrom, const QDateTime& moment,
             const QString& parsedText);

// The posted header: zero bytes but the source's sender entry, its addressee
// entry with the name replaced by `address`, ":Fwd: " and the source subject,
// the flag -1 and, when there is one, the attachment's name.
MessageHeader header(const MessageHeader& source, const QString& address);

} // namespace ForwardedMessage

// Forwarding a subscriber's BBS message to the subscriber's outside address
// by posting it again on the BBS.
class MailForwarding final {
public:
    MailForwarding(EngineContext& context, MessageParsing& messageParsing);
    ~MailForwarding();
    Q_DISABLE_COPY_MOVE(MailForwarding)

    // A new walk of the current subscriber's mail.
    void startWalk();

    // Forwards the message to the subscriber's forwarding address: posts the copy in the personal
    // mail conference and carries the attachment over. Once the BBS holds the copy as internet
    // mail, personal mail is deleted and a message of any other conference marked read. A message
    // already forwarded once is not posted again. False when the message was left to the
    // notification: the stored forwarding address is not one the BBS can deliver to, or the
    // message is itself a forwarded copy (":Fwd:" in its subject).
    bool MailFwd(const SubscriberRecord& subscriber, const MessageKey& message);

    // Enters in the delivery ledger, once, the mail gateway's bounce of a copy
    // forwarded for the subscriber, should `message` be one; the message itself
    // is left as it is.
    void noteBounce(const SubscriberRecord& subscriber, std::int32_t conference,
                    const MessageHeader& message);

private:
    void reportUnusableAddress(const QString& subscriber, const QString& address);
    // The subscriber and message, for the delivery ledger.
    static DeliveryAbout copyAbout(const SubscriberRecord& subscriber, const MessageKey& message);
    bool isInternetMail(const MessageHeader& posted);
    bool isFromTheBbs(const MessageHeader& message) const;
    // The source of the subscriber's copy the bounce names, when it can be found.
    std::optional<MessageKey> sourceOfBouncedCopy(const QString& subscriber,
                                                  const MessageKey& bounce,
                                                  const ForwardBounce::Details& details);
    void rememberCopy(const QString& subscriber, const MessageKey& copy, const MessageKey& source);
    bool findEarlierCopy(const QString& subscriber, const MessageKey& source, MessageHeader& copy);
    void putForwardedSourceAway(const MessageHeader& source);
    SentIndex& forwardedIndex();

    EngineContext& m_context;
    MessageParsing& m_messageParsing;
    std::unique_ptr<SentIndex> m_index;
    bool m_addressReported = false;
};

} // namespace quillon
