#include "LedgerDatabase.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace quillon::store {
namespace {

// A write that waits longer than this for another writer fails and is reported;
// the scan goes on without waiting for the ledger.
constexpr int BusyTimeoutMs = 2000;

int errorNumberOf(int code) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ErrorNumber::RecordLocked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return ErrorNumber::NotADatabase;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return ErrorNumber::FileAccessError;
    default:
        return ErrorNumber::DatabaseEngineError;
    }
}

[[noreturn]] void throwError(const QString& path, const QString& what, int code,
                             const QString& text) {
    throw AppError(errorNumberOf(code),
                   QStringLiteral("Delivery ledger %1: %2: %3").arg(path, what, text));
}

// The file made private before SQLite sees it: its journal files take the same
// mode. An empty file is a new database to SQLite.
void createPrivateFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

LedgerDatabase::LedgerDatabase(const QString& path, Mode mode) : m_path(path) {
    if (mode == Mode::Write && !QFile::exists(path))
        createPrivateFile(path);
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(mode == Mode::Write ? QStringLiteral("mode=rw") : QStringLiteral("mode=ro"));
    const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                      (mode == Mode::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    const int opened = sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &m_db,
                                       flags, nullptr);
    if (opened != SQLITE_OK) {
        const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                  : QString::fromUtf8(sqlite3_errstr(opened));
        sqlite3_close(m_db);
        m_db = nullptr;
        throwError(path, QStringLiteral("cannot open"), opened, text);
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    if (mode == Mode::Write) {
        try {
            createSchema();
        } catch (...) {
            sqlite3_close(m_db);
            m_db = nullptr;
            throw;
        }
    }
}

LedgerDatabase::~LedgerDatabase() {
    sqlite3_close(m_db);
}

void LedgerDatabase::createSchema() {
    // Readers never wait for the writer, nor the writer for them; a commit
    // does not wait for the disk (a power cut may lose the last entries, never
    // the file).
    LedgerStatement wal = prepare("PRAGMA journal_mode = WAL", QStringLiteral("cannot set up"));
    if (!wal.step(QStringLiteral("cannot set up")) ||
        wal.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throwError(m_path, QStringLiteral("cannot set up"), SQLITE_ERROR,
                   QStringLiteral("write-ahead logging is not available"));
    exec("PRAGMA synchronous = NORMAL", QStringLiteral("cannot set up"));
    // subscriber_key: the name upper-cased, as subscriber names are compared.
    exec("CREATE TABLE IF NOT EXISTS deliveries ("
         " id INTEGER PRIMARY KEY,"
         " time INTEGER NOT NULL,"
         " kind TEXT NOT NULL,"
         " subscriber TEXT NOT NULL,"
         " subscriber_key TEXT NOT NULL,"
         " recipient TEXT NOT NULL,"
         " messages TEXT NOT NULL,"
         " outcome TEXT NOT NULL,"
         " reason TEXT NOT NULL)",
         QStringLiteral("cannot create its table"));
    exec("CREATE INDEX IF NOT EXISTS deliveries_by_time ON deliveries (time)",
         QStringLiteral("cannot create its index"));
    exec("CREATE INDEX IF NOT EXISTS deliveries_by_subscriber"
         " ON deliveries (subscriber_key, time)",
         QStringLiteral("cannot create its index"));
}

void LedgerDatabase::exec(const char* sql, const QString& what) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        throwError(m_path, what, sqlite3_extended_errcode(m_db), text);
    }
}

LedgerStatement LedgerDatabase::prepare(const char* sql, const QString& what) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail(what);
    return LedgerStatement(*this, statement);
}

void LedgerDatabase::fail(const QString& what) const {
    throwError(m_path, what, sqlite3_extended_errcode(m_db),
               QString::fromUtf8(sqlite3_errmsg(m_db)));
}

int LedgerDatabase::lastErrorCode() const {
    return sqlite3_extended_errcode(m_db);
}

QString LedgerDatabase::lastErrorText() const {
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

LedgerStatement::LedgerStatement(LedgerDatabase& db, sqlite3_stmt* statement)
    : m_db(&db), m_statement(statement) {}

LedgerStatement::~LedgerStatement() {
    sqlite3_finalize(m_statement);
}

LedgerStatement::LedgerStatement(LedgerStatement&& other) noexcept
    : m_db(other.m_db), m_statement(other.m_statement) {
    other.m_statement = nullptr;
}

void LedgerStatement::bind(int index, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    sqlite3_bind_text(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void LedgerStatement::bind(int index, qint64 number) {
    sqlite3_bind_int64(m_statement, index, number);
}

bool LedgerStatement::step(const QString& what) {
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    const int code = m_db->lastErrorCode();
    const QString text = m_db->lastErrorText();
    reset();
    throwError(m_db->path(), what, code, text);
}

void LedgerStatement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

QString LedgerStatement::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

qint64 LedgerStatement::number(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

} // namespace quillon::store
