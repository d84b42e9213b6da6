#include "MailGateway.h"

#include "BbsServer.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace quillon::bbs {
namespace {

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

QByteArray crlfUtf8(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            out += QLatin1String("\r\n");
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out.toUtf8();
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
int keepRefusal(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& refusal = *static_cast<QByteArray*>(user);
    if (type == CURLINFO_HEADER_IN && refusal.isEmpty() && size > 3 &&
        (data[0] == '4' || data[0] == '5'))
        refusal = QByteArray(data, qsizetype(size)).trimmed();
    return 0;
}

int stopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// Replies about the gateway's own login or TLS are its configuration, not the
// message's fault: they are retried like a server that is away.
bool isPermanent(CURLcode result, long code) {
    if (result == CURLE_LOGIN_DENIED || result == CURLE_USE_SSL_FAILED)
        return false;
    if (code == 530 || code == 534 || code == 535 || code == 538)
        return false;
    return code >= 500 && code <= 599;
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
    // The BBS takes the sender name as given; only a plain mailbox in it is
    // offered for replies, never as the sender.
    if (isMailAddress(mail.senderName.trimmed()))
        headers = append(headers, "Reply-To: <" + mail.senderName.trimmed().toLatin1() + '>');
    headers = append(headers, "Subject: " + headerText(mail.subject.trimmed()));
    headers = append(headers, "Message-ID: <" + mail.messageId.toLatin1() + '>');
    return headers;
}

void addParts(curl_mime* mime, const OutgoingMail& mail) {
    const QByteArray body = crlfUtf8(mail.text);
    curl_mimepart* text = curl_mime_addpart(mime);
    curl_mime_data(text, body.constData(), size_t(body.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    if (!mail.attachment)
        return;
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_data(file, mail.attachment->constData(), size_t(mail.attachment->size()));
    curl_mime_type(file, "application/octet-stream");
    curl_mime_encoder(file, "base64");
    curl_mime_headers(file, append(nullptr, dispositionFor(mail.attachmentName)), 1);
}

[[noreturn]] void refuse(const QString& why) {
    throw std::invalid_argument(why.toStdString());
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; a bare IPv6 address has no port.
void parseServer(const QString& text, GatewayOptions& options) {
    QString host = text.trimmed();
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            refuse(QStringLiteral("--smtp %1: no closing ]").arg(text));
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            refuse(QStringLiteral("--smtp %1: cannot read it").arg(text));
        port = rest.mid(1);
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')) ||
        host.contains(QLatin1Char(' ')))
        refuse(QStringLiteral("--smtp %1: no host name").arg(text));
    options.host = host;
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            refuse(QStringLiteral("--smtp %1: the port is a number from 1 to 65535").arg(text));
        options.port = quint16(value);
    }
}

// The first line of a file only its owner should read; never the command line,
// where every user of the machine sees it.
QString readPasswordFile(const QString& path) {
    constexpr qint64 MaxBytes = 4096;
    const QFileInfo info(path);
    if (!info.isFile())
        refuse(QStringLiteral("--smtp-password-file %1: not a file").arg(path));
    if (info.size() > MaxBytes)
        refuse(QStringLiteral("--smtp-password-file %1: longer than %2 bytes")
                   .arg(path)
                   .arg(MaxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("--smtp-password-file %1: %2").arg(path, file.errorString()));
    struct stat status {};
    if (::fstat(file.handle(), &status) == 0 && (status.st_mode & 077) != 0)
        logLine(QStringLiteral("warning: %1 is readable by others; chmod 600 it").arg(path));
    QByteArray line = file.read(MaxBytes);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        refuse(QStringLiteral("--smtp-password-file %1: empty").arg(path));
    return QString::fromUtf8(line);
}

QString defaultFrom() {
    QString host = QSysInfo::machineHostName().toLower();
    if (!isMailAddress(QStringLiteral("bbs@") + host))
        host += QStringLiteral(".localdomain");
    if (!isMailAddress(QStringLiteral("bbs@") + host))
        host = QStringLiteral("localhost.localdomain");
    return QStringLiteral("bbs@") + host;
}

} // namespace

void addGatewayOptions(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("smtp"),
                      QStringLiteral("Deliver internet mail through this mail server (port 25, "
                                     "465 with --smtp-tls)."),
                      QStringLiteral("HOST[:PORT]")});
    parser.addOption({QStringLiteral("smtp-starttls"),
                      QStringLiteral("Require STARTTLS before anything else is sent.")});
    parser.addOption(
        {QStringLiteral("smtp-tls"), QStringLiteral("Speak TLS from the start (SMTPS).")});
    parser.addOption({QStringLiteral("smtp-user"),
                      QStringLiteral("Log in to the mail server as USER."),
                      QStringLiteral("USER")});
    parser.addOption({QStringLiteral("smtp-password-file"),
                      QStringLiteral("The password for --smtp-user: the file's first line."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("smtp-from"),
                      QStringLiteral("Sender address of internet mail (default bbs@ and the "
                                     "host name); BBS sender names become its display name."),
                      QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("smtp-ca-file"),
                      QStringLiteral("Trust the certificate authorities in FILE instead of the "
                                     "system's."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("smtp-retry-ms"),
                      QStringLiteral("First wait before a failed delivery is tried again "
                                     "(default 5000; it doubles up to 10 minutes)."),
                      QStringLiteral("MS")});
}

std::optional<GatewayOptions> gatewayOptionsFrom(const QCommandLineParser& parser) {
    const QStringList needSmtp{
        QStringLiteral("smtp-starttls"), QStringLiteral("smtp-tls"),
        QStringLiteral("smtp-user"),     QStringLiteral("smtp-password-file"),
        QStringLiteral("smtp-from"),     QStringLiteral("smtp-ca-file"),
        QStringLiteral("smtp-retry-ms")};
    if (!parser.isSet(QStringLiteral("smtp"))) {
        for (const QString& name : needSmtp) {
            if (parser.isSet(name))
                refuse(QStringLiteral("--%1 needs --smtp").arg(name));
        }
        return std::nullopt;
    }
    GatewayOptions options;
    const bool startTls = parser.isSet(QStringLiteral("smtp-starttls"));
    const bool tls = parser.isSet(QStringLiteral("smtp-tls"));
    if (startTls && tls)
        refuse(QStringLiteral("give one of --smtp-starttls and --smtp-tls"));
    options.security = tls        ? GatewayOptions::Security::Tls
                       : startTls ? GatewayOptions::Security::StartTls
                                  : GatewayOptions::Security::None;
    if (tls)
        options.port = 465;
    parseServer(parser.value(QStringLiteral("smtp")), options);

    const bool user = parser.isSet(QStringLiteral("smtp-user"));
    if (user != parser.isSet(QStringLiteral("smtp-password-file")))
        refuse(QStringLiteral("--smtp-user and --smtp-password-file go together"));
    if (user) {
        options.user = parser.value(QStringLiteral("smtp-user"));
        if (options.user.isEmpty())
            refuse(QStringLiteral("--smtp-user must not be empty"));
        options.password = readPasswordFile(parser.value(QStringLiteral("smtp-password-file")));
    }
    options.from = parser.isSet(QStringLiteral("smtp-from"))
                       ? parser.value(QStringLiteral("smtp-from")).trimmed()
                       : defaultFrom();
    if (!isMailAddress(options.from))
        refuse(QStringLiteral("--smtp-from %1: not a plain mail address").arg(options.from));
    if (parser.isSet(QStringLiteral("smtp-ca-file"))) {
        options.caFile = parser.value(QStringLiteral("smtp-ca-file"));
        if (!QFileInfo(options.caFile).isFile())
            refuse(QStringLiteral("--smtp-ca-file %1: not a file").arg(options.caFile));
    }
    if (parser.isSet(QStringLiteral("smtp-retry-ms"))) {
        bool ok = false;
        const int ms = parser.value(QStringLiteral("smtp-retry-ms")).toInt(&ok);
        if (!ok || ms <= 0)
            refuse(QStringLiteral("--smtp-retry-ms is a positive whole number"));
        options.firstRetry = std::chrono::milliseconds(ms);
        // A shorter first wait also looks for new mail more often.
        options.poll = std::min(options.poll, options.firstRetry);
    }
    return options;
}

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
    QByteArray refusal;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(options.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(options.transferTimeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // for the debug function only
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, keepRefusal);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &refusal);
    if (cancel) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopWhenCancelled);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
    }
    if (options.security == GatewayOptions::Security::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK)
        return {SendResult::Outcome::Delivered, {}};
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (!refusal.isEmpty())
        code = refusal.left(3).toLong();
    QString reason = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
    if (!refusal.isEmpty())
        reason = QString::fromUtf8(refusal);
    return {isPermanent(result, code) ? SendResult::Outcome::Permanent
                                      : SendResult::Outcome::Transient,
            reason};
}

MailGateway::MailGateway(QString dataDir, GatewayOptions options)
    : m_dataDir(std::move(dataDir)), m_options(std::move(options)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

MailGateway::~MailGateway() {
    stop();
    curl_global_cleanup();
}

void MailGateway::start() {
    if (m_thread.joinable())
        return;
    OutboundEvents::instance().setListener([this] { wake(); });
    m_thread = std::thread([this] { run(); });
}

void MailGateway::stop() {
    OutboundEvents::instance().setListener({});
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cancel = true;
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void MailGateway::wake() {
    {
        const std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

void MailGateway::run() {
    std::unique_ptr<BbsStore> store;
    try {
        store = std::make_unique<BbsStore>(m_dataDir);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("mail gateway: cannot open the BBS: %1")
                    .arg(QString::fromUtf8(e.what())));
        return;
    }
    logLine(QStringLiteral("mail gateway: delivering through %1:%2")
                .arg(m_options.host)
                .arg(m_options.port));
    for (;;) {
        Clock::time_point next = Clock::now() + m_options.poll;
        try {
            next = std::min(next, deliverDue(*store));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("mail gateway: %1").arg(QString::fromUtf8(e.what())));
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, next, [this] { return m_woken || m_stopping; });
        if (m_stopping)
            return;
        m_woken = false;
    }
}

MailGateway::Clock::time_point MailGateway::deliverDue(BbsStore& store) {
    Clock::time_point next = Clock::time_point::max();
    const QList<Delivery> pending = store.pendingDeliveries();
    // Messages deleted meanwhile take their retry counts with them.
    std::map<std::pair<int, int>, Retry> kept;
    for (const Delivery& d : pending) {
        if (const auto it = m_retries.find({d.conference, d.id}); it != m_retries.end())
            kept.insert(*it);
    }
    m_retries.swap(kept);

    for (const Delivery& d : pending) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
        }
        const auto retry = m_retries.find({d.conference, d.id});
        if (retry != m_retries.end() && retry->second.due > Clock::now()) {
            next = std::min(next, retry->second.due);
            continue;
        }
        const auto message = store.message(d.conference, d.id);
        if (!message)
            continue;
        if (!isReady(*message)) {
            // Looked at again when the writer closes it, or when the wait is over.
            next = std::min(next, Clock::now() + m_options.poll);
            continue;
        }
        deliver(store, *message, next);
    }
    return next;
}

bool MailGateway::isReady(const MessageRow& message) const {
    if (OutboundEvents::instance().isAttachmentOpen(message.conference, message.id))
        return false;
    if (message.attachmentName.trimmed().isEmpty() || message.hasAttachment)
        return true;
    // The header names a file that is not there (yet): the poster copies it
    // right after posting; past the wait the mail goes without it.
    const QDateTime posted = QDateTime::fromString(message.created, Qt::ISODate);
    return !posted.isValid() ||
           posted.msecsTo(QDateTime::currentDateTime()) >= m_options.attachmentWait.count();
}

std::chrono::milliseconds MailGateway::backOff(int attempts) const {
    auto delay = m_options.firstRetry;
    for (int i = 1; i < attempts && delay < m_options.longestRetry; ++i)
        delay *= 2;
    return std::min(delay, m_options.longestRetry);
}

void MailGateway::deliver(BbsStore& store, const MessageRow& message, Clock::time_point& next) {
    OutgoingMail mail;
    mail.senderName = message.fromName;
    mail.recipient = message.toName.trimmed();
    mail.subject = message.subject;
    mail.text = message.text;
    if (message.hasAttachment) {
        mail.attachmentName = message.attachmentName.trimmed();
        if (mail.attachmentName.isEmpty())
            mail.attachmentName = QStringLiteral("attachment");
        mail.attachment = store.attachment(message.conference, message.id);
    }
    mail.messageId = QStringLiteral("bbs.%1.%2.%3@%4")
                         .arg(message.conference)
                         .arg(message.id)
                         .arg(QDateTime::currentMSecsSinceEpoch())
                         .arg(QString::fromLatin1(domainOf(m_options.from)));

    const QString what = QStringLiteral("mail gateway: message %1/%2 to %3")
                             .arg(message.conference)
                             .arg(message.id)
                             .arg(mail.recipient);
    const SendResult result = sendMail(m_options, mail, &m_cancel);
    if (m_cancel)
        return; // stopped mid-way: still pending, tried again at the next start
    const std::pair key{message.conference, message.id};
    switch (result.outcome) {
    case SendResult::Outcome::Delivered:
        m_retries.erase(key);
        store.setDelivery(message.conference, message.id, DeliveryState::Delivered, {});
        logLine(what + QStringLiteral(": delivered"));
        break;
    case SendResult::Outcome::Permanent:
        m_retries.erase(key);
        store.setDelivery(message.conference, message.id, DeliveryState::Failed, result.reason);
        logLine(what + QStringLiteral(": failed: ") + result.reason);
        break;
    case SendResult::Outcome::Transient: {
        Retry& retry = m_retries[key];
        ++retry.attempts;
        const auto delay = backOff(retry.attempts);
        retry.due = Clock::now() + delay;
        next = std::min(next, retry.due);
        store.setDelivery(message.conference, message.id, DeliveryState::Pending, result.reason);
        logLine(
            what +
            QStringLiteral(": %1; trying again in %2 ms").arg(result.reason).arg(delay.count()));
        break;
    }
    }
}

} // namespace quillon::bbs
