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

// The time the mail server took a message (for the cap per poster) came later
// still.
void addAcceptedColumn(Database& db) {
    Statement columns = db.prepare("SELECT 1 FROM pragma_table_info('outbound_mail') "
                                   "WHERE name = 'accepted_ms'");
    if (!columns.next())
        db.exec("ALTER TABLE outbound_mail ADD COLUMN accepted_ms INTEGER");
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

DeliveryState stateFrom(const QString& name) {
    if (name == QLatin1String("delivered"))
        return DeliveryState::Delivered;
    if (name == QLatin1String("failed"))
        return DeliveryState::Failed;
    return DeliveryState::Pending;
}

Delivery deliveryFrom(const Statement& row) {
    return {int(row.integer(0)), int(row.integer(1)), stateFrom(row.text(2)), row.text(3)};
}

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
    if (reason.startsWith(QLatin1String("held:")) || reason.startsWith(QLatin1String("uncertain:")))
        return QStringLiteral("pending (%1)").arg(reason);
    return reason.isEmpty() ? QStringLiteral("pending")
                            : QStringLiteral("pending (last try: %1)").arg(reason);
}

std::optional<QString> otherPoster(BbsStore& store, const MessageRow& message) {
    if (!message.posterId)
        return std::nullopt;
    const auto poster = store.userById(*message.posterId);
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
        m_open.insert({conference, id});
    }
    notify();
}

void OutboundEvents::attachmentClosed(int conference, int id) {
    {
        const std::lock_guard lock(m_mutex);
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

AttachmentWriteMark::AttachmentWriteMark(AttachmentWriteMark&& other) noexcept
    : m_active(std::exchange(other.m_active, false)), m_conference(other.m_conference),
      m_id(other.m_id) {}

AttachmentWriteMark& AttachmentWriteMark::operator=(AttachmentWriteMark&& other) noexcept {
    if (this != &other) {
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
        if (known.next()) {
            addAcceptedColumn(*m_db);
            return;
        }
    }
    Transaction transaction(*m_db);
    m_db->exec(OutboundSchema);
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
            queueOutbound(0, id);
    }
    transaction.commit();
}

bool BbsStore::isOutbound(const NewMessage& message) {
    return message.conference == 0 && isMailAddress(message.toName.trimmed());
}

void BbsStore::queueOutbound(int conference, int id) {
    m_db->prepare("INSERT OR IGNORE INTO outbound_mail(conference, id, state, updated) "
                  "VALUES (?1, ?2, 'pending', ?3)")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, QDateTime::currentDateTime().toString(Qt::ISODate))
        .run();
}

std::optional<Delivery> BbsStore::delivery(int conference, int id) {
    Statement q = m_db->prepare("SELECT conference, id, state, reason FROM outbound_mail "
                                "WHERE conference = ?1 AND id = ?2");
    q.bind(1, conference).bind(2, id);
    if (!q.next())
        return std::nullopt;
    return deliveryFrom(q);
}

QList<Delivery> BbsStore::pendingDeliveries() {
    QList<Delivery> out;
    Statement q = m_db->prepare("SELECT conference, id, state, reason FROM outbound_mail "
                                "WHERE state = 'pending' ORDER BY conference, id");
    while (q.next())
        out.append(deliveryFrom(q));
    return out;
}

void BbsStore::setDelivery(int conference, int id, DeliveryState state, const QString& reason) {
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
    Transaction transaction(*m_db);
    setDelivery(conference, id, DeliveryState::Failed, reason);
    if (bounce)
        insertMessage(*bounce);
    transaction.commit();
}

QList<qint64> BbsStore::deliveredSince(int posterId, qint64 sinceMs) {
    Statement q =
        m_db->prepare("SELECT o.accepted_ms FROM outbound_mail o JOIN messages m "
                      "ON m.conference = o.conference AND m.id = o.id "
                      "WHERE m.poster_id = ?1 AND o.state = 'delivered' AND o.accepted_ms >= ?2 "
                      "ORDER BY o.accepted_ms");
    q.bind(1, posterId).bind(2, std::int64_t(sinceMs));
    QList<qint64> out;
    while (q.next())
        out.append(q.integer(0));
    return out;
}

} // namespace quillon::bbs
