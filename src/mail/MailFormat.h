#pragma once

#include "LineEnds.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

// The encoders of an outgoing message (RFC 5322 header, MIME body, SMTP data),
// as pure functions so every rule can be checked from a table.
namespace quillon::MailFormat {

// Whether `address` can go between the angle brackets of MAIL FROM / RCPT TO as
// it is: not empty, printable ASCII only, no blank, "<" or ">". Anything else
// could end the command early or smuggle in a second one.
bool isSafeEnvelopeAddress(const QString& address);

// One label of a domain name: ASCII letters, digits and hyphens, not empty,
// no hyphen at either end (no length limit here).
bool isDomainLabel(QStringView label);

// The text with CR, LF, NUL and every other control character except TAB
// replaced by a blank, so that it cannot start a header line of its own.
QString cleanHeaderText(const QString& text);

// Every bare CR, bare LF and CR LF made CR LF, as bbsd's gateway ends them.
using common::normalizeLineEnds;

// The text as UTF-8 in quoted-printable: lines end in CR LF, none is longer than
// 76 octets, and the result always ends with CR LF.
QByteArray encodeQuotedPrintable(const QString& text);

// Any line of the mail data that begins with a dot gets an extra dot, so that
// the mail data cannot end the DATA phase on its own. `data` has CR LF lines.
QByteArray dotStuff(const QByteArray& data);

// One header field, "Name: value" + CR LF, for an unstructured value: cleaned,
// folded at blanks, and as RFC 2047 encoded words when it is not plain ASCII or
// too long to fold. No line of the result is longer than 998 octets, and no
// line with encoded words longer than 76, the field name included.
QByteArray headerField(const QString& name, const QString& value);

// "From"/"To"-style mailbox: the bare address when the display name is blank,
// otherwise the name (quoted, or encoded words when not ASCII) and <address>.
// `used` is what its line holds before it ("From: "), so that lines with
// encoded words stay within 76 characters.
QByteArray mailbox(const QString& displayName, const QString& address, qsizetype used = 6);

// Whether `name` can be a header field name: printable ASCII without ":".
bool isFieldName(const QString& name);

// The additional header text, line by line: a "Name: value" line is a field,
// a line without a colon names the mailer. Names keep their first value; lines
// with an empty value or an unusable name, and a Reply-To that is not one
// address, are dropped.
struct AdditionalHeaders {
    QString mailer;
    QList<std::pair<QString, QString>> fields;
};
AdditionalHeaders parseAdditionalHeaders(const QString& text);

// "Thu, 05 Mar 2026 14:07:09 +0100", English names whatever the locale.
QByteArray rfc5322Date(const QDateTime& moment);

// Everything the message is made of.
struct MessageParts {
    QString fromName;
    QString fromAddress;
    QString toAddress;
    QString subject;
    QString body;
    QString additionalHeaders;
    QDateTime date;
    QString messageIdLocalPart;
};

// The whole message, header block and quoted-printable body, CR LF lines,
// ending with CR LF. Each fixed header appears exactly once; additional header
// lines never replace or repeat one of them.
QByteArray composeMessage(const MessageParts& parts);

// What goes on the wire after DATA: the dot-stuffed message and the final dot.
QByteArray dataTransfer(const QByteArray& message);

} // namespace quillon::MailFormat
