#pragma once

#include "core/ErrorRecords.h"
#include "mail/MailOutcome.h"
#include "store/DeliveryEntry.h"
#include "store/SubscriberRecord.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <utility>

namespace quillon {

struct EngineContext;

// The facts of one inbox message a command acts on: the sender's user name,
// the subject, and the first line of the text, upper-cased.
struct InboxMessage {
    QString sender;
    QString subject;
    QString firstLine;
    std::int32_t senderId = 0;
};

// What the BBS said of a password tried as the sender's.
enum class PasswordCheck {
    Accepted,
    Refused,
    Unanswered, // the server failed: nothing is decided about the message
};
using SenderPasswordCheck =
    std::function<PasswordCheck(std::int32_t senderId, const QString& password)>;

// One reply mail to a sender, and what kind of mail the delivery ledger calls it.
struct Reply {
    QString recipient;
    QString subject;
    QString body;
    DeliveryKind kind = DeliveryKind::ErrorReply;
    // The sender's BBS password, which the delivery ledger must not keep should
    // a server's answer quote it. Only the password: an address the reply names
    // is what the operator needs to read there.
    QString password = {};
};

// The commands users send to the notify account: subscribe, remove,
// update, forwarding on and off, and the reply mail.
//
// Each acts on the facts of one inbox message and reports its own outcome and
// failures; none lets a failure of its own escape, so the inbox always goes on
// with the message.
class SubscriberCommands final {
public:
    explicit SubscriberCommands(EngineContext& context);
    Q_DISABLE_COPY_MOVE(SubscriberCommands)

    // A new inbox check: every sender may get one reply of each kind again.
    // `checkPassword` logs in as a sender to try the password of a subscription.
    void startInboxCheck(SenderPasswordCheck checkPassword = {});

    void AddDatabase(const InboxMessage& message);
    void DeleteMe(const InboxMessage& message);
    void UpdateMe(const InboxMessage& message);
    // Sends one reply mail about `message`; says how it ended.
    MailOutcome BogusMessage(const Reply& reply, const InboxMessage& message);
    void StartForward(const InboxMessage& message);
    void StopForward(const InboxMessage& message);

    // What a reply answers. A sender gets at most one reply of each kind per
    // inbox check, so that a pile of messages cannot turn the program into a
    // mail cannon aimed at an address the sender typed.
    enum class ReplyKind { Subscription, Update, Forwarding };

private:
    // Makes the sender's row current; false when there is none.
    bool findSender(const QString& sender);
    // The same, with the not-found lines of `action` when there is none.
    bool findSenderOrReport(ErrorRecord::CommandAction action, const QString& sender);
    // Stores the fields in the sender's row (current) and reads the table afresh.
    void storeSenderFields(std::initializer_list<std::pair<SubscriberField, QString>> fields);
    // Whether the sender may still get a reply of `kind` in this check; when
    // not, the held-back reply is reported and recorded as `mail` instead.
    bool mayReply(const InboxMessage& message, ReplyKind kind, DeliveryKind mail,
                  const QString& recipient);
    // The welcome of a subscription, after the row was stored or found stored.
    void welcome(const InboxMessage& message);
    // The password stored in the sender's row (current).
    QString senderRowPassword() const;
    // Whether the sender's row (current) holds `address` already.
    bool senderRowHolds(const QString& address) const;
    void subscriptionFailed(const InboxMessage& message, const QString& password, int number,
                            const QString& description);
    // The error-log line and the status line of a command that could not act.
    void reportCommandError(ErrorRecord::CommandAction action, const QString& sender, int number,
                            const QString& description);
    // The address on the first line of UPDATE and FORWARD, lower-cased; none
    // (and the refusal reported) when it is not one plain mailbox.
    bool takeAddressFromFirstLine(ErrorRecord::CommandAction action, const InboxMessage& message,
                                  QString& address);
    MailOutcome sendReply(const Reply& reply, const InboxMessage& message);
    int lastSystemError() const noexcept;

    // A password of a subscription the BBS refuses: the error reply and one line
    // in the error log; no row.
    void passwordRefused(const InboxMessage& message, const QString& password);

    EngineContext& m_context;
    std::set<std::pair<QString, ReplyKind>> m_replied;
    SenderPasswordCheck m_checkPassword;
};

// `text` cut before its first LF, if it holds one.
QString cutAtLineFeed(const QString& text);

// The reply mails, letter for letter ("Sucessfull" is the system's spelling).
namespace ReplyText {
QString subscribedSubject(); // "Subscription Sucessfull!"
QString subscribedBody();
QString subscriptionFailedSubject(); // "Error Subscribing to Notify"
QString subscriptionFailedBody();
QString updatedSubject(); // "Update Sucessfull!"
QString updatedBody(const QString& address);
QString forwardingSubject(); // "Forwarding Setup"
// "Your Email on " + the From setting + "is now being Forwarded", CR LF, ...
QString forwardingBody(const QString& from);
} // namespace ReplyText

} // namespace quillon
