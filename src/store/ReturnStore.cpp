/*
 * Remembers sent mails so that a returned one can be traced, and scores bounces by address.
 * remember and find work on the mails themselves, while addBounce, taken and settleTakenBefore
 * together maintain the score: a bounce adds weight, and a mail that was taken and did not bounce
 * in time clears the earlier bounces. hold and isHeld keep a separate list of addresses. Addresses
 * in these tables are compared byte by byte, so the methods lower their case both when writing and
 * when looking up.
 */
#include "ReturnStore.h"

#include "SqliteStatement.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace quillon {
namespace {

// A statement that meets another connection's lock is retried for up to two seconds, then fails
// like any other error.
constexpr int BusyTimeoutMs = 2000;

// outbox_id as the primary key allows one row for a mail, which remember's INSERT OR IGNORE relies
// on.
constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS returns ("
                               " outbox_id INTEGER PRIMARY KEY,"
                               " sent INTEGER NOT NULL,"
                               " kind TEXT NOT NULL,"
                               " subscriber TEXT NOT NULL,"
                               " recipient TEXT NOT NULL,"
                               " messages TEXT NOT NULL)";
// Addresses are kept in lower case: a mail server may answer in either.
constexpr const char* BounceSchema = "CREATE TABLE IF NOT EXISTS bounces ("
                                     " address TEXT NOT NULL,"
                                     " at INTEGER NOT NULL,"
                                     " weight REAL NOT NULL)";
// One row for a mail that was accepted and has not bounced so far. It stays until addBounce
// deletes it or settleTakenBefore acts on it.
constexpr const char* TakenSchema = "CREATE TABLE IF NOT EXISTS taken ("
                                    " outbox_id INTEGER PRIMARY KEY,"
                                    " address TEXT NOT NULL,"
                                    " at INTEGER NOT NULL)";
// The primary key is what lets hold tell a new hold from one that is already there.
constexpr const char* HoldSchema = "CREATE TABLE IF NOT EXISTS holds ("
                                   " address TEXT PRIMARY KEY,"
                                   " since INTEGER NOT NULL)";

void createPrivateFile(const QString& path) {
    // Creates the file for its owner only, and fails without touching it if it exists. The outcome
    // is left to the SQLite open that follows, which cannot create a file itself.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

QString returnStorePath() {
    return applicationFilePath(QStringLiteral("bounces.db"));
}

ReturnStore::ReturnStore(const QString& path) : m_path(path) {
    if (!QFile::exists(path))
        createPrivateFile(path);
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(QStringLiteral("mode=rw"));
    if (sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &m_db,
                        SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        // Copied before the close, which frees the connection and its message. The handle can be
        // null if SQLite could not even allocate it.
        const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw AppError(ErrorNumber::FileAccessError,
                       QStringLiteral("Bounce store %1: cannot open: %2").arg(path, text));
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    try {
        // prepare compiles a single statement, so each table has its own constant and its own
        // call. IF NOT EXISTS lets a store that is already set up pass through unchanged.
        prepare("PRAGMA journal_mode=WAL").step();
        prepare(Schema).step();
        prepare(BounceSchema).step();
        prepare(TakenSchema).step();
        prepare(HoldSchema).step();
    } catch (...) {
        // The destructor is not called after a throwing constructor, so the connection is released
        // here.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

ReturnStore::~ReturnStore() {
    sqlite3_close(m_db);
}

void ReturnStore::fail(const QString& what) const {
    throw AppError(ErrorNumber::DatabaseEngineError,
                   QStringLiteral("Bounce store %1: %2: %3")
                       .arg(m_path, what, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

SqliteStatement ReturnStore::prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot read"));
    // The callback refers to this store, which must therefore outlive the statement.
    return SqliteStatement(statement, [this](const QString& what) { fail(what); });
}

// A second call with the same outboxId leaves the first row as it is. An invalid sent time is
// stored as 0, which makes the row older than a present-day limit in forgetBefore.
void ReturnStore::remember(const ReturnedMail& mail) {
    SqliteStatement insert = prepare("INSERT OR IGNORE INTO returns"
                                     " (outbox_id, sent, kind, subscriber, recipient, messages)"
                                     " VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, mail.outboxId);
    insert.bind(2, mail.sent.isValid() ? mail.sent.toMSecsSinceEpoch() : qint64(0));
    insert.bind(3, deliveryKindText(mail.kind));
    insert.bind(4, mail.subscriber);
    insert.bind(5, mail.recipient);
    insert.bind(6, deliveryMessagesText(mail.messages));
    insert.step();
}

// Gives nothing for a mail that was never remembered or has been forgotten since. The column
// numbers follow the SELECT list, which leaves out outbox_id because the caller supplied it. An
// unrecognized kind reads as Notification, an unreadable message list as empty.
std::optional<ReturnedMail> ReturnStore::find(qint64 outboxId) const {
    SqliteStatement select =
        prepare("SELECT sent, kind, subscriber, recipient, messages FROM returns"
                " WHERE outbox_id = ?");
    select.bind(1, outboxId);
    if (!select.step())
        return std::nullopt;
    ReturnedMail mail;
    mail.outboxId = outboxId;
    mail.sent = QDateTime::fromMSecsSinceEpoch(select.number(0), Qt::UTC);
    mail.kind = deliveryKindFromText(select.text(1)).value_or(DeliveryKind::Notification);
    mail.subscriber = select.text(2);
    mail.recipient = select.text(3);
    mail.messages =
        deliveryMessagesFromText(select.text(4)).value_or(std::vector<DeliveryMessage>{});
    return mail;
}

// A mail sent exactly at `before` stays. Only the remembered mails are affected; bounces and taken
// mails have their own clean-up in addBounce and settleTakenBefore.
qint64 ReturnStore::forgetBefore(const QDateTime& before) {
    SqliteStatement remove = prepare("DELETE FROM returns WHERE sent < ?");
    remove.bind(1, before.toMSecsSinceEpoch());
    remove.step();
    return sqlite3_changes64(m_db);
}

// Records one bounce and returns the address's score, the sum of the weights dated from `since`
// on. With `since` at 40, an earlier bounce of 1.0 at 50 and a new one of 0.5 at 90 give 1.5; with
// `since` at 60 the earlier one is deleted and the score is 0.5. The clean-up covers all
// addresses, not only this one.
double ReturnStore::addBounce(qint64 outboxId, const QString& address, const QDateTime& at,
                              double weight, const QDateTime& since) {
    // A mail that bounced did not come through, however the relay took it.
    SqliteStatement notTaken = prepare("DELETE FROM taken WHERE outbox_id = ?");
    notTaken.bind(1, outboxId);
    notTaken.step();
    // Bounces older than the score counts are of no more use.
    SqliteStatement old = prepare("DELETE FROM bounces WHERE at < ?");
    old.bind(1, since.toMSecsSinceEpoch());
    old.step();
    SqliteStatement insert = prepare("INSERT INTO bounces (address, at, weight) VALUES (?, ?, ?)");
    insert.bind(1, address.toLower());
    insert.bind(2, at.toMSecsSinceEpoch());
    insert.bindReal(3, weight);
    insert.step();
    // The date is checked again because the bounce just added may itself lie before `since`. If no
    // row is left to add up, sum gives NULL and coalesce turns it into 0.
    SqliteStatement score =
        prepare("SELECT coalesce(sum(weight), 0) FROM bounces WHERE address = ? AND at >= ?");
    score.bind(1, address.toLower());
    score.bind(2, since.toMSecsSinceEpoch());
    score.step();
    return score.real(0);
}

// Notes that a mail was accepted, without touching the score yet, since a bounce may still follow.
// Repeating it for the same mail replaces the address and the time.
void ReturnStore::taken(qint64 outboxId, const QString& address, const QDateTime& at) {
    SqliteStatement insert =
        prepare("INSERT OR REPLACE INTO taken (outbox_id, address, at) VALUES (?, ?, ?)");
    insert.bind(1, outboxId);
    insert.bind(2, address.toLower());
    insert.bind(3, at.toMSecsSinceEpoch());
    insert.step();
}

// Treats mails taken before `before` and not bounced since as delivered. For a mail taken at 200
// and `before` at 250, the address's bounce at 100 is deleted and one at 300 stays. With `before`
// at 200 nothing happens yet, as the comparison is strict.
void ReturnStore::settleTakenBefore(const QDateTime& before) {
    SqliteStatement reset = prepare("DELETE FROM bounces WHERE EXISTS (SELECT 1 FROM taken"
                                    " WHERE taken.address = bounces.address AND taken.at < ?"
                                    " AND bounces.at <= taken.at)");
    reset.bind(1, before.toMSecsSinceEpoch());
    reset.step();
    // Must come second: the statement above finds the bounces to delete through these rows.
    SqliteStatement settled = prepare("DELETE FROM taken WHERE at < ?");
    settled.bind(1, before.toMSecsSinceEpoch());
    settled.step();
}

// Returns true only when the address was not held before. A repeated call is ignored, keeps the
// first time and changes no row, so the count is 0. The count belongs to the latest INSERT, UPDATE
// or DELETE on the connection and has to be read right after it.
bool ReturnStore::hold(const QString& address, const QDateTime& at) {
    SqliteStatement insert = prepare("INSERT OR IGNORE INTO holds (address, since) VALUES (?, ?)");
    insert.bind(1, address.toLower());
    insert.bind(2, at.toMSecsSinceEpoch());
    insert.step();
    return sqlite3_changes64(m_db) > 0;
}

bool ReturnStore::isHeld(const QString& address) const {
    SqliteStatement select = prepare("SELECT 1 FROM holds WHERE address = ?");
    select.bind(1, address.toLower());
    return select.step();
}

} // namespace quillon
