/*
 * Follows each outgoing mail past the moment the relay takes it. On the way out, returnPathFor
 * turns the outbox id into a token inside the envelope sender and stores the mail under that id;
 * on the way back, readMaildir hands each new file to readOne, which turns the token into the id
 * again, records the outcome and lets score decide whether the address is held. Both directions
 * share the key and the store that ready opens on first use, so a token can be matched only while
 * the same key is in use. Store and key errors end in report and not in an exception to the
 * caller.
 */
#include "BounceTracking.h"

#include "EngineContext.h"
#include "MailReport.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "core/ErrorLog.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/Timestamp.h"
#include "mail/BounceNotice.h"
#include "mail/ReturnPath.h"
#include "store/BounceKey.h"
#include "store/DeliveryLedger.h"
#include "store/Outbox.h"
#include "store/ReturnStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillon {
namespace {

using BounceNotice::Kind;

// "5.1.1 smtp; 550 5.1.1 <x@y>: Recipient address rejected", or what there is.
QString reasonOf(const BounceNotice::Notice& notice) {
    // Status and diagnostic are joined when both exist. With neither, an automatic reply is
    // described by its subject, which may itself be empty, and anything else by a fixed sentence.
    QString reason = notice.status;
    if (!notice.diagnostic.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral(" ")) + notice.diagnostic;
    if (!reason.isEmpty())
        return reason;
    return notice.kind == Kind::AutoReply ? notice.subject
                                          : QStringLiteral("No status or reason given");
}

// Other shares the AutoReply result only to complete the switch: readOne returns before this call
// when the kind is Other.
DeliveryOutcome outcomeOf(Kind kind) {
    switch (kind) {
    case Kind::Failure:
        return DeliveryOutcome::Bounced;
    case Kind::Delay:
        return DeliveryOutcome::Delayed;
    case Kind::AutoReply:
    case Kind::Other:
        break;
    }
    return DeliveryOutcome::AutoReply;
}

// Maildir's "seen" flag, so a mail reader shows it as read.
QString curNameOf(const QString& name) {
    // A name that already has its ":2," part keeps the flags it came with; a second such part
    // would make the name malformed.
    return name.contains(QLatin1String(":2,")) ? name : name + QStringLiteral(":2,S");
}

} // namespace

BounceTracking::BounceTracking(EngineContext& context, QString keyPath, QString storePath)
    : m_context(context), m_keyPath(std::move(keyPath)), m_storePath(std::move(storePath)) {}

// Defined here because the header only forward-declares ReturnStore, and the unique_ptr needs the
// complete type to delete it.
BounceTracking::~BounceTracking() = default;

// An empty result is the off switch that the public methods test before they touch key or store.
QString BounceTracking::bounceAddress() const {
    return Settings::setupValue(m_context.settings, Settings::Key::BounceAddress).trimmed();
}

// The set holds the line without its time, so the same problem met again later in the scan still
// counts as a repeat. beginScan empties the set.
void BounceTracking::report(const QString& problem) {
    const QString line = QStringLiteral("Bounce tracking error: ") + problem;
    if (m_reported.contains(line))
        return;
    m_reported.insert(line);
    m_context.errorLog.append(line + QLatin1Char(' ') + currentTimestampText());
}

// Key and store are opened on first need and then kept. When one fails, its member stays empty and
// the next call tries again, so a passing fault does not switch tracking off for the whole run.
bool BounceTracking::ready() {
    try {
        if (m_key.isEmpty())
            m_key = loadOrCreateBounceKey(m_keyPath);
        if (!m_store) {
            auto store = std::make_unique<ReturnStore>(m_storePath);
            // A bounce later than the ledger keeps its entries has nothing to join.
            store->forgetBefore(Clock::current().now().addDays(-ledgerDays(m_context.settings)));
            // Handed over only after the pruning above went through: if that throws, m_store stays
            // null and the next call opens and prunes anew.
            m_store = std::move(store);
        }
        return true;
    } catch (const AppError& error) {
        report(error.description());
        return false;
    }
}

// The mail is remembered before its address is handed out, so no bounce can arrive for an id the
// store does not know. An id of 0 or below has no outbox entry to lead back to and gets the empty
// result, as does every failure here.
QString BounceTracking::returnPathFor(const OutboxMail& mail) {
    const QString bounce = bounceAddress();
    if (bounce.isEmpty() || mail.id <= 0 || !ready())
        return {};
    const QString address = ReturnPath::addressFor(bounce, ReturnPath::tokenFor(m_key, mail.id));
    if (address.isEmpty()) {
        report(QStringLiteral("the bounce address (BounceAddress) is not a plain mail address"));
        return {};
    }
    try {
        m_store->remember({mail.id, Clock::current().now(), mail.kind, mail.subscriber,
                           mail.recipient, mail.messages});
    } catch (const AppError& error) {
        // A bounce that could not be matched is worse than none at all.
        report(error.description());
        return {};
    }
    return address;
}

void BounceTracking::taken(const OutboxMail& mail) {
    if (bounceAddress().isEmpty() || mail.id <= 0 || !ready())
        return;
    // The time passed here starts the one-day wait that readMaildir ends with settleTakenBefore.
    try {
        m_store->taken(mail.id, mail.recipient, Clock::current().now());
    } catch (const AppError& error) {
        report(error.description());
    }
}

bool BounceTracking::isHeld(const QString& address) {
    if (bounceAddress().isEmpty() || !ready())
        return false;
    try {
        return m_store->isHeld(address);
    } catch (const AppError& error) {
        // Not knowing is no reason to hold a mail.
        report(error.description());
        return false;
    }
}

// A hard bounce (5.x.x, or no status at all) counts 1, a soft one (4.x.x) 0.5.
void BounceTracking::score(const ReturnedMail& mail, const BounceNotice::Notice& notice) {
    // A status of "4.2.2" gives 0.5; "5.1.1" and an empty status give 1.0.
    const double weight = notice.status.startsWith(QLatin1Char('4')) ? 0.5 : 1.0;
    const QDateTime now = Clock::current().now();
    const qint64 days = Settings::integer(m_context.settings, Settings::Key::BounceDays);
    const qint64 threshold = Settings::integer(m_context.settings, Settings::Key::BounceScore);
    try {
        // The bounce is charged to the address the mail was sent to, not to the final recipient
        // the notice names, because isHeld is later asked about the address a mail is sent to.
        const double score =
            m_store->addBounce(mail.outboxId, mail.recipient, now, weight, now.addDays(-days));
        // With BounceScore at 5, a score of 4.5 ends here and 5.0 goes on to the hold. When hold
        // returns false, the log line is left out as well.
        if (score < double(threshold) || !m_store->hold(mail.recipient, now))
            return;
        m_context.errorLog.append(
            QStringLiteral("Bounce score %1 of %2 (%3) reached BounceScore %4 within %5 days: "
                           "mail to the address is held ")
                .arg(QString::number(score), mail.recipient, mail.subscriber,
                     QString::number(threshold), QString::number(days)) +
            currentTimestampText());
    } catch (const AppError& error) {
        report(error.description());
    }
}

void BounceTracking::readMaildir() {
    const QString maildir =
        Settings::setupValue(m_context.settings, Settings::Key::BounceMaildir).trimmed();
    if (maildir.isEmpty() || bounceAddress().isEmpty())
        return;
    const QDir incoming(maildir + QStringLiteral("/new"));
    // Both folders are checked before anything is read: without cur/ a recorded bounce could not
    // be moved out of new/.
    if (!incoming.exists() || !QFileInfo(maildir + QStringLiteral("/cur")).isDir()) {
        report(QStringLiteral("%1 is not a Maildir (new/ and cur/ are needed)").arg(maildir));
        return;
    }
    if (!ready())
        return;
    // A link could make us read and move a file that is not mail.
    const QStringList names =
        incoming.entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    // Counts the files given to readOne, not the names skipped, so mail left alone earlier does
    // not use up the limit.
    int read = 0;
    for (const QString& name : names) {
        if (read == MaxPerScan)
            break;
        // Mail left alone once is not read again: however much of it piles up,
        // what comes after it is still reached.
        if (m_notAgain.contains(name))
            continue;
        ++read;
        if (!readOne(maildir, name))
            m_notAgain.insert(name);
    }
    // After the bounces, so that one that came a little late still counts.
    try {
        m_store->settleTakenBefore(Clock::current().now().addDays(-1));
    } catch (const AppError& error) {
        report(error.description());
    }
}

// Goes from cheap to costly checks: size, kind of notice, token, store. Only a file that passes
// them all is recorded, scored and moved, in that order, so a failed move cannot lose the record.
bool BounceTracking::readOne(const QString& maildir, const QString& name) {
    const QString path = maildir + QStringLiteral("/new/") + name;
    QFile file(path);
    // The size is tested before opening, so a huge file is not loaded into memory by readAll.
    if (file.size() > MaxMessageOctets || !file.open(QIODevice::ReadOnly))
        return false;
    const BounceNotice::Notice notice = BounceNotice::read(file.readAll());
    file.close();
    if (notice.kind == Kind::Other)
        return false;
    std::optional<ReturnedMail> mail;
    const QString bounce = bounceAddress();
    // A notice may list several delivery addresses. The first whose token yields an id that the
    // store also knows decides; the others are not looked at.
    for (const QString& address : notice.deliveredTo) {
        const std::optional<QString> token = ReturnPath::tokenOf(bounce, address);
        const std::optional<qint64> id =
            token ? ReturnPath::outboxIdOf(m_key, *token) : std::nullopt;
        try {
            mail = id ? m_store->find(*id) : std::nullopt;
        } catch (const AppError& error) {
            // Tried again at the next scan.
            report(error.description());
            return true;
        }
        if (mail)
            break;
    }
    // Not about a mail of ours (or a forged token): someone else's to read.
    if (!mail)
        return false;
    // The notice may name another final address than the one written to, for instance after
    // forwarding; the ledger then shows that one.
    const QString recipient =
        notice.finalRecipient.isEmpty() ? mail->recipient : notice.finalRecipient;
    recordDelivery(m_context, {mail->kind, mail->subscriber, mail->messages}, recipient,
                   outcomeOf(notice.kind), reasonOf(notice));
    // Delays and automatic replies reach the ledger but add nothing to the score.
    if (notice.kind == Kind::Failure)
        score(*mail, notice);
    const QByteArray target =
        QFile::encodeName(maildir + QStringLiteral("/cur/") + curNameOf(name));
    if (std::rename(QFile::encodeName(path).constData(), target.constData()) == 0)
        return true;
    // Recorded once; not again while it cannot be moved.
    report(QStringLiteral("%1 cannot be moved to cur/: %2")
               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

} // namespace quillon
