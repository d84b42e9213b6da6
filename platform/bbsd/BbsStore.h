#pragma once

// The BBS kept in a directory: the SQLite file bbs.db and the system key. Both
// bbsd and bbsctl work through this class, at the same time if need be.

#include "OutboundMail.h"
#include "PasswordHash.h"
#include "Sqlite.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillon::bbs {

// A refusal with the error number the client library reports for it.
class BbsError final : public std::runtime_error {
public:
    BbsError(std::int32_t code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code) {}
    std::int32_t code() const { return m_code; }

private:
    std::int32_t m_code;
};

// Widths of the record fields the names must fit.
inline constexpr int MaxUserNameLength = 72;
inline constexpr int MaxSysopNameLength = 28;
inline constexpr int MaxBbsNameLength = 52;
inline constexpr int MaxProfileNameLength = 24;
inline constexpr int MaxConferenceNameLength = 60;
inline constexpr int MaxSubjectLength = 72;
inline constexpr int MaxAttachmentNameLength = 16;
inline constexpr int MaxConferenceNumber = 32767;
inline constexpr qint64 MaxAttachmentBytes = 16 * 1024 * 1024;

struct UserRow {
    int id = 0;
    QString name;
    QString profile;
    QString passwordHash;
};

struct ConferenceRow {
    int number = 0;
    QString name;
};

struct MessageRow {
    int conference = 0;
    int id = 0;
    int fromId = 0;
    QString fromName;
    std::optional<int> toId; // none: to all, or to an address outside the BBS
    QString toName;
    std::optional<int> posterId; // the login that posted it, when not the system
    QString subject;
    QString text;
    int flag = 0;
    bool held = false;
    bool read = false;
    QString attachmentName;
    bool hasAttachment = false;
    QString created;
};

struct NewMessage {
    int conference = 0;
    int fromId = 0;
    QString fromName;
    std::optional<int> toId;
    QString toName;
    std::optional<int> posterId;
    QString subject;
    QString text;
    int flag = 0;
    bool held = false;
    QString attachmentName;
    std::optional<QByteArray> attachment;
    // A user's copy of mail addressed to that user, passed on to the user's
    // own outside address (forwarding): capped apart from the user's own mail.
    bool forwardedCopy = false;
};

class BbsStore final {
public:
    // Makes a new BBS in `dir`: conference 0 for personal mail, the sysop and a
    // random system key. A missing directory is made with mode 0700; one that
    // exists must be empty and keeps its mode. Names and the password are checked
    // before anything is touched.
    static void create(const QString& dir, const QString& bbsName, const QString& sysopName,
                       const QString& sysopPassword, HashCost cost = HashCost::Standard);
    // Opens the BBS in `dir`; throws BbsError when there is none.
    explicit BbsStore(const QString& dir);

    QString dir() const { return m_dir; }
    // How long a write waits for another writer of bbs.db (5 s unless set).
    void setBusyTimeout(std::chrono::milliseconds wait) { m_db->setBusyTimeout(wait); }
    static QString keyPath(const QString& dir);
    // The system key, as written by create().
    QByteArray systemKey() const;

    QString bbsName();
    QString sysopName();

    int addUser(const QString& name, const QString& password, const QString& profile,
                HashCost cost = HashCost::Standard);
    std::optional<UserRow> userByName(const QString& name);
    std::optional<UserRow> userById(int id);
    QList<UserRow> users();

    void addProfile(const QString& name);
    QStringList profiles();
    // The profile's name as stored, when a profile of that name exists.
    std::optional<QString> profileNamed(const QString& name);

    // Conferences are numbered without gaps: `number` must be the next one.
    void addConference(int number, const QString& name);
    std::optional<ConferenceRow> conference(int number);
    QList<ConferenceRow> conferences();
    int conferenceCount();
    int lastConference();
    int highMessageNumber(int conference);

    // Numbers the message in its conference (from 1) and stores it.
    int post(const NewMessage& message);
    std::optional<MessageRow> message(int conference, int id);
    QList<MessageRow> messages(std::optional<int> conference, std::optional<int> userId);
    void setRead(int conference, int id, bool read);
    void setHeld(int conference, int id, bool held);
    void deleteMessage(int conference, int id);

    // The unread view of one user: messages addressed to them and not yet read.
    int firstUnread(int conference, int userId);                // lowest id, or -1
    int highestUnreadBelow(int conference, int userId, int id); // or 0
    int nextConferenceUnread(int conference, int userId);       // or -1

    std::optional<QByteArray> attachment(int conference, int id);
    // The attachment's size in bytes, found without loading it; none when the
    // message has no attachment.
    std::optional<qint64> attachmentSize(int conference, int id);
    // Where a reader of an attachment stands: block and offset within it.
    struct AttachmentPosition {
        std::int64_t seq = 0;
        std::int64_t offset = 0;
    };
    // Up to `size` bytes from `at`, which moves on; empty at the end. Only the
    // bytes asked for are loaded, however large the blocks are.
    QByteArray readAttachment(int conference, int id, AttachmentPosition& at, int size);
    // The length of a message's text in characters (one byte each on the wire),
    // found without loading it; none when there is no such message.
    std::optional<qint64> textLength(int conference, int id);
    // Empties the message's attachment and marks it present (a file created anew).
    void startAttachment(int conference, int id);
    void appendAttachment(int conference, int id, const QByteArray& block);

    // Internet mail (OutboundMail.cpp): its delivery state, none for other messages.
    std::optional<Delivery> delivery(int conference, int id);
    QList<Delivery> pendingDeliveries();
    void setDelivery(int conference, int id, DeliveryState state, const QString& reason);
    // The mail server took the message at `acceptedMs` (ms since the epoch, UTC).
    void setDelivered(int conference, int id, qint64 acceptedMs);
    // Fails the message for good and, in the same transaction, posts `bounce`
    // (a personal message that stays on the BBS), when there is one.
    void failDelivery(int conference, int id, const QString& reason,
                      const std::optional<NewMessage>& bounce);
    // The first try of a user's internet mail, whatever came of it: what the
    // hourly caps count. A message is counted once, however often it is tried.
    void recordAttempt(int conference, int id, int posterId, bool forwardedCopy, qint64 atMs);
    // When `posterId` first tried internet mail of that kind since `sinceMs`
    // (ms since the epoch), ascending; deleted messages still count.
    QList<qint64> attemptsSince(int posterId, bool forwardedCopies, qint64 sinceMs);

private:
    void migrateOutbound();
    // Rewrites password hashes of an older form as SCRAM credentials.
    void migratePasswords();
    int insertMessage(const NewMessage& message);
    static bool isOutbound(const NewMessage& message);
    void queueOutbound(int conference, int id, bool forwardedCopy);

    QString m_dir;
    std::unique_ptr<Database> m_db;
};

// Names compare without regard to letter case and surrounding blanks.
QString nameKey(const QString& name);
// Refuses (InvalidParameter) a text with characters that the BBS's records,
// which hold Windows-1252 bytes, cannot carry.
void requireWindows1252(const QString& what, const QString& text);

} // namespace quillon::bbs
