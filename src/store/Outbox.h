#pragma once

#include "DeliveryEntry.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace quillon {

class SettingsStore;
class SqliteStatement;

// "outbox.db" of the application directory.
QString outboxPath();

// How many hours a mail waits in the outbox: the setting Setup/OutboxHours, a
// whole number from MinOutboxHours to MaxOutboxHours; anything else counts as
// the catalogue's default.
inline constexpr int MinOutboxHours = 1;
inline constexpr int MaxOutboxHours = 8760;
int outboxHours(const SettingsStore& settings);

// One mail the engine decided to send, whole, as it goes out at every try.
struct OutboxMail {
    qint64 id = 0; // the outbox's number once kept
    DeliveryKind kind = DeliveryKind::Notification;
    QString subscriber; // empty for mails to the operator
    std::vector<DeliveryMessage> messages;
    QString recipient;
    QString sender;
    QString subject;
    QString body;
    bool headerFlag = false;
    QString messageId;
    QDateTime date; // the mail's Date: when it was decided
    int tries = 0;
    QString lastReason;
    QDateTime nextTry;
    // Its text had left but no answer came: the server may have it.
    bool uncertain = false;
};

// The durable outbox: every mail of the engine is written here before its
// first try and leaves only when the server took it, refused it for good, it
// expired, or a newer decision replaced it. One SQLite file beside the ledger
// (write-ahead log, mode 0600), so `notify --outbox` reads it while notify
// runs. Failures throw AppError.
class Outbox final {
public:
    enum class Mode {
        Write, // creates the file and its table when missing
        Read,  // never creates or changes anything
    };

    Outbox(const QString& path, Mode mode);
    ~Outbox();
    Q_DISABLE_COPY_MOVE(Outbox)

    // Keeps `mail` and gives it its number. A notification replaces the one
    // still waiting for the same subscriber, a pager alert the one for the same
    // message: the replaced mails are returned, already gone.
    std::vector<OutboxMail> add(OutboxMail& mail);
    // The waiting mail that `mail` would replace, if any.
    std::optional<OutboxMail> replacedBy(const OutboxMail& mail) const;
    void remove(qint64 id);
    // After a try that failed for now.
    void recordTry(qint64 id, const QString& reason, const QDateTime& nextTry, bool uncertain);
    // Every waiting mail whose next try is due at `now` (all with an invalid
    // `now`), oldest first.
    std::vector<OutboxMail> waiting(const QDateTime& now = {}) const;
    qint64 count() const;
    // Every waiting mail due at once (`notify --outbox --retry-now`).
    qint64 makeAllDue();

private:
    SqliteStatement prepare(const char* sql) const;
    void exec(const char* sql) const;
    [[noreturn]] void fail(const QString& what) const;

    QString m_path;
    sqlite3* m_db = nullptr;
};

} // namespace quillon
