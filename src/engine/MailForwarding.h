#pragma once

#include "server/ServerRecords.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace quillon {

struct EngineContext;
class MessageParsing;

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
    Q_DISABLE_COPY_MOVE(MailForwarding)

    // Forwards message CurrentMessageId of CurrentMessageConference to the current
    // subscriber's forwarding address: posts the copy in the personal mail
    // conference, carries the attachment over, and deletes the source once the
    // copy is posted. A message already forwarded once stays where it is.
    void MailFwd();

private:
    EngineContext& m_context;
    MessageParsing& m_messageParsing;
};

} // namespace quillon
