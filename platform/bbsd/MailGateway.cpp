#include "MailGateway.h"

#include "BbsServer.h"
#include "Bounce.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <curl/curl.h>

#include <algorithm>

namespace quillon::bbs {
namespace {

const QString HeldReason = QStringLiteral("held: rate limit");
const QString UncertainPrefix = QStringLiteral("uncertain: ");
constexpr std::chrono::milliseconds StoppingDatabaseWait{1000};

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QString keyText(int conference, int id) {
    return QStringLiteral("%1/%2").arg(conference).arg(id);
}

// The sender name given, and the login that really posted the mail when that
// is someone else: "Carol White via Bob Jones".
QString senderName(BbsStore& store, const MessageRow& message) {
    const QString claimed = message.fromName.trimmed();
    const auto poster = otherPoster(store, message);
    if (!poster)
        return claimed;
    return claimed.isEmpty() ? *poster : QStringLiteral("%1 via %2").arg(claimed, *poster);
}

// The same for every try of a message, so that a receiver that got a mail
// whose answer never came can drop the second copy. The digest tells apart a
// later message that reuses the number of a deleted one.
QString messageIdOf(const MessageRow& message, const QString& from) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& part :
         {message.created, message.fromName, message.toName, message.subject, message.text}) {
        digest.addData(part.toUtf8());
        digest.addData(QByteArrayView("\0", 1));
    }
    return QStringLiteral("bbs.%1.%2.%3@%4")
        .arg(message.conference)
        .arg(message.id)
        .arg(QString::fromLatin1(digest.result().toHex().left(16)))
        .arg(from.section(QLatin1Char('@'), -1));
}

} // namespace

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
        store->setBusyTimeout(m_options.databaseWait);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("mail gateway: cannot open the BBS: %1")
                    .arg(QString::fromUtf8(e.what())));
        return;
    }
    logLine(QStringLiteral("mail gateway: delivering through %1:%2")
                .arg(m_options.host)
                .arg(m_options.port));
    loadAcceptedFromFile();
    for (;;) {
        Clock::time_point next = Clock::now() + m_options.poll;
        try {
            writeAccepted(*store);
            writeAttempts(*store);
            next = std::min(next, deliverDue(*store));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("mail gateway: %1").arg(QString::fromUtf8(e.what())));
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, next, [this] { return m_woken || m_stopping; });
        if (m_stopping)
            break;
        m_woken = false;
    }
    shortenDatabaseWaits(*store);
    writeAccepted(*store);
    saveAcceptedToFile();
}

// A stop ends within 15 seconds: the few writes it still makes (what the
// server answered, the uncertain state) wait less for a busy database. What
// cannot be written then is kept in gateway-delivered.txt or stays pending.
void MailGateway::shortenDatabaseWaits(BbsStore& store) const {
    store.setBusyTimeout(std::min(m_options.databaseWait, StoppingDatabaseWait));
}

MailGateway::Clock::time_point MailGateway::deliverDue(BbsStore& store) {
    Clock::time_point next = Clock::time_point::max();
    m_writtenThisPass.clear();
    const QList<Delivery> pending = store.pendingDeliveries();
    // Messages deleted meanwhile take their retry counts with them.
    std::map<Key, Retry> kept;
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
        const Key key{d.conference, d.id};
        // The server took it: its state is still to be written, or was written
        // after the list was read (by the delivery of another message).
        if (m_accepted.contains(key) || m_writtenThisPass.contains(key))
            continue;
        const auto retry = m_retries.find(key);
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
        if (const auto until = heldUntil(store, *message, d)) {
            if (d.reason != HeldReason)
                hold(store, *message, d);
            next = std::min(next, *until);
            continue;
        }
        deliver(store, *message, d, next);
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

// The system login is not capped. A user login tries at most maxPerHour mails
// of its own and maxForwardedPerHour forwarded copies in any hour, each cap
// alone, so mail sent to a user cannot hold the user's own. Every first try
// counts, refused or not; a retry of a counted message is not held again.
int MailGateway::capOf(const Delivery& delivery) const {
    return delivery.forwardedCopy ? m_options.maxForwardedPerHour : m_options.maxPerHour;
}

std::optional<MailGateway::Clock::time_point>
MailGateway::heldUntil(BbsStore& store, const MessageRow& message, const Delivery& delivery) {
    const int cap = capOf(delivery);
    const Key key{message.conference, message.id};
    if (cap <= 0 || !message.posterId || delivery.counted || m_unwrittenAttempts.contains(key))
        return std::nullopt;
    const qint64 hour = m_options.hour.count();
    const qint64 now = nowMs();
    QList<qint64> tried =
        store.attemptsSince(*message.posterId, delivery.forwardedCopy, now - hour);
    for (const auto& [other, attempt] : m_unwrittenAttempts) {
        if (attempt.posterId == *message.posterId &&
            attempt.forwardedCopy == delivery.forwardedCopy && attempt.atMs >= now - hour)
            tried.append(attempt.atMs);
    }
    if (tried.size() < cap)
        return std::nullopt;
    std::sort(tried.begin(), tried.end());
    const qint64 freeAt = tried[tried.size() - cap] + hour;
    return Clock::now() + std::chrono::milliseconds(std::max<qint64>(freeAt - now, 1));
}

void MailGateway::hold(BbsStore& store, const MessageRow& message, const Delivery& delivery) {
    store.setDelivery(message.conference, message.id, DeliveryState::Pending, HeldReason);
    logLine(QStringLiteral("mail gateway: message %1 waits: its poster tried %2 internet %3 "
                           "in the last hour")
                .arg(keyText(message.conference, message.id))
                .arg(capOf(delivery))
                .arg(delivery.forwardedCopy ? QStringLiteral("forwarded copies")
                                            : QStringLiteral("mails")));
}

void MailGateway::countAttempt(BbsStore& store, const MessageRow& message, const Delivery& delivery,
                               qint64 atMs) {
    if (!message.posterId || delivery.counted)
        return;
    m_unwrittenAttempts.try_emplace({message.conference, message.id},
                                    Attempt{*message.posterId, delivery.forwardedCopy, atMs});
    writeAttempts(store);
}

void MailGateway::writeAttempts(BbsStore& store) {
    for (auto it = m_unwrittenAttempts.begin(); it != m_unwrittenAttempts.end();) {
        const auto& [key, attempt] = *it;
        try {
            store.recordAttempt(key.first, key.second, attempt.posterId, attempt.forwardedCopy,
                                attempt.atMs);
            it = m_unwrittenAttempts.erase(it);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("mail gateway: the try of message %1 cannot be counted yet "
                                   "(%2); it counts all the same")
                        .arg(keyText(key.first, key.second), QString::fromUtf8(e.what())));
            return;
        }
    }
}

OutgoingMail MailGateway::mailOf(BbsStore& store, const MessageRow& message) const {
    OutgoingMail mail;
    mail.senderName = senderName(store, message);
    // A plain mailbox as the sender name is offered for replies, never as the sender.
    if (isMailAddress(message.fromName.trimmed()))
        mail.replyTo = message.fromName.trimmed();
    mail.recipient = message.toName.trimmed();
    mail.subject = message.subject;
    mail.text = message.text;
    if (message.hasAttachment) {
        mail.attachmentName = message.attachmentName.trimmed();
        if (mail.attachmentName.isEmpty())
            mail.attachmentName = QStringLiteral("attachment");
        mail.attachment = store.attachment(message.conference, message.id);
    }
    mail.messageId = messageIdOf(message, m_options.from);
    return mail;
}

void MailGateway::deliver(BbsStore& store, const MessageRow& message, const Delivery& delivery,
                          Clock::time_point& next) {
    const OutgoingMail mail = mailOf(store, message);
    const QString what = QStringLiteral("mail gateway: message %1 to %2")
                             .arg(keyText(message.conference, message.id), mail.recipient);
    const qint64 triedMs = nowMs();
    const SendResult result = sendMail(m_options, mail, &m_cancel);
    if (m_cancel)
        shortenDatabaseWaits(store);
    const Key key{message.conference, message.id};
    const bool stoppedBeforeItWent =
        m_cancel && (result.outcome == SendResult::Outcome::Transient ||
                     result.outcome == SendResult::Outcome::Setup);
    if (stoppedBeforeItWent)
        return; // tried again at the next start
    switch (result.outcome) {
    case SendResult::Outcome::Delivered:
        m_retries.erase(key);
        m_accepted[key] = {nowMs(), message.posterId};
        // On disk first: a kill while the database is busy must not send it
        // again. Logged once stored, so that whoever reads the log finds the
        // state it reports.
        saveAcceptedToFile();
        writeAccepted(store);
        logLine(what + QStringLiteral(": delivered"));
        break;
    case SendResult::Outcome::Permanent:
        m_retries.erase(key);
        fail(store, message, result.reason, what);
        break;
    case SendResult::Outcome::Transient:
    case SendResult::Outcome::Setup:
        retryLater(store, message, result, what, next);
        break;
    case SendResult::Outcome::Uncertain:
        keepUncertain(store, message, result, what, next);
        break;
    }
    // Counted after the outcome is kept: a busy database must not delay the
    // record of a mail the server took.
    countAttempt(store, message, delivery, triedMs);
}

void MailGateway::retryLater(BbsStore& store, const MessageRow& message, const SendResult& result,
                             const QString& what, Clock::time_point& next) {
    Retry& retry = m_retries[{message.conference, message.id}];
    ++retry.attempts;
    const auto delay = backOff(retry.attempts);
    retry.due = Clock::now() + delay;
    next = std::min(next, retry.due);
    // Stored before anything is logged: whoever reads the log finds the state.
    store.setDelivery(message.conference, message.id, DeliveryState::Pending, result.reason);
    if (result.outcome == SendResult::Outcome::Setup &&
        m_setupFaultsLogged.insert(result.reason).second)
        logLine(QStringLiteral("mail gateway: ATTENTION: the mail server refuses the gateway "
                               "itself (%1); check --smtp-from, --smtp-user and the TLS "
                               "options. Internet mail waits until it is fixed.")
                    .arg(result.reason));
    logLine(what +
            QStringLiteral(": %1; trying again in %2 ms").arg(result.reason).arg(delay.count()));
}

// The server may hold the mail already: it goes once more, with the same
// Message-ID (mailOf), at the next pass or the next start.
void MailGateway::keepUncertain(BbsStore& store, const MessageRow& message,
                                const SendResult& result, const QString& what,
                                Clock::time_point& next) {
    const SendResult uncertain{result.outcome, UncertainPrefix + result.reason};
    if (!m_cancel) {
        retryLater(store, message, uncertain, what, next);
        return;
    }
    store.setDelivery(message.conference, message.id, DeliveryState::Pending, uncertain.reason);
    logLine(what + QStringLiteral(": %1; sent once more at the next start").arg(uncertain.reason));
}

void MailGateway::fail(BbsStore& store, const MessageRow& message, const QString& reason,
                       const QString& what) {
    const auto bounce = bounceFor(store, message, reason);
    store.failDelivery(message.conference, message.id, reason, bounce);
    logLine(what + QStringLiteral(": failed: ") + reason);
    if (bounce)
        logLine(QStringLiteral("mail gateway: message %1 returned to %2")
                    .arg(keyText(message.conference, message.id), bounce->toName));
}

std::chrono::milliseconds MailGateway::backOff(int attempts) const {
    auto delay = m_options.firstRetry;
    for (int i = 1; i < attempts && delay < m_options.longestRetry; ++i)
        delay *= 2;
    return std::min(delay, m_options.longestRetry);
}

void MailGateway::writeAccepted(BbsStore& store) {
    for (auto it = m_accepted.begin(); it != m_accepted.end();) {
        const auto& [key, accepted] = *it;
        try {
            store.setDelivered(key.first, key.second, accepted.atMs);
            m_writtenThisPass.insert(key);
            it = m_accepted.erase(it);
        } catch (const std::exception& e) {
            // The rest would wait on the same database: tried again next time.
            logLine(QStringLiteral("mail gateway: message %1 was delivered, but that cannot be "
                                   "written yet (%2); it is not sent again")
                        .arg(keyText(key.first, key.second), QString::fromUtf8(e.what())));
            return;
        }
    }
    if (m_accepted.empty() && QFile::exists(acceptedFile()))
        QFile::remove(acceptedFile());
}

QString MailGateway::acceptedFile() const {
    return QDir(m_dataDir).filePath(QStringLiteral("gateway-delivered.txt"));
}

// One line each: conference, id, when taken (ms), poster id or -1.
void MailGateway::saveAcceptedToFile() {
    if (m_accepted.empty())
        return;
    QSaveFile file(acceptedFile());
    if (file.open(QIODevice::WriteOnly)) {
        for (const auto& [key, accepted] : m_accepted)
            file.write(QStringLiteral("%1 %2 %3 %4\n")
                           .arg(key.first)
                           .arg(key.second)
                           .arg(accepted.atMs)
                           .arg(accepted.posterId.value_or(-1))
                           .toLatin1());
        if (file.commit())
            return;
    }
    logLine(QStringLiteral("mail gateway: ATTENTION: %1 delivered message(s) could not be "
                           "recorded; they may be sent again at the next start")
                .arg(m_accepted.size()));
}

void MailGateway::loadAcceptedFromFile() {
    QFile file(acceptedFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().trimmed().split(' ');
        if (f.size() != 4)
            continue;
        Accepted accepted{f[2].toLongLong(), std::nullopt};
        if (const int poster = f[3].toInt(); poster >= 0)
            accepted.posterId = poster;
        m_accepted[{f[0].toInt(), f[1].toInt()}] = accepted;
    }
}

} // namespace quillon::bbs
