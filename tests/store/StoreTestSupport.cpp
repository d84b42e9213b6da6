/*
 * Gives the store tests a direct way into the database file through the SQLite C API, beside the
 * program's own store classes. A connection lasts from constructor to destructor, and the calls
 * between report result codes or text for the test to judge. The free functions supply a row to
 * vary and look at files from outside.
 */
#include "StoreTestSupport.h"

#include "store/NoCaseCompare.h"

#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

namespace quillon::test {

RawSqlite::RawSqlite(const QString& path, Collation collation) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, so a test cannot quietly make an
    // empty database by opening it.
    const int result =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    EXPECT_EQ(result, SQLITE_OK) << errorText().toStdString();
    sqlite3_busy_timeout(m_db, 10000);
    // Index comparisons run through this function. Where it is left out, inserts that touch the
    // index fail for want of the collation.
    if (collation == Collation::Registered) {
        EXPECT_EQ(sqlite3_create_collation_v2(m_db, NoCaseCollationName, SQLITE_UTF16_ALIGNED,
                                              nullptr, quillonNoCaseCollate, nullptr),
                  SQLITE_OK);
    }
}

RawSqlite::~RawSqlite() {
    sqlite3_close(m_db);
}

int RawSqlite::exec(const QString& sql) {
    return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

int RawSqlite::insert(const RawValues& values) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(
        m_db,
        "INSERT INTO Names (Name, Password, Email, Scan_For_Newmail, Conf1, Conf2, Conf3, Conf4, "
        "Conf5, Conf6, Forward, Fwd_Mail) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
        -1, &statement, nullptr);
    if (result != SQLITE_OK)
        return result;
    // Parameters count from 1 and fields from 0, so the column list above must stay in ordinal
    // order.
    for (int i = 0; i < SubscriberFieldCount; ++i) {
        const std::optional<QString>& value = values[size_t(i)];
        if (value) {
            const QByteArray utf8 = value->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone before the step
            // below.
            sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement, i + 1);
        }
    }
    // Constraint refusals surface here. An insert that works ends in SQLITE_DONE, which is mapped
    // to SQLITE_OK for callers.
    result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

QString RawSqlite::scalar(const QString& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        return QStringLiteral("<error: %1>").arg(errorText());
    QString text;
    // No row and a NULL value both leave the text empty.
    if (sqlite3_step(statement) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return text;
}

QString RawSqlite::errorText() const {
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

RawValues validRawRow(const QString& name) {
    const SubscriberRecord defaults = SubscriberRecord::defaults();
    RawValues values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = defaults.values[i];
    // The Name index is unique, so rows meant to coexist need different names.
    values[0] = name;
    return values;
}

int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type bits: 0100600 becomes 0600.
    return int(info.st_mode & 07777);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace quillon::test
