/*
 * Keeps mails waiting to be sent in an SQLite table until they are removed or replaced. add stores
 * a mail and, in the same transaction, takes out earlier ones with the same replacement key;
 * waiting lists those due, recordTry notes a failed try, and remove deletes a mail. Rows are read
 * back through one shared column list, which mailOf decodes by position. Times are kept as
 * milliseconds since the epoch, with 0 standing for no time, except the mail's own date, which is
 * kept as text.
 */
#include "Outbox.h"

#include "SqliteStatement.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimeZone>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace quillon {
namespace {

// A writer waits this long for another (the command line's --retry-now).
constexpr int BusyTimeoutMs = 2000;

// AUTOINCREMENT keeps the number of a removed mail from being given out again, so ids rise in the
// order of arrival and ORDER BY id means oldest first. `replaces` may be NULL: such a mail is
// never replaced.
constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS outbox ("
                               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " kind TEXT NOT NULL,"
                               " subscriber TEXT NOT NULL,"
                               " messages TEXT NOT NULL,"
                               " recipient TEXT NOT NULL,"
                               " sender TEXT NOT NULL,"
                               " subject TEXT NOT NULL,"
                               " body TEXT NOT NULL,"
                               " header_flag INTEGER NOT NULL,"
                               " message_id TEXT NOT NULL,"
                               " mail_date TEXT NOT NULL,"
                               " replaces TEXT,"
                               " tries INTEGER NOT NULL DEFAULT 0,"
                               " last_reason TEXT NOT NULL DEFAULT '',"
                               " next_try INTEGER NOT NULL DEFAULT 0,"
                               " uncertain INTEGER NOT NULL DEFAULT 0)";

// mailOf reads these columns by position, so a change of order or a new column must be made in
// both places. `replaces` is left out because only the queries need it.
constexpr const char* Columns =
    "id, kind, subscriber, messages, recipient, sender, subject, body, header_flag, message_id, "
    "mail_date, tries, last_reason, next_try, uncertain";

// What a newer decision about the same thing replaces; empty: nothing.
QString replacementKey(const OutboxMail& mail) {
    // The prefix keeps keys of different kinds apart, and case folding lets spellings of one name
    // meet: "ÉLAN" and "élan" both give "notification:élan". The key is stored with the mail, so
    // after a change to its form the mails already waiting would no longer be found.
    if (mail.kind == DeliveryKind::Notification)
        return QStringLiteral("notification:") + mail.subscriber.toCaseFolded();
    if (mail.kind == DeliveryKind::PagerAlert)
        return QStringLiteral("pager alert:") + deliveryMessagesText(mail.messages);
    return {};
}

void createPrivateFile(const QString& path) {
    // O_EXCL makes this fail rather than touch a file that already exists. The result is not
    // reported, because the SQLite open that follows does not create files and fails if there is
    // still none.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        ::close(fd);
}

// An invalid time becomes 0, which the queries read as due at once for next_try and as no limit
// for waiting's `now`.
qint64 msecs(const QDateTime& time) {
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

QString outboxPath() {
    return applicationFilePath(QStringLiteral("outbox.db"));
}

int outboxHours(const SettingsStore& settings) {
    const Settings::CatalogueEntry* entry =
        Settings::findInCatalogue(QString(Settings::Setup), QString(Settings::Key::OutboxHours));
    // Used for a value that is missing, not a whole number or out of range. The catalogue's
    // default is taken as it is, without a range check; without a catalogue entry the limit is
    // 8760 hours.
    const int fallback = entry ? QByteArray(entry->defaultValue).toInt() : MaxOutboxHours;
    bool ok = false;
    const int hours =
        settings
            .ReadSetting(QString(Settings::Setup), QString(Settings::Key::OutboxHours), QString())
            .trimmed()
            .toInt(&ok);
    // With the limits 1 and 8760, " 48 " is trimmed and gives 48, while "0", "9000" and "two" give
    // the fallback.
    return ok && hours >= MinOutboxHours && hours <= MaxOutboxHours ? hours : fallback;
}

namespace {

// Turns the current row of a query over Columns into a mail; step must have returned true first. A
// kind that is not recognized reads as Notification and an unreadable message list as an empty
// one, so one odd row does not stop the whole list from being read.
OutboxMail mailOf(const SqliteStatement& row) {
    OutboxMail mail;
    mail.id = row.number(0);
    mail.kind = deliveryKindFromText(row.text(1)).value_or(DeliveryKind::Notification);
    mail.subscriber = row.text(2);
    mail.messages = deliveryMessagesFromText(row.text(3)).value_or(std::vector<DeliveryMessage>{});
    mail.recipient = row.text(4);
    mail.sender = row.text(5);
    mail.subject = row.text(6);
    mail.body = row.text(7);
    mail.headerFlag = row.number(8) != 0;
    mail.messageId = row.text(9);
    mail.date = QDateTime::fromString(row.text(10), Qt::ISODateWithMs);
    mail.tries = int(row.number(11));
    mail.lastReason = row.text(12);
    // A stored 0 comes back as the valid time 1970-01-01 UTC, not as an invalid one; compared with
    // the present it is still due.
    mail.nextTry = QDateTime::fromMSecsSinceEpoch(row.number(13), Qt::UTC);
    mail.uncertain = row.number(14) != 0;
    return mail;
}

} // namespace

Outbox::Outbox(const QString& path, Mode mode) : m_path(path) {
    if (mode == Mode::Write && !QFile::exists(path))
        createPrivateFile(path);
    // QUrl escapes characters such as '?' and '#' in the path, which SQLite would otherwise take
    // as the end of the file name. The query then limits the connection to an existing file, for
    // reading or for reading and writing.
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(mode == Mode::Write ? QStringLiteral("mode=rw") : QStringLiteral("mode=ro"));
    const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                      (mode == Mode::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &m_db, flags,
                        nullptr) != SQLITE_OK) {
        const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw AppError(ErrorNumber::FileAccessError,
                       QStringLiteral("Outbox %1: cannot open: %2").arg(path, text));
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    try {
        if (mode == Mode::Write) {
            // Before the table is created, so that its creation already goes through the
            // write-ahead log. With NORMAL a commit does not wait for the disk; add raises the
            // level for its own commit.
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=NORMAL");
            exec(Schema);
        } else {
            // A file that is not the outbox is said so now, not at the first read.
            prepare("SELECT count(*) FROM outbox").step();
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the connection has to be closed
        // here.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

Outbox::~Outbox() {
    sqlite3_close(m_db);
}

void Outbox::fail(const QString& what) const {
    throw AppError(ErrorNumber::DatabaseEngineError,
                   QStringLiteral("Outbox %1: %2: %3")
                       .arg(m_path, what, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

void Outbox::exec(const char* sql) const {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot write or read"));
}

SqliteStatement Outbox::prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot read"));
    // The callback holds `this`, so a statement must not outlive its Outbox.
    return SqliteStatement(statement, [this](const QString& what) { fail(what); });
}

// Looks up the earlier mails, deletes them and inserts the new one under a single write lock.
// Another process therefore sees either the old mail or the new one, never both or neither. On a
// failure the earlier mails are still in the table and the exception goes on to the caller.
std::vector<OutboxMail> Outbox::add(OutboxMail& mail) {
    const QString key = replacementKey(mail);
    std::vector<OutboxMail> replaced;
    // Only the mail's arrival must survive a power cut: a removal or a try
    // lost with it costs at most one more try of the same mail.
    exec("PRAGMA synchronous=FULL");
    // Runs on every way out, after COMMIT or ROLLBACK, which matters because SQLite does not
    // change the level inside a transaction. It calls SQLite directly instead of exec, since an
    // exception from a guard during unwinding would end the program.
    const auto relaxed = qScopeGuard(
        [this] { sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr); });
    // Outside the try block: if the lock cannot be had, no transaction is open and there is
    // nothing to roll back.
    exec("BEGIN IMMEDIATE");
    try {
        if (!key.isEmpty()) {
            SqliteStatement earlier = prepare(
                (QByteArray("SELECT ") + Columns + " FROM outbox WHERE replaces = ?1 ORDER BY id")
                    .constData());
            earlier.bind(1, key);
            while (earlier.step())
                replaced.push_back(mailOf(earlier));
            SqliteStatement drop = prepare("DELETE FROM outbox WHERE replaces = ?1");
            drop.bind(1, key);
            drop.step();
        }
        SqliteStatement insert = prepare(
            "INSERT INTO outbox (kind, subscriber, messages, recipient, sender, subject, body, "
            "header_flag, message_id, mail_date, replaces, tries, last_reason, next_try, "
            "uncertain) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        insert.bind(1, deliveryKindText(mail.kind));
        insert.bind(2, mail.subscriber);
        insert.bind(3, deliveryMessagesText(mail.messages));
        insert.bind(4, mail.recipient);
        insert.bind(5, mail.sender);
        insert.bind(6, mail.subject);
        insert.bind(7, mail.body);
        insert.bind(8, qint64(mail.headerFlag ? 1 : 0));
        insert.bind(9, mail.messageId);
        insert.bind(10, mail.date.toString(Qt::ISODateWithMs));
        // Left unbound, the parameter is NULL. No comparison with `replaces` matches NULL, so
        // mails without a key never replace one another.
        if (!key.isEmpty())
            insert.bind(11, key);
        insert.bind(12, qint64(mail.tries));
        insert.bind(13, mail.lastReason);
        insert.bind(14, msecs(mail.nextTry));
        insert.bind(15, qint64(mail.uncertain ? 1 : 0));
        insert.step();
        mail.id = sqlite3_last_insert_rowid(m_db);
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return replaced;
}

// Asks the same question as add without changing anything. One row is enough, as add clears out
// all the rows with a key before it inserts the next.
std::optional<OutboxMail> Outbox::replacedBy(const OutboxMail& mail) const {
    const QString key = replacementKey(mail);
    if (key.isEmpty())
        return std::nullopt;
    SqliteStatement earlier = prepare(
        (QByteArray("SELECT ") + Columns + " FROM outbox WHERE replaces = ?1 ORDER BY id LIMIT 1")
            .constData());
    earlier.bind(1, key);
    return earlier.step() ? std::optional(mailOf(earlier)) : std::nullopt;
}

void Outbox::remove(qint64 id) {
    SqliteStatement drop = prepare("DELETE FROM outbox WHERE id = ?1");
    drop.bind(1, id);
    drop.step();
}

// The count is raised inside the database, so it does not depend on how old the caller's copy of
// the mail is. An id that is already gone matches no row and is not an error.
void Outbox::recordTry(qint64 id, const QString& reason, const QDateTime& nextTry, bool uncertain) {
    SqliteStatement update = prepare("UPDATE outbox SET tries = tries + 1, last_reason = ?2, "
                                     "next_try = ?3, uncertain = ?4 WHERE id = ?1");
    update.bind(1, id);
    update.bind(2, reason);
    update.bind(3, msecs(nextTry));
    update.bind(4, qint64(uncertain ? 1 : 0));
    update.step();
}

// An invalid `now` is bound as 0 and makes the first condition true for every row. With `now` at
// 5000, mails whose next_try is 0 or 4000 are listed and one at 6000 is not.
std::vector<OutboxMail> Outbox::waiting(const QDateTime& now) const {
    SqliteStatement select = prepare((QByteArray("SELECT ") + Columns +
                                      " FROM outbox WHERE ?1 = 0 OR next_try <= ?1 ORDER BY id")
                                         .constData());
    select.bind(1, msecs(now));
    std::vector<OutboxMail> mails;
    while (select.step())
        mails.push_back(mailOf(select));
    return mails;
}

qint64 Outbox::count() const {
    SqliteStatement select = prepare("SELECT count(*) FROM outbox");
    return select.step() ? select.number(0) : 0;
}

// The result counts all waiting mails, including those that were due already, because SQLite
// counts the rows an UPDATE matched even if their value stays the same.
qint64 Outbox::makeAllDue() {
    exec("UPDATE outbox SET next_try = 0");
    return sqlite3_changes64(m_db);
}

} // namespace quillon
