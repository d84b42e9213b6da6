#pragma once

#include "DeliveryEntry.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

struct sqlite3;

namespace quillon {

class SqliteStatement;

// "bounces.db" of the application directory.
QString returnStorePath();

// What a bounce must know of the mail it names, kept after the outbox let go
// of it.
struct ReturnedMail {
    qint64 outboxId = 0;
    QDateTime sent;
    DeliveryKind kind = DeliveryKind::Notification;
    QString subscriber;
    QString recipient;
    std::vector<DeliveryMessage> messages;
};

// The mails that went out with a return address of their own, by outbox
// number: one SQLite file (mode 0600). Failures throw AppError.
class ReturnStore final {
public:
    explicit ReturnStore(const QString& path);
    ~ReturnStore();
    Q_DISABLE_COPY_MOVE(ReturnStore)

    // Keeps `mail`; a second try of the same entry keeps the first.
    void remember(const ReturnedMail& mail);
    std::optional<ReturnedMail> find(qint64 outboxId) const;
    // Forgets the mails sent before `before`; how many.
    qint64 forgetBefore(const QDateTime& before);

    // The bounce score of an address: each bounce counts `weight` from `at`.
    // Adds one and returns the score of the bounces since `since`.
    double addBounce(qint64 outboxId, const QString& address, const QDateTime& at, double weight,
                     const QDateTime& since);
    // The relay took mail `outboxId` for `address` at `at`.
    void taken(qint64 outboxId, const QString& address, const QDateTime& at);
    // A mail taken before `before` that did not bounce came through: the
    // bounces its address had until then no longer count.
    void settleTakenBefore(const QDateTime& before);
    // Holds the mail to `address`; false when it was held already.
    bool hold(const QString& address, const QDateTime& at);
    bool isHeld(const QString& address) const;

private:
    SqliteStatement prepare(const char* sql) const;
    [[noreturn]] void fail(const QString& what) const;

    QString m_path;
    sqlite3* m_db = nullptr;
};

} // namespace quillon
