#include "SmtpSend.h"

#include "LineEnds.h"

#include <QDateTime>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <sys/socket.h>

namespace quillon::bbs {
namespace {

using Clock = std::chrono::steady_clock;

// An encoded word holds at most 75 characters: "=?UTF-8?B?" + base64 + "?=".
constexpr qsizetype MaxEncodedBytes = 45;

bool isPrintableAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

QString withoutControls(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f ||
            (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            c = QLatin1Char(' ');
    }
    return out;
}

// The display name as a quoted string or as encoded words.
QByteArray displayName(const QString& name) {
    const QString clean = withoutControls(name).trimmed();
    if (!isPrintableAscii(clean))
        return headerText(clean);
    QByteArray quoted = "\"";
    for (const QChar c : clean) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += '\\';
        quoted += char(c.unicode());
    }
    return quoted + '"';
}

// A file name for Content-Disposition: quoted when plain ASCII, else in the
// RFC 2231 form with UTF-8 and percent escapes.
QByteArray dispositionFor(const QString& name) {
    const QString clean = withoutControls(name).trimmed();
    if (isPrintableAscii(clean) && !clean.contains(QLatin1Char('"')) &&
        !clean.contains(QLatin1Char('\\')))
        return "Content-Disposition: attachment; filename=\"" + clean.toLatin1() + '"';
    return "Content-Disposition: attachment; filename*=UTF-8''" +
           QUrl::toPercentEncoding(clean, "!#$&+-.^_`|~");
}

QByteArray domainOf(const QString& address) {
    return address.mid(address.lastIndexOf(QLatin1Char('@')) + 1).toLatin1();
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Takes a copy of each string: curl_slist_append copies.
curl_slist* append(curl_slist* list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list, line.constData());
    if (!grown) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
    }
    return grown;
}

// The server's first refusal (4xx or 5xx), the reason a mail did not go; what
// follows it (the reply to QUIT) says nothing about the mail.

int curlDebug(CURL*, curl_infotype type, char* data, size_t size, void* user);
int curlProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now);

// Where the SMTP dialogue stands, as libcurl's debug and progress callbacks
// see it: each step has its own wait for the server's reply, and who is at
// fault for a refusal depends on the step it answers.
enum class Step { Greeting, Setup, Sender, Recipient, Data, Body, EndOfData, Done };

QString stepName(Step step) {
    switch (step) {
    case Step::Greeting:
        return QStringLiteral("the greeting");
    case Step::Setup:
        return QStringLiteral("EHLO, STARTTLS or AUTH");
    case Step::Sender:
        return QStringLiteral("MAIL FROM");
    case Step::Recipient:
        return QStringLiteral("RCPT TO");
    case Step::Data:
        return QStringLiteral("DATA");
    case Step::Body:
        return QStringLiteral("the mail data");
    case Step::EndOfData:
    case Step::Done:
        break;
    }
    return QStringLiteral("the end of the mail data");
}

// RFC 5321, 4.5.3.2: how long a client waits at each step.
std::chrono::milliseconds stepLimit(Step step, std::chrono::milliseconds minute) {
    switch (step) {
    case Step::Data:
        return 2 * minute;
    case Step::Body:
        return 3 * minute;
    case Step::EndOfData:
    case Step::Done:
        return 10 * minute;
    default:
        return 5 * minute;
    }
}

struct Exchange {
    Exchange(const GatewayOptions& o, const std::atomic<bool>* c) : options(o), cancel(c) {}

    const GatewayOptions& options;
    const std::atomic<bool>* cancel;
    Step step = Step::Greeting;
    Clock::time_point since = Clock::now();
    curl_off_t uploaded = 0;
    QByteArray refusal; // the server's first 4xx or 5xx reply
    Step refusedAt = Step::Greeting;
    bool loggedIn = false;
    bool accepted = false; // the server took the mail
    bool withoutLogin = false;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::optional<Step> timedOut;
    std::optional<Clock::time_point> cancelledAt;
    bool gaveUpForStop = false;

    void enter(Step next) {
        step = next;
        since = Clock::now();
    }
    // Stopping ends the session at once until the last of the mail is sent;
    // then only the server's answer tells whether it took the mail.
    bool textHasLeft() const { return step == Step::EndOfData; }
    bool shouldGiveUpForStop();
    QString timeoutText(Step at) const;
    void hangUp() const;
    void sent(const QByteArray& line);
    void received(const QByteArray& line);
    bool shouldStop(curl_off_t total, curl_off_t now);
    SendResult result(CURLcode code, const char* errorText) const;
};

void Exchange::sent(const QByteArray& line) {
    const QByteArray upper = line.toUpper();
    if (upper.startsWith("MAIL FROM:")) {
        if (!options.user.isEmpty() && !loggedIn) {
            // The server offered no login: the mail must not go without one.
            withoutLogin = true;
            hangUp();
        }
        enter(Step::Sender);
    } else if (upper.startsWith("RCPT TO:")) {
        enter(Step::Recipient);
    } else if (upper.trimmed() == "DATA") {
        enter(Step::Data);
    } else if (upper.startsWith("EHLO") || upper.startsWith("HELO") ||
               upper.startsWith("STARTTLS") || upper.startsWith("AUTH")) {
        enter(Step::Setup);
    }
}

void Exchange::received(const QByteArray& line) {
    if (line.size() < 3)
        return;
    if (line.startsWith("235"))
        loggedIn = true;
    else if (line.startsWith("354"))
        enter(Step::Body);
    else if (line.startsWith('2') && (step == Step::Body || step == Step::EndOfData)) {
        accepted = true;
        enter(Step::Done);
    } else if ((line[0] == '4' || line[0] == '5') && refusal.isEmpty()) {
        refusal = line.trimmed();
        refusedAt = step;
    }
}

bool Exchange::shouldStop(curl_off_t total, curl_off_t now) {
    if (step == Step::Body) {
        if (now != uploaded) {
            uploaded = now;
            since = Clock::now();
        }
        // Without the mail's size, its end cannot be told from its middle.
        if (total <= 0 || now >= total)
            enter(Step::EndOfData);
    }
    if (step == Step::Done)
        return false;
    if (shouldGiveUpForStop()) {
        hangUp();
        return true;
    }
    if (Clock::now() - since > stepLimit(step, options.minute)) {
        timedOut = step;
        hangUp();
        return true;
    }
    return false;
}

// libcurl says QUIT on the way out and waits for its answer as long as for
// any other: a server that went silent would hold the session for minutes.
void Exchange::hangUp() const {
    if (socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

QString Exchange::timeoutText(Step at) const {
    const auto limit = stepLimit(at, options.minute);
    return QStringLiteral("no answer to %1 within %2 s")
        .arg(stepName(at))
        .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

bool Exchange::shouldGiveUpForStop() {
    if (!cancel || !cancel->load())
        return false;
    if (!textHasLeft())
        return true;
    if (!cancelledAt)
        cancelledAt = Clock::now();
    gaveUpForStop = Clock::now() - *cancelledAt >= options.stopGrace;
    return gaveUpForStop;
}

// Replies about the gateway's own login, TLS or sender address are its
// configuration, not the message's fault: they are retried like a server that
// is away. Only a refusal of the recipient or of the mail fails it for good.
SendResult Exchange::result(CURLcode code, const char* errorText) const {
    using Outcome = SendResult::Outcome;
    if (accepted || code == CURLE_OK)
        return {Outcome::Delivered, {}};
    const QString failure =
        timedOut ? timeoutText(*timedOut)
                 : QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    if (textHasLeft() && refusal.isEmpty()) {
        const QString why = gaveUpForStop
                                ? QStringLiteral("no answer to the end of the mail data before "
                                                 "the stop")
                                : failure;
        return {Outcome::Uncertain, why + QStringLiteral("; the server may have the mail")};
    }
    if (timedOut)
        return {Outcome::Transient, failure};
    if (withoutLogin)
        return {Outcome::Setup, QStringLiteral("the mail server offers no login (AUTH) for "
                                               "--smtp-user; the mail is not sent without one")};
    if (refusal.isEmpty()) {
        const bool setup = code == CURLE_LOGIN_DENIED || code == CURLE_USE_SSL_FAILED;
        return {setup ? Outcome::Setup : Outcome::Transient, failure};
    }
    const QString reason = QString::fromUtf8(refusal);
    if (refusal.startsWith('4'))
        return {Outcome::Transient, reason}; // "not now", whatever the step
    const bool permanent = refusal.startsWith('5');
    switch (refusedAt) {
    case Step::Recipient:
    case Step::Data:
    case Step::Body:
    case Step::EndOfData:
        return {permanent ? Outcome::Permanent : Outcome::Transient, reason};
    case Step::Sender:
        // 552: the mail is larger than the server takes.
        if (refusal.startsWith("552"))
            return {Outcome::Permanent, reason};
        break;
    default:
        break;
    }
    return {Outcome::Setup, reason};
}

int curlDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const QByteArray line(data, qsizetype(size));
    if (type == CURLINFO_HEADER_OUT)
        exchange.sent(line);
    else if (type == CURLINFO_HEADER_IN)
        exchange.received(line);
    return 0;
}

int keepSocket(void* user, curl_socket_t socket, curlsocktype) {
    static_cast<Exchange*>(user)->socket = socket;
    return CURL_SOCKOPT_OK;
}

int curlProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now) {
    return static_cast<Exchange*>(user)->shouldStop(total, now) ? 1 : 0;
}

QByteArray smtpUrl(const GatewayOptions& options) {
    const QByteArray scheme =
        options.security == GatewayOptions::Security::Tls ? "smtps://" : "smtp://";
    QByteArray host = options.host.toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    // The path is the name the gateway greets with.
    return scheme + host + ':' + QByteArray::number(options.port) + '/' + domainOf(options.from);
}

curl_slist* mailHeaders(const GatewayOptions& options, const OutgoingMail& mail) {
    curl_slist* headers = nullptr;
    headers = append(headers,
                     "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    const QByteArray name =
        mail.senderName.trimmed().isEmpty() ? QByteArray() : displayName(mail.senderName) + ' ';
    headers = append(headers, "From: " + name + '<' + options.from.toLatin1() + '>');
    headers = append(headers, "To: <" + mail.recipient.toLatin1() + '>');
    if (!mail.replyTo.isEmpty())
        headers = append(headers, "Reply-To: <" + mail.replyTo.toLatin1() + '>');
    headers = append(headers, "Subject: " + headerText(mail.subject.trimmed()));
    headers = append(headers, "Message-ID: <" + mail.messageId.toLatin1() + '>');
    return headers;
}

void addParts(curl_mime* mime, const OutgoingMail& mail) {
    const QByteArray body = common::normalizeLineEnds(mail.text).toUtf8();
    curl_mimepart* text = curl_mime_addpart(mime);
    curl_mime_data(text, body.constData(), size_t(body.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    // An encoding whose length libcurl knows beforehand, so that the end of
    // the mail can be told from its middle.
    curl_mime_encoder(text, "base64");
    if (!mail.attachment)
        return;
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_data(file, mail.attachment->constData(), size_t(mail.attachment->size()));
    curl_mime_type(file, "application/octet-stream");
    curl_mime_encoder(file, "base64");
    curl_mime_headers(file, append(nullptr, dispositionFor(mail.attachmentName)), 1);
}

} // namespace

QByteArray headerText(const QString& text) {
    const QString clean = withoutControls(text);
    if (isPrintableAscii(clean))
        return clean.toLatin1();
    // Cut between characters, never inside one's UTF-8 bytes.
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const qsizetype width = clean[i].isHighSurrogate() && i + 1 < clean.size() ? 2 : 1;
        const QByteArray bytes = clean.mid(i, width).toUtf8();
        i += width - 1;
        if (chunk.size() + bytes.size() > MaxEncodedBytes)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

SendResult sendMail(const GatewayOptions& options, const OutgoingMail& mail,
                    const std::atomic<bool>* cancel) {
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return {SendResult::Outcome::Transient, QStringLiteral("libcurl could not start")};
    CURL* c = curl.get();
    const QByteArray url = smtpUrl(options);
    const QByteArray from = '<' + options.from.toLatin1() + '>';
    const std::unique_ptr<curl_slist, CurlFree> recipients(
        append(nullptr, '<' + mail.recipient.toLatin1() + '>'));
    const std::unique_ptr<curl_slist, CurlFree> headers(mailHeaders(options, mail));
    const std::unique_ptr<curl_mime, CurlFree> mime(curl_mime_init(c));
    addParts(mime.get(), mail);
    const QByteArray user = options.user.toUtf8();
    const QByteArray password = options.password.toUtf8();
    const QByteArray caFile = options.caFile.toLocal8Bit();
    Exchange exchange(options, cancel);
    char errorText[CURL_ERROR_SIZE] = {};
    // No limit on the whole session: each step has its own (curlProgress);
    // libcurl's own wait for a reply only backs them up.
    const auto longestStep = std::chrono::duration_cast<std::chrono::seconds>(
        stepLimit(Step::EndOfData, options.minute) + options.minute);

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(options.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(longestStep.count()) + 1);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // for the debug function only
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, curlDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, curlProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, keepSocket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &exchange);
    if (options.security == GatewayOptions::Security::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    return exchange.result(curl_easy_perform(c), errorText);
}

} // namespace quillon::bbs
