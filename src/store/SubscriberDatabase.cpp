#include "SubscriberDatabase.h"

#include "NoCaseCompare.h"
#include "SqliteConnection.h"
#include "SubscriberRecord.h"
#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillon {
namespace {

// Lengths are checked by the database too, so that no other program writing to
// the file can store what the program itself would refuse. SQLite's length()
// counts characters of a text, as the field sizes do.
QString columnSql(int ordinal) {
    const SubscriberFieldInfo& info = subscriberFieldInfo(ordinal);
    const QString name = QString::fromLatin1(info.name);
    const QString valid = QStringLiteral("typeof(%1) = 'text' AND length(%1) BETWEEN 1 AND %2")
                              .arg(name)
                              .arg(info.size);
    const QString collation =
        ordinal == int(SubscriberField::Name)
            ? QStringLiteral(" COLLATE %1").arg(QLatin1StringView(NoCaseCollationName))
            : QString();
    if (info.required)
        return QStringLiteral("%1 TEXT NOT NULL DEFAULT '%2'%3 CHECK (%4)")
            .arg(name, QLatin1StringView(info.defaultValue), collation, valid);
    return QStringLiteral("%1 TEXT DEFAULT '%2'%3 CHECK (%1 IS NULL OR (%4))")
        .arg(name, QLatin1StringView(info.defaultValue), collation, valid);
}

QStringList schemaStatements() {
    QStringList columns;
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
        columns << columnSql(ordinal);
    return {
        QStringLiteral("CREATE TABLE Names (\n  %1\n)").arg(columns.join(QStringLiteral(",\n  "))),
        // The column's collation makes the index blind to letter case.
        QStringLiteral("CREATE UNIQUE INDEX Name ON Names (Name)"),
        QStringLiteral("PRAGMA user_version = 1"),
    };
}

[[noreturn]] void failCreate(int number, const QString& path, const QString& why) {
    throw AppError(number,
                   QStringLiteral("Cannot create the subscriber database %1: %2").arg(path, why));
}

[[noreturn]] void failNameTaken(const QString& path) {
    failCreate(ErrorNumber::DatabaseExists, path,
               QStringLiteral("a file of that name already exists; it was left unchanged."));
}

// Defines the table in the empty file `scratchPath`; failures name `path`.
void defineTable(const QString& scratchPath, const QString& path) {
    const QString connection = store::uniqueConnectionName("create");
    QSqlDatabase db;
    try {
        db = store::openSqliteFile(connection, scratchPath, 5000);
    } catch (const AppError& error) {
        failCreate(ErrorNumber::DatabaseEngineError, path, error.description());
    }
    QString failure;
    {
        QSqlQuery query(db);
        // Readers and a writer can then work side by side, from any process.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
            failure = query.lastError().text();
        if (failure.isEmpty() && !db.transaction())
            failure = db.lastError().text();
        for (const QString& statement : schemaStatements()) {
            if (failure.isEmpty() && !query.exec(statement))
                failure = query.lastError().text();
        }
        if (failure.isEmpty() && !db.commit())
            failure = db.lastError().text();
    }
    db = QSqlDatabase();
    store::closeSqliteConnection(connection);
    if (!failure.isEmpty())
        failCreate(ErrorNumber::DatabaseEngineError, path, failure);
}

void syncDirectory(const QString& directory) {
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool nameIsTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString resolveSubscriberDatabasePath(const QString& databaseName) {
    if (databaseName.isEmpty())
        return {};
    return QDir::cleanPath(applicationFilePath(databaseName));
}

void CreateSubscriberDatabase() {
    createSubscriberDatabaseFile(applicationFilePath(SubscriberDatabaseFileName));
}

void createSubscriberDatabaseFile(const QString& path) {
    if (nameIsTaken(path))
        failNameTaken(path);

    // The table is built in a private file beside the target and linked into
    // place complete: no half-made database ever carries the name, and a file
    // that appears under the name meanwhile is not replaced. The private file is
    // created readable by its owner only, as the database holds passwords.
    QTemporaryFile scratch(QFileInfo(path).absolutePath() + QStringLiteral("/.notify-new-XXXXXX"));
    if (!scratch.open())
        failCreate(ErrorNumber::FileAccessError, path, scratch.errorString());
    scratch.close();
    defineTable(scratch.fileName(), path);

    if (::link(QFile::encodeName(scratch.fileName()).constData(),
               QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        if (error == EEXIST)
            failNameTaken(path);
        failCreate(ErrorNumber::FileAccessError, path,
                   QString::fromLocal8Bit(std::strerror(error)));
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    syncDirectory(QFileInfo(path).absolutePath());
}

bool EnsureSubscriberDatabase() {
    const QString path = applicationFilePath(SubscriberDatabaseFileName);
    if (nameIsTaken(path))
        return false;
    try {
        createSubscriberDatabaseFile(path);
    } catch (const AppError& error) {
        // Made by someone else in the meantime: the check is satisfied.
        if (error.number() == ErrorNumber::DatabaseExists)
            return false;
        throw;
    }
    return true;
}

} // namespace quillon
