/*
 * Keeps a BBS in one directory: an SQLite database with users, security profiles, conferences,
 * messages and attachments, and a key file beside it. create() makes both and adds the sysop; the
 * constructor opens an existing database and runs the migrations before other calls use it. Names,
 * passwords, subjects and message texts are checked against Windows-1252 on their way in, and user
 * and profile names are matched through nameKey, so that case and outer blanks do not matter.
 * Looking up a user, conference or message that is not there gives an empty optional, while broken
 * rules raise BbsError.
 */
#include "BbsStore.h"

#include "PasswordHash.h"
#include "Protocol.h"
#include "RecordText.h"
#include "TlsIdentity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::bbs {
namespace {

namespace Error = protocol::Error;

// The conference row keeps the last number given out, so a deleted message's number is not used
// again. Messages are stored by their primary key without a rowid, while attachment_blocks keeps
// its rowid, which readAttachment needs to open a block. The cascade from messages to their blocks
// works when SQLite's foreign keys are switched on for the connection.
const char* const Schema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE profiles(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE);
CREATE TABLE users(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  profile TEXT NOT NULL DEFAULT '');
CREATE TABLE conferences(
  number INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  last_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE messages(
  conference INTEGER NOT NULL REFERENCES conferences(number),
  id INTEGER NOT NULL,
  from_id INTEGER NOT NULL,
  from_name TEXT NOT NULL,
  to_id INTEGER,
  to_name TEXT NOT NULL,
  poster_id INTEGER,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  flag INTEGER NOT NULL DEFAULT 0,
  held INTEGER NOT NULL DEFAULT 0,
  is_read INTEGER NOT NULL DEFAULT 0,
  attachment_name TEXT NOT NULL DEFAULT '',
  has_attachment INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  PRIMARY KEY(conference, id)) WITHOUT ROWID;
CREATE INDEX messages_unread ON messages(to_id, is_read, conference, id);
CREATE TABLE attachment_blocks(
  conference INTEGER NOT NULL,
  id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(conference, id, seq),
  FOREIGN KEY(conference, id) REFERENCES messages(conference, id) ON DELETE CASCADE);
)sql";

// Internet mail is never a user's unread mail, whatever addressee id it carries.
#define NotOutbound                                                                                \
    " AND NOT EXISTS (SELECT 1 FROM outbound_mail o "                                              \
    "WHERE o.conference = messages.conference AND o.id = messages.id)"

// messageFrom reads these by position, 0 to 14; a column added or moved here must be added or
// moved there too.
const char* const MessageColumns =
    "conference, id, from_id, from_name, to_id, to_name, poster_id, subject, body, flag, held, "
    "is_read, attachment_name, has_attachment, created";

QString databasePath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("bbs.db"));
}

QString keyFilePath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("system.key"));
}

// Turns one row selected with MessageColumns into a MessageRow. SQL NULL in to_id or poster_id
// leaves the field unset, so that it is not taken for user number 0.
MessageRow messageFrom(const Statement& row) {
    MessageRow m;
    m.conference = int(row.integer(0));
    m.id = int(row.integer(1));
    m.fromId = int(row.integer(2));
    m.fromName = row.text(3);
    if (!row.isNull(4))
        m.toId = int(row.integer(4));
    m.toName = row.text(5);
    if (!row.isNull(6))
        m.posterId = int(row.integer(6));
    m.subject = row.text(7);
    m.text = row.text(8);
    m.flag = int(row.integer(9));
    m.held = row.integer(10) != 0;
    m.read = row.integer(11) != 0;
    m.attachmentName = row.text(12);
    m.hasAttachment = row.integer(13) != 0;
    m.created = row.text(14);
    return m;
}

Statement& bindOptional(Statement& statement, int index, std::optional<int> value) {
    return value ? statement.bind(index, *value) : statement.bindNull(index);
}

// Expects id, name, profile, password_hash in this order, which is not the order of the table's
// columns.
UserRow userFrom(const Statement& row) {
    return {int(row.integer(0)), row.text(1), row.text(2), row.text(3)};
}

// Runs the code page check first: after it, each character is one UTF-16 unit and one byte, so the
// length is also the width in a record. Outer blanks count towards the length although callers
// store the name trimmed.
void checkLength(const QString& what, const QString& value, int max) {
    requireWindows1252(what, value);
    if (value.trimmed().isEmpty())
        throw BbsError(Error::InvalidParameter, what + QStringLiteral(" must not be empty"));
    if (value.size() > max)
        throw BbsError(Error::InvalidParameter,
                       what + QStringLiteral(" is longer than %1 characters").arg(max));
}

// Writes the key so that only the owner can ever read it: created exclusively
// with mode 0600, whatever the umask.
void writeKeyFile(const QString& path) {
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1)
        throw BbsError(Error::ServerFailure, QStringLiteral("no random bytes for the system key"));
    const QByteArray key =
        QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex() + '\n';
    // O_EXCL makes the call fail if the file exists, so an existing key is never overwritten.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw BbsError(Error::AccessDenied,
                       QStringLiteral("cannot create %1: %2")
                           .arg(path, QString::fromLocal8Bit(strerror(errno))));
    // The umask can take bits away from the mode given to open(), so it is set again. A short
    // write counts as failure, and fsync() asks for the key to be on disk before the caller goes
    // on.
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, key.constData(), size_t(key.size())) == key.size() &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        throw BbsError(Error::ServerFailure, QStringLiteral("cannot write %1").arg(path));
}

// A new directory is made private. One that exists keeps its mode (the operator
// chose it) and must be empty: anything else in it is not ours to mix a BBS into.
void prepareDirectory(const QString& dir) {
    const QFileInfo info(dir);
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        // mkpath makes the parents with the usual mode; the last directory gets 0700 from mkdir()
        // itself, so that it is not open to others for a moment.
        if (!QDir().mkpath(parent) ||
            (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST))
            throw BbsError(Error::AccessDenied,
                           QStringLiteral("cannot create %1: %2")
                               .arg(dir, QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    if (!info.isDir())
        throw BbsError(Error::AlreadyExists,
                       QStringLiteral("%1 exists and is not a directory").arg(dir));
    if (QFileInfo::exists(databasePath(dir)) || QFileInfo::exists(keyFilePath(dir)))
        throw BbsError(Error::AlreadyExists, QStringLiteral("%1 already holds a BBS").arg(dir));
    if (!QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        throw BbsError(Error::AlreadyExists,
                       QStringLiteral("%1 is not empty and holds no BBS; give an empty or new "
                                      "directory")
                           .arg(dir));
}

} // namespace

// The form in which names are compared and kept unique: " Sysop " and "SYSOP" both give "SYSOP".
QString nameKey(const QString& name) {
    return name.trimmed().toUpper();
}

// Encoding puts "?" for what it cannot hold and reports nothing, so the text is turned back and
// compared. A real "?" survives; U+0141 comes back as "?" and is refused.
void requireWindows1252(const QString& what, const QString& text) {
    const QByteArray bytes = RecordText::toWindows1252(text);
    const QString back = RecordText::fromWindows1252(bytes.constData(), std::size_t(bytes.size()));
    if (back == text)
        return;
    // Name the first character that does not survive the round trip.
    for (const char32_t c : text.toUcs4()) {
        // Goes by whole characters, so one stored as two UTF-16 units is named in full. The number
        // is padded to four digits: 0x141 is shown as U+0141.
        const QString one = QString::fromUcs4(&c, 1);
        const QByteArray encoded = RecordText::toWindows1252(one);
        if (RecordText::fromWindows1252(encoded.constData(), std::size_t(encoded.size())) != one)
            throw BbsError(Error::InvalidParameter,
                           QStringLiteral("%1 holds \"%2\" (U+%3), which the BBS's "
                                          "Windows-1252 text cannot hold")
                               .arg(what, one,
                                    QString::number(quint32(c), 16)
                                        .toUpper()
                                        .rightJustified(4, QLatin1Char('0'))));
    }
    throw BbsError(Error::InvalidParameter,
                   QStringLiteral("%1 cannot be held in Windows-1252 text").arg(what));
}

QString BbsStore::keyPath(const QString& dir) {
    return keyFilePath(dir);
}

// Checks names and password before writing, then prepares the directory, writes the key and makes
// the database. The sysop is added last through an ordinary BbsStore, so the same rules and
// hashing apply as for other users.
void BbsStore::create(const QString& dir, const QString& bbsName, const QString& sysopName,
                      const QString& sysopPassword, HashCost cost) {
    checkLength(QStringLiteral("The BBS name"), bbsName, MaxBbsNameLength);
    checkLength(QStringLiteral("The sysop name"), sysopName, MaxSysopNameLength);
    if (sysopPassword.isEmpty())
        throw BbsError(Error::InvalidParameter,
                       QStringLiteral("The sysop password must not be empty"));
    requireWindows1252(QStringLiteral("The sysop password"), sysopPassword);
    prepareDirectory(dir);

    writeKeyFile(keyPath(dir));
    {
        // The block ends the use of this connection before BbsStore opens the same file below.
        Database db(databasePath(dir), true);
        ::chmod(QFile::encodeName(databasePath(dir)).constData(), 0600);
        Transaction transaction(db);
        db.exec(Schema);
        db.prepare("INSERT INTO meta(key, value) VALUES ('schema', '1'), ('bbs_name', ?1), "
                   "('sysop_name', ?2)")
            .bind(1, bbsName.trimmed())
            .bind(2, sysopName.trimmed())
            .run();
        // Conference 0 has to be there from the start: addConference then takes 1 as the next
        // number.
        db.prepare("INSERT INTO conferences(number, name) VALUES (0, 'Personal Mail')").run();
        transaction.commit();
    }
    BbsStore(dir).addUser(sysopName, sysopPassword, QString(), cost);
}

// The test for the file comes first to give a clear message. The migrations work through m_db, so
// the database must be open before them.
BbsStore::BbsStore(const QString& dir) : m_dir(dir) {
    if (!QFileInfo::exists(databasePath(dir)))
        throw BbsError(Error::FileNotFound,
                       QStringLiteral("no BBS in %1 (run bbsctl init)").arg(dir));
    m_db = std::make_unique<Database>(databasePath(dir), false);
    migrateOutbound();
    migratePasswords();
    ensureTlsIdentity(dir);
}

// Replaces stored pbkdf2-sha256 hashes by what upgradedHash makes from them, without needing the
// passwords. The rows are collected first and the query ended, so that the table is not changed
// while it is being read. Where upgradedHash gives nothing the row stays as it is, and with
// nothing to change no transaction is opened.
void BbsStore::migratePasswords() {
    QList<std::pair<int, QString>> upgraded;
    {
        Statement q = m_db->prepare(
            "SELECT id, password_hash FROM users WHERE password_hash LIKE 'pbkdf2-sha256$%'");
        while (q.next())
            if (const auto hash = upgradedHash(q.text(1)))
                upgraded.append({int(q.integer(0)), *hash});
    }
    if (upgraded.isEmpty())
        return;
    Transaction transaction(*m_db);
    for (const auto& [id, hash] : upgraded)
        m_db->prepare("UPDATE users SET password_hash = ?1 WHERE id = ?2")
            .bind(1, hash)
            .bind(2, id)
            .run();
    transaction.commit();
}

// An empty result means that no key could be read and must not be taken for a key. Trimming
// removes the line feed that writeKeyFile adds.
QByteArray BbsStore::systemKey() const {
    QFile file(keyPath(m_dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(protocol::MaxNameBytes).trimmed();
}

QString BbsStore::bbsName() {
    Statement q = m_db->prepare("SELECT value FROM meta WHERE key = 'bbs_name'");
    return q.next() ? q.text(0) : QString();
}

QString BbsStore::sysopName() {
    Statement q = m_db->prepare("SELECT value FROM meta WHERE key = 'sysop_name'");
    return q.next() ? q.text(0) : QString();
}

// The password is hashed before the transaction begins, so a costly hash does not keep it open.
// The search for the name and the insert share the transaction, and the unique name_key column
// backs the search up.
int BbsStore::addUser(const QString& name, const QString& password, const QString& profile,
                      HashCost cost) {
    checkLength(QStringLiteral("A user name"), name, MaxUserNameLength);
    if (password.trimmed().isEmpty())
        throw BbsError(Error::InvalidParameter, QStringLiteral("A password must not be empty"));
    requireWindows1252(QStringLiteral("The password"), password);
    QString storedProfile;
    if (!profile.trimmed().isEmpty()) {
        const auto known = profileNamed(profile);
        if (!known)
            throw BbsError(Error::NotFound,
                           QStringLiteral("no security profile \"%1\"").arg(profile.trimmed()));
        // Stores the profile's own spelling, so "guest" is kept as "Guest" if the profile was
        // added that way.
        storedProfile = *known;
    }
    const QString hash = hashPassword(password, cost);
    Transaction transaction(*m_db);
    if (userByName(name))
        throw BbsError(Error::UserExists,
                       QStringLiteral("user \"%1\" already exists").arg(name.trimmed()));
    m_db->prepare(
            "INSERT INTO users(name, name_key, password_hash, profile) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, name.trimmed())
        .bind(2, nameKey(name))
        .bind(3, hash)
        .bind(4, storedProfile)
        .run();
    // Belongs to the latest insert on this connection, so it is read before another one can run.
    const int id = int(m_db->lastInsertId());
    transaction.commit();
    return id;
}

std::optional<UserRow> BbsStore::userByName(const QString& name) {
    Statement q =
        m_db->prepare("SELECT id, name, profile, password_hash FROM users WHERE name_key = ?1");
    q.bind(1, nameKey(name));
    if (!q.next())
        return std::nullopt;
    return userFrom(q);
}

std::optional<UserRow> BbsStore::userById(int id) {
    Statement q = m_db->prepare("SELECT id, name, profile, password_hash FROM users WHERE id = ?1");
    q.bind(1, id);
    if (!q.next())
        return std::nullopt;
    return userFrom(q);
}

QList<UserRow> BbsStore::users() {
    QList<UserRow> out;
    Statement q = m_db->prepare("SELECT id, name, profile, password_hash FROM users ORDER BY id");
    while (q.next())
        out.append(userFrom(q));
    return out;
}

void BbsStore::addProfile(const QString& name) {
    checkLength(QStringLiteral("A profile name"), name, MaxProfileNameLength);
    Transaction transaction(*m_db);
    if (profileNamed(name))
        throw BbsError(
            Error::AlreadyExists,
            QStringLiteral("security profile \"%1\" already exists").arg(name.trimmed()));
    m_db->prepare("INSERT INTO profiles(name, name_key) VALUES (?1, ?2)")
        .bind(1, name.trimmed())
        .bind(2, nameKey(name))
        .run();
    transaction.commit();
}

QStringList BbsStore::profiles() {
    QStringList out;
    Statement q = m_db->prepare("SELECT name FROM profiles ORDER BY id");
    while (q.next())
        out.append(q.text(0));
    return out;
}

// Returns the spelling in the table, not the one asked for; addUser relies on this.
std::optional<QString> BbsStore::profileNamed(const QString& name) {
    Statement q = m_db->prepare("SELECT name FROM profiles WHERE name_key = ?1");
    q.bind(1, nameKey(name));
    if (!q.next())
        return std::nullopt;
    return q.text(0);
}

// Numbers run from 0 without gaps. With 0 to 4 present, 3 is refused as existing, 7 as leaving a
// gap, and 5 is accepted. The order of the two tests picks the fitting message.
void BbsStore::addConference(int number, const QString& name) {
    if (number < 0 || number > MaxConferenceNumber)
        throw BbsError(
            Error::InvalidParameter,
            QStringLiteral("a conference number lies between 0 and %1").arg(MaxConferenceNumber));
    checkLength(QStringLiteral("A conference name"), name, MaxConferenceNameLength);
    Transaction transaction(*m_db);
    if (conference(number))
        throw BbsError(Error::AlreadyExists,
                       QStringLiteral("conference %1 already exists").arg(number));
    // Readers take the count less one as the last conference: no gaps.
    if (const int next = lastConference() + 1; number != next)
        throw BbsError(Error::InvalidParameter,
                       QStringLiteral("conference %1 would leave a gap; the next number is %2")
                           .arg(number)
                           .arg(next));
    m_db->prepare("INSERT INTO conferences(number, name) VALUES (?1, ?2)")
        .bind(1, number)
        .bind(2, name.trimmed())
        .run();
    transaction.commit();
}

std::optional<ConferenceRow> BbsStore::conference(int number) {
    Statement q = m_db->prepare("SELECT number, name FROM conferences WHERE number = ?1");
    q.bind(1, number);
    if (!q.next())
        return std::nullopt;
    return ConferenceRow{int(q.integer(0)), q.text(1)};
}

QList<ConferenceRow> BbsStore::conferences() {
    QList<ConferenceRow> out;
    Statement q = m_db->prepare("SELECT number, name FROM conferences ORDER BY number");
    while (q.next())
        out.append({int(q.integer(0)), q.text(1)});
    return out;
}

int BbsStore::conferenceCount() {
    Statement q = m_db->prepare("SELECT COUNT(*) FROM conferences");
    q.next();
    return int(q.integer(0));
}

// MAX over an empty table gives one row holding NULL; -1 then makes 0 the next number.
int BbsStore::lastConference() {
    Statement q = m_db->prepare("SELECT MAX(number) FROM conferences");
    q.next();
    return q.isNull(0) ? -1 : int(q.integer(0));
}

// Looks at the messages present, not at last_id. If 1 to 5 were posted and 5 deleted, this gives 4
// while the next post becomes 6.
int BbsStore::highMessageNumber(int conference) {
    Statement q = m_db->prepare("SELECT MAX(id) FROM messages WHERE conference = ?1");
    q.bind(1, conference);
    q.next();
    return q.isNull(0) ? 0 : int(q.integer(0));
}

// An outbound message and its place in the queue are committed together, so that it is not stored
// without being queued.
int BbsStore::post(const NewMessage& message) {
    Transaction transaction(*m_db);
    const int id = insertMessage(message);
    if (isOutbound(message))
        queueOutbound(message.conference, id, message.forwardedCopy);
    transaction.commit();
    return id;
}

// Opens no transaction, so the caller must hold one: the raised last_id, the message and its
// attachment belong together. The text checks come first, so refused text uses up no number.
int BbsStore::insertMessage(const NewMessage& message) {
    requireWindows1252(QStringLiteral("The subject"), message.subject);
    requireWindows1252(QStringLiteral("The text"), message.text);
    requireWindows1252(QStringLiteral("The addressee"), message.toName);
    requireWindows1252(QStringLiteral("The attachment's name"), message.attachmentName);
    Statement number = m_db->prepare("SELECT last_id FROM conferences WHERE number = ?1");
    number.bind(1, message.conference);
    if (!number.next())
        throw BbsError(Error::NotFound, QStringLiteral("no conference %1").arg(message.conference));
    // Added in 64 bits, so 2147483647 + 1 is seen as too large instead of overflowing. Message
    // numbers must fit the 32-bit field of the records.
    const std::int64_t next = number.integer(0) + 1;
    if (next > std::numeric_limits<std::int32_t>::max())
        throw BbsError(
            Error::NoSystemResources,
            QStringLiteral("conference %1 has no message numbers left").arg(message.conference));
    const int id = int(next);
    m_db->prepare("UPDATE conferences SET last_id = ?2 WHERE number = ?1")
        .bind(1, message.conference)
        .bind(2, id)
        .run();
    Statement insert = m_db->prepare(
        "INSERT INTO messages(conference, id, from_id, from_name, to_id, to_name, poster_id, "
        "subject, body, flag, held, attachment_name, has_attachment, created) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    insert.bind(1, message.conference)
        .bind(2, id)
        .bind(3, message.fromId)
        .bind(4, message.fromName);
    bindOptional(insert, 5, message.toId);
    insert.bind(6, message.toName);
    bindOptional(insert, 7, message.posterId);
    insert.bind(8, message.subject)
        .bind(9, message.text)
        .bind(10, message.flag)
        .bind(11, message.held ? 1 : 0)
        .bind(12, message.attachmentName)
        .bind(13, message.attachment ? 1 : 0)
        .bind(14, QDateTime::currentDateTime().toString(Qt::ISODate));
    insert.run();
    // An empty attachment sets has_attachment but gets no block; attachment() then returns empty
    // data rather than none.
    if (message.attachment && !message.attachment->isEmpty())
        m_db->prepare(
                "INSERT INTO attachment_blocks(conference, id, seq, data) VALUES (?1, ?2, 0, ?3)")
            .bind(1, message.conference)
            .bind(2, id)
            .bindBlob(3, *message.attachment)
            .run();
    return id;
}

std::optional<MessageRow> BbsStore::message(int conference, int id) {
    Statement q = m_db->prepare((QByteArray("SELECT ") + MessageColumns +
                                 " FROM messages WHERE conference = ?1 AND id = ?2")
                                    .constData());
    q.bind(1, conference).bind(2, id);
    if (!q.next())
        return std::nullopt;
    return messageFrom(q);
}

// A filter left out is bound as NULL and switches its condition off, so one statement serves all
// four combinations. The user matches as addressee or as sender.
QList<MessageRow> BbsStore::messages(std::optional<int> conference, std::optional<int> userId) {
    Statement q =
        m_db->prepare((QByteArray("SELECT ") + MessageColumns +
                       " FROM messages WHERE (?1 IS NULL OR conference = ?1) AND "
                       "(?2 IS NULL OR to_id = ?2 OR from_id = ?2) ORDER BY conference, id")
                          .constData());
    bindOptional(q, 1, conference);
    bindOptional(q, 2, userId);
    QList<MessageRow> out;
    while (q.next())
        out.append(messageFrom(q));
    return out;
}

// A message that does not exist is no error: the statement changes no row. setHeld and
// deleteMessage behave alike.
void BbsStore::setRead(int conference, int id, bool read) {
    m_db->prepare("UPDATE messages SET is_read = ?3 WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, read ? 1 : 0)
        .run();
}

void BbsStore::setHeld(int conference, int id, bool held) {
    m_db->prepare("UPDATE messages SET held = ?3 WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .bind(3, held ? 1 : 0)
        .run();
}

// Attachment blocks go through the cascade in the schema. last_id stays, so the number is not
// given out again.
void BbsStore::deleteMessage(int conference, int id) {
    m_db->prepare("DELETE FROM messages WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .run();
}

// MIN without a matching row gives NULL, returned as -1. NotOutbound opens with AND and refers to
// messages by its table name, so it must follow a WHERE clause on that table without an alias.
int BbsStore::firstUnread(int conference, int userId) {
    Statement q = m_db->prepare("SELECT MIN(id) FROM messages "
                                "WHERE to_id = ?2 AND is_read = 0 AND conference = ?1" NotOutbound);
    q.bind(1, conference).bind(2, userId);
    q.next();
    return q.isNull(0) ? -1 : int(q.integer(0));
}

// Nothing found gives 0 here, not -1 as in firstUnread; posted messages start at 1, so 0 is free.
// With 2, 5 and 9 unread, an id of 9 gives 5.
int BbsStore::highestUnreadBelow(int conference, int userId, int id) {
    Statement q = m_db->prepare(
        "SELECT MAX(id) FROM messages "
        "WHERE to_id = ?2 AND is_read = 0 AND conference = ?1 AND id < ?3" NotOutbound);
    q.bind(1, conference).bind(2, userId).bind(3, id);
    q.next();
    return q.isNull(0) ? 0 : int(q.integer(0));
}

// Looks at higher conference numbers and does not wrap round. With unread mail in 0, 3 and 7, 3
// gives 7 and 7 gives -1.
int BbsStore::nextConferenceUnread(int conference, int userId) {
    Statement q = m_db->prepare("SELECT MIN(conference) FROM messages "
                                "WHERE to_id = ?2 AND is_read = 0 AND conference > ?1" NotOutbound);
    q.bind(1, conference).bind(2, userId);
    q.next();
    return q.isNull(0) ? -1 : int(q.integer(0));
}

std::optional<QByteArray> BbsStore::attachment(int conference, int id) {
    const auto row = message(conference, id);
    if (!row || !row->hasAttachment)
        return std::nullopt;
    QByteArray data;
    Statement q = m_db->prepare("SELECT data FROM attachment_blocks "
                                "WHERE conference = ?1 AND id = ?2 ORDER BY seq");
    q.bind(1, conference).bind(2, id);
    while (q.next())
        data += q.blob(0);
    return data;
}

// Adds up the block lengths in SQL without loading the data into this program. No message or no
// attachment gives no value; an attachment without blocks gives 0.
std::optional<qint64> BbsStore::attachmentSize(int conference, int id) {
    Statement q = m_db->prepare("SELECT m.has_attachment, (SELECT COALESCE(SUM(length(b.data)), 0) "
                                "FROM attachment_blocks b "
                                "WHERE b.conference = m.conference AND b.id = m.id) "
                                "FROM messages m WHERE m.conference = ?1 AND m.id = ?2");
    q.bind(1, conference).bind(2, id);
    if (!q.next() || q.integer(0) == 0)
        return std::nullopt;
    return q.integer(1);
}

// Continues from `at` and moves it on, so repeated calls walk through the attachment. With two
// blocks of 10 bytes and `at` in block 0 at offset 8, a request for 6 takes the last 2 bytes of
// the first block and 4 of the second, and leaves block 1, offset 4. Fewer bytes than asked for
// mean that the end was reached or a read gave nothing.
QByteArray BbsStore::readAttachment(int conference, int id, AttachmentPosition& at, int size) {
    QByteArray out;
    while (out.size() < size) {
        Statement q = m_db->prepare("SELECT rowid, seq, length(data) FROM attachment_blocks "
                                    "WHERE conference = ?1 AND id = ?2 AND seq >= ?3 "
                                    "ORDER BY seq LIMIT 1");
        q.bind(1, conference).bind(2, id).bind(3, at.seq);
        if (!q.next())
            break;
        const std::int64_t rowid = q.integer(0);
        const std::int64_t seq = q.integer(1);
        const std::int64_t length = q.integer(2);
        // The block asked for is not there and a later one was found, in which the old offset has
        // no meaning.
        if (seq != at.seq) {
            at.seq = seq;
            at.offset = 0;
        }
        if (at.offset >= length) {
            ++at.seq;
            at.offset = 0;
            continue;
        }
        const QByteArray part =
            m_db->readBlob("attachment_blocks", "data", rowid, at.offset, int(size - out.size()));
        // Without this the loop would go on for ever, as nothing moves forward.
        if (part.isEmpty())
            break;
        out += part;
        at.offset += part.size();
    }
    return out;
}

// length() counts the characters of a text value up to a NUL, not its stored bytes. As
// insertMessage admits Windows-1252 text alone, a character here is one byte in that code page.
std::optional<qint64> BbsStore::textLength(int conference, int id) {
    Statement q =
        m_db->prepare("SELECT length(body) FROM messages WHERE conference = ?1 AND id = ?2");
    q.bind(1, conference).bind(2, id);
    if (!q.next())
        return std::nullopt;
    return q.integer(0);
}

// Clears blocks from an earlier upload, so the next appendAttachment starts at seq 0. The flag is
// set at once, so a message whose blocks have not come yet has an attachment of size 0.
void BbsStore::startAttachment(int conference, int id) {
    Transaction transaction(*m_db);
    m_db->prepare("DELETE FROM attachment_blocks WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .run();
    m_db->prepare("UPDATE messages SET has_attachment = 1 WHERE conference = ?1 AND id = ?2")
        .bind(1, conference)
        .bind(2, id)
        .run();
    transaction.commit();
}

// Numbers the block inside the insert itself: -1 + 1 = 0 for the first, and 2 when 0 and 1 are
// there. The blocks must arrive in order, as seq is what readers sort by.
void BbsStore::appendAttachment(int conference, int id, const QByteArray& block) {
    if (block.isEmpty())
        return;
    m_db->prepare("INSERT INTO attachment_blocks(conference, id, seq, data) VALUES (?1, ?2, "
                  "(SELECT COALESCE(MAX(seq), -1) + 1 FROM attachment_blocks "
                  "WHERE conference = ?1 AND id = ?2), ?3)")
        .bind(1, conference)
        .bind(2, id)
        .bindBlob(3, block)
        .run();
}

} // namespace quillon::bbs
