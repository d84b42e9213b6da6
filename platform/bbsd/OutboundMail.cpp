/*
 * Keeps the delivery state of internet mail in the BBS database and tells one listener when there
 * may be work. A message enters outbound_mail as pending, through queueOutbound or when
 * migrateOutbound first makes the table, and setDelivered or failDelivery takes it off the pending
 * list. recordAttempt adds a first try to outbound_attempts, which attemptsSince reads back per
 * poster. OutboundEvents guards the listener and the set of attachments being written with one
 * mutex, and AttachmentWriteMark ties an entry in that set to its own lifetime. migrateOutbound
 * must run before the other store methods here, which rely on its tables and columns.
 */
#include "OutboundMail.h"

#include "BbsStore.h"
#include "LineText.h"
#include "MailAddress.h"

#include <QDateTime>

namespace quillon::bbs {
namespace {

// The delivery table came after the first BBSes were made: every open adds it
// when missing and queues the internet mail already there.
const char* const OutboundSchema = R"sql(
CREATE TABLE IF NOT EXISTS outbound_mail(
  conference INTEGER NOT NULL,
  id INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  reason TEXT NOT NULL DEFAULT '',
  updated TEXT NOT NULL DEFAULT '',
  accepted_ms INTEGER,
  PRIMARY KEY(conference, id),
  FOREIGN KEY(conference, id) REFERENCES messages(conference, id) ON DELETE CASCADE)
  WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS outbound_mail_state ON outbound_mail(state);
)sql";

// The caps count first tries of a user's mail; a message deleted afterwards
// still counts, so deleting a refused mail gives no try back.
const char* const AttemptSchema = R"sql(
CREATE TABLE IF NOT EXISTS outbound_attempts(
  poster_id INTEGER NOT NULL,
  forwarded INTEGER NOT NULL,
  at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS outbound_attempts_poster
  ON outbound_attempts(poster_id, forwarded, at_ms);
)sql";

// Attempts older than this are of no cap's concern.
constexpr qint64 AttemptKeptMs = 24 * 60 * 60 * 1000;

// Columns that came later: when the mail server took a message, whether it is
// a forwarded copy, and when it was first tried.
void addLaterColumns(Database& db) {
    const std::pair<const char*, const char*> columns[] = {
        {"accepted_ms", "ALTER TABLE outbound_mail ADD COLUMN accepted_ms INTEGER"},
        {"forwarded", "ALTER TABLE outbound_mail ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0"},
        {"tried_ms", "ALTER TABLE outbound_mail ADD COLUMN tried_ms INTEGER"},
    };
    // SQLite's ADD COLUMN fails on a column that exists, so each name is looked up first and a
    // second run changes nothing. A table fresh from OutboundSchema already has accepted_ms and
    // gains just forwarded and tried_ms.
    for (const auto& [name, add] : columns) {
        Statement known = db.prepare("SELECT 1 FROM pragma_table_info('outbound_mail') "
                                     "WHERE name = ?1");
        known.bind(1, QString::fromLatin1(name));
        if (!known.next())
            db.exec(add);
    }
}

const char* stateName(DeliveryState state) {
    switch (state) {
    case DeliveryState::Pending:
        return "pending";
    case DeliveryState::Delivered:
        return "delivered";
    case DeliveryState::Failed:
        return "failed";
    }
    return "pending";
}

// Text that is neither "delivered" nor "failed" reads as Pending. pendingDeliveries compares the
// stored text itself, so a row with an unknown state is not listed there.
DeliveryState stateFrom(const QString& name) {
    if (name == QLatin1String("delivered"))
        return DeliveryState::Delivered;
    if (name == QLatin1String("failed"))
        return DeliveryState::Failed;
    return DeliveryState::Pending;
}

// Reads the columns of DeliveryColumns.
Delivery deliveryFrom(const Statement& row) {
    return {int(row.integer(0)), int(row.integer(1)), stateFrom(row.text(2)),
            row.text(3),         row.integer(4) != 0, !row.isNull(5)};
}

// The order is a contract with deliveryFrom, which reads by index 0 to 5: a new column goes at the
// end, or the indexes change with it. Of tried_ms only its being null or not is used.
const char* const DeliveryColumns = "conference, id, state, reason, forwarded, tried_ms";

QString oneLine(const QString& text) {
    return safeLineText(text).simplified();
}

} // namespace

QString deliveryText(const Delivery& delivery) {
    const QString reason = oneLine(delivery.reason);
    switch (delivery.state) {
    case DeliveryState::Delivered:
        return QStringLiteral("delivered");
    case DeliveryState::Failed:
        return QStringLiteral("failed: ") + reason;
    case DeliveryState::Pending:
        break;
    }
    // These two prefixes mark a reason that is not the outcome of a plain failed try, so it is
    // shown as it stands: "held: rate limit" gives "pending (held: rate limit)", while "451 busy"
    // gives "pending (last try: 451 busy)".
    if (reason.startsWith(QLatin1String("held:")) || reason.startsWith(QLatin1String("uncertain:")))
        return QStringLiteral("pending (%1)").arg(reason);
    return reason.isEmpty() ? QStringLiteral("pending")
                            : QStringLiteral("pending (last try: %1)").arg(reason);
}

std::optional<QString> otherPoster(BbsStore& store, const MessageRow& message) {
    if (!message.posterId)
        return std::nullopt;
    const auto poster = store.userById(*message.posterId);
    // Names are compared by nameKey, so spellings that share a key count as the same sender. A
    // poster id with no user behind it gives none, just like a message without one.
    if (!poster || nameKey(poster->name) == nameKey(message.fromName))
        return std::nullopt;
    return poster->name;
}

OutboundEvents& OutboundEvents::instance() {
    static OutboundEvents events;
    return events;
}

void OutboundEvents::setListener(std::function<void()> listener) {
    const std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

// The listener is copied under the lock and called after it is released. The mutex is not
// recursive, so a listener that asks isAttachmentOpen would otherwise deadlock.
void OutboundEvents::notify() {
    std::function<void()> listener;
    {
        const std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener)
        listener();
}

void OutboundEvents::messageAdded() {
    notify();
}

void OutboundEvents::attachmentOpened(int conference, int id) {
    {
        const std::lock_guard lock(m_mutex);
        // The entry is in place before notify runs, so a listener that looks at once already finds
        // the attachment open.
        m_open.insert({conference, id});
    }
    notify();
}

void OutboundEvents::attachmentClosed(int conference, int id) {
    {
        const std::lock_guard lock(m_mutex);
        // Erasing by iterator takes out one entry; erasing by key would take out all equal ones.
        // With two writers on the same message, the first close leaves it open until the second. A
        // close without an open removes nothing but still notifies.
        if (const auto it = m_open.find({conference, id}); it != m_open.end())
            m_open.erase(it);
    }
    notify();
}

bool OutboundEvents::isAttachmentOpen(int conference, int id) const {
    const std::lock_guard lock(m_mutex);
    return m_open.contains({conference, id});
}

AttachmentWriteMark::AttachmentWriteMark(int conference, int id)
    : m_active(true), m_conference(conference), m_id(id) {
    OutboundEvents::instance().attachmentOpened(conference, id);
}

AttachmentWriteMark::~AttachmentWriteMark() {
    release();
}

// The open entry passes to the new mark without an event. The source becomes inactive, so its
// destructor does not close what the new mark still holds.
AttachmentWriteMark::AttachmentWriteMark(AttachmentWriteMark&& other) noexcept
    : m_active(std::exchange(other.m_active, false)), m_conference(other.m_conference),
      m_id(other.m_id) {}

AttachmentWriteMark& AttachmentWriteMark::operator=(AttachmentWriteMark&& other) noexcept {
    if (this != &other) {
        // The mark's own attachment is closed before the other's is taken over, since overwriting
        // the ids would leave its entry open for good. The self check above keeps a mark from
        // closing itself here.
        release();
        m_active = std::exchange(other.m_active, false);
        m_conference = other.m_conference;
        m_id = other.m_id;
    }
    return *this;
}

void AttachmentWriteMark::release() {
    if (std::exchange(m_active, false))
        OutboundEvents::instance().attachmentClosed(m_conference, m_id);
}

// The store's side of internet mail.

void BbsStore::migrateOutbound() {
    {
        Statement known = m_db->prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'outbound_mail'");
        // An existing table means the old mail was queued when it was made, so just the later
        // columns and the attempts table are added and messages are not scanned again.
        if (known.next()) {
            addLaterColumns(*m_db);
            m_db->exec(AttemptSchema);
            return;
        }
    }
    // Making the table and queueing the old mail succeed or fail together. Were the table
    // committed alone, the next open would find it, return early and never queue that mail.
    Transaction transaction(*m_db);
    m_db->exec(OutboundSchema);
    addLaterColumns(*m_db);
    m_db->exec(AttemptSchema);
    // The rows are gathered first, so that queueOutbound does not insert into outbound_mail while
    // a query that reads it is still open.
    QList<std::pair<int, QString>> mail;
    {
        Statement q =
            m_db->prepare("SELECT id, to_name FROM messages WHERE conference = 0 AND "
                          "id NOT IN (SELECT id FROM outbound_mail WHERE conference = 0)");
        while (q.next())
            mail.append({int(q.integer(0)), q.text(1)});
    }
    for (const auto& [id, toName] : mail) {
        if (isMailAddress(toName.trimmed()))
            queueOutbound(0, id, false);
    }
    transaction.commit();
}

bool BbsStore::isOutbound(const NewMessage& message) {
    // The same trimmed address test as in migrateOutbound; the two must agree, or old and new
    // messages would be treated differently.
    return message.conference == 0 && isMailAddress(message.toName.trimmed());
}

void BbsStore::queueOutbound(int conference, int id, bool forwardedCopy) {
    // A message already in the table keeps its row, so queueing it twice neither fails nor turns a
    // delivered mail back to pending.
    m_db->prepare("INSERT OR IGNORE INTO outbound_mail(conference, id, state, updated, forwarded) "
                  "VALUES (?1, ?2, 'pending', ?3, ?4)")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, QDateTime::currentDateTime().toString(Qt::ISODate))
        .bind(4, forwardedCopy ? 1 : 0)
        .run();
}

std::optional<Delivery> BbsStore::delivery(int conference, int id) {
    Statement q = m_db->prepare((QByteArray("SELECT ") + DeliveryColumns +
                                 " FROM outbound_mail WHERE conference = ?1 AND id = ?2")
                                    .constData());
    q.bind(1, conference).bind(2, id);
    if (!q.next())
        return std::nullopt;
    return deliveryFrom(q);
}

QList<Delivery> BbsStore::pendingDeliveries() {
    QList<Delivery> out;
    Statement q = m_db->prepare((QByteArray("SELECT ") + DeliveryColumns +
                                 " FROM outbound_mail WHERE state = 'pending' "
                                 "ORDER BY conference, id")
                                    .constData());
    while (q.next())
        out.append(deliveryFrom(q));
    return out;
}

void BbsStore::setDelivery(int conference, int id, DeliveryState state, const QString& reason) {
    // accepted_ms and tried_ms stay as they are, so a change of state does not make a later try
    // count as a first one. When the row is gone, nothing is updated and no error arises.
    m_db->prepare("UPDATE outbound_mail SET state = ?3, reason = ?4, updated = ?5 "
                  "WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, QString::fromLatin1(stateName(state)))
        .bind(4, reason)
        .bind(5, QDateTime::currentDateTime().toString(Qt::ISODate))
        .run();
}

void BbsStore::setDelivered(int conference, int id, qint64 acceptedMs) {
    // acceptedMs comes from the caller because this write may happen well after the server took
    // the mail; updated holds the time of the write. The reason left by an earlier try is cleared.
    m_db->prepare("UPDATE outbound_mail SET state = 'delivered', reason = '', updated = ?3, "
                  "accepted_ms = ?4 WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, QDateTime::currentDateTime().toString(Qt::ISODate))
        .bind(4, std::int64_t(acceptedMs))
        .run();
}

void BbsStore::failDelivery(int conference, int id, const QString& reason,
                            const std::optional<NewMessage>& bounce) {
    // The failed state and the bounce are committed together, so the poster gets no bounce for a
    // mail still pending, and no mail is marked failed with its bounce lost.
    Transaction transaction(*m_db);
    setDelivery(conference, id, DeliveryState::Failed, reason);
    if (bounce)
        insertMessage(*bounce);
    transaction.commit();
}

void BbsStore::recordAttempt(int conference, int id, int posterId, bool forwardedCopy,
                             qint64 atMs) {
    Transaction transaction(*m_db);
    // The test for a null tried_ms lets the first call alone set it, so retries, or the same
    // attempt written again, count once.
    m_db->prepare("UPDATE outbound_mail SET tried_ms = ?3 "
                  "WHERE conference = ?1 AND id = ?2 AND tried_ms IS NULL")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, std::int64_t(atMs))
        .run();
    // changes() tells of the latest write, so it must be read before another statement runs. It is
    // 0 when the mail was counted before or its row is gone, and then no attempt is added.
    if (m_db->changes() > 0)
        m_db->prepare("INSERT INTO outbound_attempts(poster_id, forwarded, at_ms) "
                      "VALUES (?1, ?2, ?3)")
            .bind(1, posterId)
            .bind(2, forwardedCopy ? 1 : 0)
            .bind(3, std::int64_t(atMs))
            .run();
    // Old attempts of all posters are cleared here, measured from atMs and not from the clock.
    // With atMs 100000000 the limit is 13600000; an attempt at exactly that time stays.
    m_db->prepare("DELETE FROM outbound_attempts WHERE at_ms < ?1")
        .bind(1, std::int64_t(atMs - AttemptKeptMs))
        .run();
    transaction.commit();
}

QList<qint64> BbsStore::attemptsSince(int posterId, bool forwardedCopies, qint64 sinceMs) {
    // An attempt at exactly sinceMs is included, and the first entry of the list is the oldest.
    // Forwarded copies and other mail are counted apart.
    Statement q = m_db->prepare("SELECT at_ms FROM outbound_attempts WHERE poster_id = ?1 "
                                "AND forwarded = ?2 AND at_ms >= ?3 ORDER BY at_ms");
    q.bind(1, posterId).bind(2, forwardedCopies ? 1 : 0).bind(3, std::int64_t(sinceMs));
    QList<qint64> out;
    while (q.next())
        out.append(q.integer(0));
    return out;
}

} // namespace quillon::bbs
