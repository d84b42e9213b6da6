/*
 * Opens the delivery ledger's SQLite file, brings its layout up to date and wraps prepared
 * statements so that SQLite failures surface as AppError. The constructor opens the connection,
 * registers the SQL functions and, for a writer, runs createSchema, which makes the table or
 * migrates it inside one transaction. Callers then go through exec or prepare; a LedgerStatement
 * is bound, stepped and read column by column. Statements point back to their LedgerDatabase for
 * error texts, so they must be gone before it is destroyed. The connection is opened without
 * SQLite's mutex and must not be used by two threads at once.
 */
#include "LedgerDatabase.h"

#include "DeliveryEntry.h"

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

// The low byte of an extended result code is its primary code, so one case covers a whole family:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY. Codes without a case of their own
// become DatabaseEngineError.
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
    // O_EXCL leaves a file alone that another process made in the meantime. A failure is not
    // reported here: the URI's mode=rw keeps SQLite from creating the file itself, so the open
    // that follows reports a file that is still missing.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0)
        ::close(fd);
}

QString textArgument(sqlite3_value* value) {
    // The text must be fetched before its length: sqlite3_value_text may convert the value to
    // UTF-8, and sqlite3_value_bytes then counts the bytes of that form. An SQL NULL gives a null
    // pointer and length 0, hence an empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QString::fromUtf8(bytes, sqlite3_value_bytes(value));
}

void resultText(sqlite3_context* context, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which are freed when this function returns.
    sqlite3_result_text(context, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

// quillon_subscriber_key(name): deliverySubscriberKey, for SQL.
void subscriberKeyFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    resultText(context, deliverySubscriberKey(textArgument(arguments[0])));
}

// quillon_kind_code(text), quillon_outcome_code(text): the code of a text of
// the first layout; a text unknown here stays as it is, and reads as its code.
void kindCodeFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const QString text = textArgument(arguments[0]);
    const auto kind = deliveryKindFromText(text);
    resultText(context, kind ? deliveryKindCode(*kind) : text);
}

void outcomeCodeFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const QString text = textArgument(arguments[0]);
    const auto outcome = deliveryOutcomeFromText(text);
    resultText(context, outcome ? deliveryOutcomeCode(*outcome) : text);
}

// Column by column as the first layout made them, the two of the second
// layout after them, so that a migrated file and a new one are alike.
constexpr const char* CreateTable = "CREATE TABLE deliveries ("
                                    " id INTEGER PRIMARY KEY,"
                                    " time INTEGER NOT NULL,"
                                    " kind TEXT NOT NULL,"
                                    " subscriber TEXT NOT NULL,"
                                    " subscriber_key TEXT NOT NULL,"
                                    " recipient TEXT NOT NULL,"
                                    " messages TEXT NOT NULL,"
                                    " outcome TEXT NOT NULL,"
                                    " reason TEXT NOT NULL,"
                                    " last_time INTEGER NOT NULL DEFAULT 0,"
                                    " count INTEGER NOT NULL DEFAULT 1)";

} // namespace

LedgerDatabase::LedgerDatabase(const QString& path, Mode mode) : m_path(path) {
    if (mode == Mode::Write && !QFile::exists(path))
        createPrivateFile(path);
    // Built by QUrl so that characters with a meaning in a URI stay part of the file name: a '#'
    // in the path becomes %23 instead of starting a fragment.
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(mode == Mode::Write ? QStringLiteral("mode=rw") : QStringLiteral("mode=ro"));
    const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                      (mode == Mode::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    const int opened = sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &m_db,
                                       flags, nullptr);
    if (opened != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and its message says more
        // than the bare code; without one, only the code can be put into words. The text is copied
        // before the close below frees it.
        const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                  : QString::fromUtf8(sqlite3_errstr(opened));
        sqlite3_close(m_db);
        m_db = nullptr;
        throwError(path, QStringLiteral("cannot open"), opened, text);
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    // Must come before createSchema, since the migration's UPDATE calls these functions.
    registerFunctions();
    if (mode == Mode::Write) {
        try {
            createSchema();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the
            // connection is closed here.
            sqlite3_close(m_db);
            m_db = nullptr;
            throw;
        }
    }
}

LedgerDatabase::~LedgerDatabase() {
    sqlite3_close(m_db);
}

void LedgerDatabase::registerFunctions() {
    const struct {
        const char* name;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
    } functions[] = {
        {"quillon_subscriber_key", subscriberKeyFunction},
        {"quillon_kind_code", kindCodeFunction},
        {"quillon_outcome_code", outcomeCodeFunction},
    };
    // The 1 is the number of arguments, which is why the callbacks read arguments[0] without
    // checking a count. A new entry in the table above must take exactly one argument too.
    for (const auto& f : functions)
        sqlite3_create_function(m_db, f.name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                f.function, nullptr, nullptr);
}

bool LedgerDatabase::hasWriteAheadLog() {
    const QString setUp = QStringLiteral("cannot set up");
    LedgerStatement wal = prepare("PRAGMA journal_mode = WAL", setUp);
    return wal.step(setUp) && wal.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

// Sets up the file in a fixed order: the journal mode and the synchronous level first, because
// SQLite does not change them inside a transaction, then table, indexes and version number
// together. On a file already at CurrentVersion with its indexes in place, the transaction changes
// nothing.
void LedgerDatabase::createSchema() {
    const QString setUp = QStringLiteral("cannot set up");
    // Readers never wait for the writer, nor the writer for them; a commit
    // does not wait for the disk (a power cut may lose the last entries, never
    // the file).
    if (!hasWriteAheadLog())
        throwError(m_path, setUp, SQLITE_ERROR,
                   QStringLiteral("write-ahead logging is not available"));
    exec("PRAGMA synchronous = NORMAL", setUp);
    // IMMEDIATE takes the write lock before the table and version are looked at. Two writers
    // starting together thus take turns, and the second finds the finished layout instead of
    // creating or migrating it again.
    exec("BEGIN IMMEDIATE", setUp);
    try {
        if (!hasTable())
            exec(CreateTable, QStringLiteral("cannot create its table"));
        else if (version() < CurrentVersion)
            migrateFromVersion1();
        // subscriber_key: deliverySubscriberKey of the name.
        exec("CREATE INDEX IF NOT EXISTS deliveries_by_last_time ON deliveries (last_time)",
             QStringLiteral("cannot create its index"));
        // The key comes first and the time second, so the entries of one subscriber lie together,
        // already sorted by last_time.
        exec("CREATE INDEX IF NOT EXISTS deliveries_by_subscriber_last"
             " ON deliveries (subscriber_key, last_time)",
             QStringLiteral("cannot create its index"));
        // The Deliveries page filters by outcome: a rare one is found without
        // reading the whole ledger.
        exec("CREATE INDEX IF NOT EXISTS deliveries_by_outcome_last"
             " ON deliveries (outcome, last_time)",
             QStringLiteral("cannot create its index"));
        // Reached by a new table as well as a migrated one, since both still carry a number below
        // 2. A file with a higher number keeps it. The number is part of the transaction, so it
        // cannot be stored without the layout it stands for.
        if (version() < CurrentVersion)
            exec("PRAGMA user_version = 2", setUp);
        exec("COMMIT", setUp);
    } catch (...) {
        rollback();
        throw;
    }
}

// One transaction with the rest of the set-up: a migration cut short leaves
// the first layout as it was.
void LedgerDatabase::migrateFromVersion1() {
    const QString what = QStringLiteral("cannot migrate its entries");
    // SQLite adds a NOT NULL column only with a default that is not NULL. The default also fills
    // the existing rows: their count of 1 is already right, while their last_time of 0 is
    // corrected by the UPDATE below.
    exec("ALTER TABLE deliveries ADD COLUMN last_time INTEGER NOT NULL DEFAULT 0", what);
    exec("ALTER TABLE deliveries ADD COLUMN count INTEGER NOT NULL DEFAULT 1", what);
    // The right-hand sides see the row as it was before the UPDATE. A row with time 5000 ends with
    // last_time 5000 and count 1, its texts turned into codes.
    exec("UPDATE deliveries SET last_time = time, kind = quillon_kind_code(kind),"
         " outcome = quillon_outcome_code(outcome),"
         " subscriber_key = quillon_subscriber_key(subscriber)",
         what);
    exec("DROP INDEX IF EXISTS deliveries_by_time", what);
    exec("DROP INDEX IF EXISTS deliveries_by_subscriber", what);
}

// SQLite ends the transaction by itself after some failures, such as a full disk; autocommit is
// then on again and a ROLLBACK would only be one more error. The result is ignored so that the
// failure that led here stays the one reported.
void LedgerDatabase::rollback() noexcept {
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool LedgerDatabase::hasTable() {
    const QString what = QStringLiteral("cannot read");
    LedgerStatement query =
        prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'deliveries'", what);
    return query.step(what);
}

// A file whose user_version was never set holds 0, which is reported as 1. So 0 and 1 give 1, 2
// gives 2, and a later 3 is passed on as 3.
int LedgerDatabase::version() {
    const QString what = QStringLiteral("cannot read");
    LedgerStatement query = prepare("PRAGMA user_version", what);
    const qint64 stored = query.step(what) ? query.number(0) : 0;
    return stored >= CurrentVersion ? int(stored) : 1;
}

void LedgerDatabase::exec(const char* sql, const QString& what) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message for the caller, so it is copied into the QString and then
        // released with sqlite3_free. The connection's own text stands in when no message was
        // allocated.
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        throwError(m_path, what, sqlite3_extended_errcode(m_db), text);
    }
}

// Compiles only the first statement in `sql`. When compiling fails there is no statement to
// release, and fail does not return.
LedgerStatement LedgerDatabase::prepare(const char* sql, const QString& what) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail(what);
    return LedgerStatement(*this, statement);
}

// Reads the connection's latest error, so it must be called before another SQLite call on it
// replaces that error.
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
    // Leaves the moved-from object with a null statement, which sqlite3_finalize ignores;
    // otherwise both destructors would finalize the same one.
    other.m_statement = nullptr;
}

// A null QString is bound as empty text, not as NULL, so it satisfies the table's NOT NULL
// columns.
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
    // Code and text are copied before the reset, which makes further calls on the same connection.
    // The reset leaves the statement ready to be bound and stepped again after the exception.
    const int code = m_db->lastErrorCode();
    const QString text = m_db->lastErrorText();
    reset();
    throwError(m_db->path(), what, code, text);
}

// sqlite3_reset alone would keep the old values. With the bindings cleared, a parameter not bound
// again is NULL in the next run rather than left over from the last one.
void LedgerStatement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// Meaningful only after step returned true, and until the next step or reset. As in textArgument,
// the text is fetched before its length; a NULL column reads as an empty string.
QString LedgerStatement::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

qint64 LedgerStatement::number(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

} // namespace quillon::store
