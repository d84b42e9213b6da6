/*
 * Turns the raw bytes of a mail into a Notice that tells a failure, a delay or an automatic reply
 * from other mail. `read` parses the message once and tries its sources from the most exact down:
 * the delivery-status part of a report, then the wording of a daemon's mail, then the marks of an
 * auto-reply. The helpers work on GMime objects borrowed from that one parsed message, so they are
 * valid only while `read` holds it. Text from the mail's subject, recipient and diagnostic passes
 * through `cleaned` before it is kept.
 */
#include "BounceNotice.h"

#include "MailFormat.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace quillon::BounceNotice {
namespace {

// Texts kept from a bounce are cut here: enough for any server's reason.
constexpr qsizetype MaxText = 400;

// GMime must be initialised before its first use; the once flag keeps this to a single call even
// when several threads read mail.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Drops one reference, so `Owned` may hold only objects whose reference belongs to the caller.
// Pointers that `findPart` or the header list return are borrowed and must stay raw.
struct Unref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using Owned = std::unique_ptr<T, Unref>;

// Whitespace is collapsed before the cut, so runs of blanks do not use up the limit.
QString cleaned(const QString& text) {
    return MailFormat::cleanHeaderText(text).simplified().left(MaxText);
}

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// Null when GMime can make no message of the bytes; callers test for it.
Owned<GMimeMessage> parse(const QByteArray& bytes) {
    Owned<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return Owned<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Every value of the header `name`, in order.
QStringList headerValues(GMimeObject* object, const char* name) {
    QStringList values;
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    // The list is walked by index because a header such as Delivered-To may occur several times,
    // and a lookup by name would give just one. Names compare without regard to case.
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
            values.append(fromUtf8(g_mime_header_get_value(header)).trimmed());
    }
    return values;
}

// The first value, or an empty string when there is none: a missing header and an empty one look
// the same to callers.
QString header(GMimeObject* object, const char* name) {
    return headerValues(object, name).value(0);
}

// The bare addresses in an address header, without display names. Named groups are skipped, not
// opened, and a value that does not parse gives an empty list.
QStringList mailboxes(const QString& value) {
    QStringList out;
    Owned<InternetAddressList> list(
        internet_address_list_parse(nullptr, value.toUtf8().constData()));
    const int count = list ? internet_address_list_length(list.get()) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list.get(), i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            out.append(
                fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    }
    return out;
}

// Delivery headers come before To, so the address the mail really arrived at is listed ahead of
// the one its sender wrote. Duplicates stay: an address in both Delivered-To and To appears twice.
QStringList deliveredTo(GMimeObject* message) {
    QStringList out;
    for (const char* name : {"Delivered-To", "X-Original-To", "Envelope-To", "To"}) {
        for (const QString& value : headerValues(message, name))
            out += mailboxes(value);
    }
    return out;
}

// The content of a part with its transfer encoding undone, or the whole text of an embedded
// message; empty for other objects. The bytes are copied out because the stream's array goes away
// with `out`.
QByteArray bytesOf(GMimeObject* object) {
    Owned<GMimeStream> out(g_mime_stream_mem_new());
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content)
            g_mime_data_wrapper_write_to_stream(content, out.get());
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    }
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
}

bool isType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

// Depth-first search that returns the first match, starting with the object itself. It opens
// multiparts only, so the original mail enclosed in a bounce is not searched, and the depth limit
// bounds the recursion on deeply nested input.
GMimeObject* findPart(GMimeObject* object, const char* type, const char* subtype, int depth = 0) {
    if (!object || depth > 8)
        return nullptr;
    if (isType(object, type, subtype))
        return object;
    if (!GMIME_IS_MULTIPART(object))
        return nullptr;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        if (GMimeObject* found =
                findPart(g_mime_multipart_get_part(multipart, i), type, subtype, depth + 1))
            return found;
    }
    return nullptr;
}

// "rfc822; user@example.org" -> "user@example.org".
QString afterType(const QString& value) {
    const qsizetype semicolon = value.indexOf(QLatin1Char(';'));
    return cleaned(semicolon < 0 ? value : value.mid(semicolon + 1));
}

// Picks the bare code out of surrounding words: "5.1.1 (unknown user)" gives "5.1.1". Without a
// code the result is empty.
QString statusIn(const QString& text) {
    static const QRegularExpression status(QStringLiteral("\\b([245]\\.\\d{1,3}\\.\\d{1,3})\\b"));
    return status.match(text).captured(1);
}

// The field groups of a message/delivery-status body (RFC 3464 2.1), each
// read as a header block by GMime: folding and encodings as mail has them.
Notice fromDeliveryStatus(const QByteArray& body) {
    Notice notice;
    QByteArray text = body;
    // With line ends made uniform, a blank line is always "\n\n", which is what the split below
    // looks for.
    text.replace("\r\n", "\n");
    const QList<QByteArray> groups = [&text] {
        QList<QByteArray> out;
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype end = text.indexOf("\n\n", start);
            if (end < 0)
                end = text.size();
            out.append(text.mid(start, end - start).trimmed());
            start = end + 2;
        }
        return out;
    }();
    for (const QByteArray& group : groups) {
        if (group.isEmpty())
            continue;
        // Trimming took away the blank line that ends a header block, so it is put back for the
        // parser. The leading group about the message as a whole normally has no Action and is
        // passed over below.
        Owned<GMimeMessage> fields = parse(group + "\n\n");
        if (!fields)
            continue;
        GMimeObject* object = GMIME_OBJECT(fields.get());
        const QString action = header(object, "Action").toLower();
        const bool failed = action.startsWith(QLatin1String("failed"));
        const bool delayed = action.startsWith(QLatin1String("delayed"));
        if (!failed && !delayed)
            continue;
        // A failure outweighs a delay of another recipient of the same mail.
        if (notice.kind == Kind::Failure && delayed)
            continue;
        notice.kind = failed ? Kind::Failure : Kind::Delay;
        notice.finalRecipient = afterType(header(object, "Final-Recipient"));
        notice.status = statusIn(header(object, "Status"));
        notice.diagnostic = afterType(header(object, "Diagnostic-Code"));
        // The first failure ends the search, while a delay can still be replaced by a later group.
        // With a delayed, b failed and c failed, the notice names b.
        if (failed)
            break;
    }
    return notice;
}

// An empty return path marks mail that must not be answered, as bounces are; the usual daemon
// names in From serve when that header was not kept.
bool isDaemon(GMimeObject* message) {
    const QString returnPath = header(message, "Return-Path").remove(QLatin1Char(' '));
    if (returnPath == QLatin1String("<>"))
        return true;
    for (const QString& from : mailboxes(header(message, "From"))) {
        const QString local = from.section(QLatin1Char('@'), 0, 0).toLower();
        if (local == QLatin1String("mailer-daemon") || local == QLatin1String("postmaster"))
            return true;
    }
    return false;
}

QString plainBody(GMimeMessage* message) {
    GMimeObject* body = findPart(g_mime_message_get_mime_part(message), "text", "plain");
    if (!body || !GMIME_IS_TEXT_PART(body))
        return {};
    // GMime hands over a newly allocated string, which is freed once copied.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(body));
    const QString out = fromUtf8(text);
    g_free(text);
    return out;
}

// A bounce in words (qmail, Exim, Exchange and friends): the status, the line
// that holds it and the first address that is named as the failed one.
Notice fromPlainWords(GMimeMessage* message, Kind kind) {
    Notice notice;
    notice.kind = kind;
    // Only the start of the body is searched, which bounds the work of the patterns on a huge
    // mail.
    const QString body = plainBody(message).left(64 * 1024);
    static const QRegularExpression reply(
        QStringLiteral("^.*\\b(?:[245]\\.\\d{1,3}\\.\\d{1,3}|[45]\\d\\d[ -]).*$"),
        QRegularExpression::MultilineOption);
    // "550 5.1.1 User unknown" gives the status "5.1.1" and the whole line as diagnostic; "550
    // User unknown" still gives the diagnostic, but an empty status.
    const QString line = reply.match(body).captured(0);
    notice.status = statusIn(line);
    notice.diagnostic = cleaned(line);
    static const QRegularExpression named(
        QStringLiteral("<([^\\s<>@]+@[^\\s<>@]+)>|^\\s*([^\\s<>@:]+@[^\\s<>@:]+):?\\s*$"),
        QRegularExpression::MultilineOption);
    // An address counts in angle brackets (first group) or alone on its line, with or without a
    // colon (second group); whichever comes first in the body is taken.
    const QRegularExpressionMatch address = named.match(body);
    notice.finalRecipient =
        cleaned(address.captured(1).isEmpty() ? address.captured(2) : address.captured(1));
    return notice;
}

Kind kindOfSubject(const QString& subject) {
    static const QRegularExpression delay(
        QStringLiteral("delay|still (being )?tr|warning: could not send|not (yet )?been delivered"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression failure(
        QStringLiteral("undeliver|delivery (status notification|failure|failed|has failed)|"
                       "failure notice|returned mail|mail delivery failed|"
                       "could not be delivered|delivery problem"),
        QRegularExpression::CaseInsensitiveOption);
    // Delay is tested first because "Delivery Status Notification (Delay)" matches both patterns
    // and would otherwise count as a failure.
    if (delay.match(subject).hasMatch())
        return Kind::Delay;
    return failure.match(subject).hasMatch() ? Kind::Failure : Kind::Other;
}

bool isAutoReply(GMimeObject* message, const QString& subject) {
    const QString submitted = header(message, "Auto-Submitted").toLower();
    // "no" is the value for mail written by a person; any other value means a program sent it.
    if (!submitted.isEmpty() && !submitted.startsWith(QLatin1String("no")))
        return true;
    if (!header(message, "X-Autoreply").isEmpty() || !header(message, "X-Autorespond").isEmpty())
        return true;
    if (header(message, "Precedence").compare(QLatin1String("auto_reply"), Qt::CaseInsensitive) ==
        0)
        return true;
    // Anchored at the start, so "Re: Out of office" is not taken for an automatic reply.
    static const QRegularExpression words(
        QStringLiteral("^(auto:|automatic reply|auto-?reply|out of (the )?office)"),
        QRegularExpression::CaseInsensitiveOption);
    return words.match(subject).hasMatch();
}

} // namespace

// "5.1.1" is hard, "4.2.2" is not, and neither is an empty status.
bool isHard(const QString& status) {
    return status.startsWith(QLatin1Char('5'));
}

Notice read(const QByteArray& message) {
    initialiseOnce();
    Notice notice;
    const Owned<GMimeMessage> parsed = parse(message);
    if (!parsed)
        return notice;
    GMimeObject* object = GMIME_OBJECT(parsed.get());
    const QString subject = cleaned(fromUtf8(g_mime_message_get_subject(parsed.get())));
    GMimeObject* body = g_mime_message_get_mime_part(parsed.get());
    GMimeObject* status = nullptr;
    if (body && isType(body, "multipart", "report"))
        status = findPart(body, "message", "delivery-status");
    if (!status && body && isType(body, "multipart", "report"))
        status = findPart(body, "message", "global-delivery-status");
    // A status part decides alone: if it holds no failed or delayed recipient, the wording is not
    // tried. Daemon mail is tested before auto-replies because bounces often carry Auto-Submitted
    // too.
    if (status) {
        notice = fromDeliveryStatus(bytesOf(status));
    } else if (isDaemon(object) && kindOfSubject(subject) != Kind::Other) {
        notice = fromPlainWords(parsed.get(), kindOfSubject(subject));
    } else if (isAutoReply(object, subject)) {
        notice.kind = Kind::AutoReply;
    }
    // Set last, since the branches above may replace the whole notice.
    notice.deliveredTo = deliveredTo(object);
    notice.subject = subject;
    return notice;
}

} // namespace quillon::BounceNotice
