/*
 * Carries out the commands a user can send as an inbox message: subscribing, removing, changing
 * the address, and turning forwarding on or off. A command finds the sender's row in the
 * subscriber table, changes it, reports on the status list, and in three cases answers by mail.
 * The table has one current row, so the row must be found before it is read or edited, and an edit
 * that throws is cancelled by the command that began it. Replies pass through mayReply, whose
 * memory of answered senders lasts until startInboxCheck clears it.
 */
#include "SubscriberCommands.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "MailReport.h"

#include "MailAddress.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberRecord.h"
#include "store/SubscriberTable.h"

namespace quillon {
namespace {

using ErrorRecord::CommandAction;

using common::CrLf;

// Measured on the first line after the cut at its line feed: two characters are refused, three go
// on to the login check.
constexpr int MinPasswordLength = 3;

int ordinal(SubscriberField field) {
    // The table names its fields by plain int, so the enum's values have to agree with its field
    // numbers.
    return static_cast<int>(field);
}

// A password shows in the log as asterisks, never more of them than the
// password field holds: a huge first line must not grow the log by its size.
QString maskable(const QString& password) {
    // Only the length is bounded here: a password that fits comes back unchanged, still readable,
    // so the result belongs in the ErrorRecord builders that take it and not in a status line.
    return password.left(subscriberFieldInfo(SubscriberField::Password).size);
}

QString replyKindWord(SubscriberCommands::ReplyKind kind) {
    switch (kind) {
    case SubscriberCommands::ReplyKind::Subscription:
        return QStringLiteral("subscription");
    case SubscriberCommands::ReplyKind::Update:
        return QStringLiteral("update");
    case SubscriberCommands::ReplyKind::Forwarding:
        return QStringLiteral("forwarding");
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its word; this line
    // is reached only by a value outside the enum.
    return {};
}

} // namespace

QString cutAtLineFeed(const QString& text) {
    const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'));
    // "ABC\nDEF" gives "ABC", a text that starts with the line feed gives an empty string, and a
    // text without one comes back whole. A CR just before the line feed is kept.
    return lineFeed < 0 ? text : text.left(lineFeed);
}

namespace ReplyText {

QString subscribedSubject() {
    return QStringLiteral("Subscription Sucessfull!");
}

QString subscribedBody() {
    return QStringLiteral("You have been sucessfully subscribed to be Notified") + CrLf +
           QStringLiteral("when Personal Mail has been left for you.");
}

// Serves both a row that could not be stored and a password the BBS refused, so the mail does not
// tell the sender which of the two happened; the error log does.
QString subscriptionFailedSubject() {
    return QStringLiteral("Error Subscribing to Notify");
}

QString subscriptionFailedBody() {
    return QStringLiteral("There was an Error subscribing you for Notification of New Mail") +
           CrLf + QStringLiteral("Please try Again or Notify the System Administrator");
}

QString updatedSubject() {
    return QStringLiteral("Update Sucessfull!");
}

QString updatedBody(const QString& address) {
    return QStringLiteral("Your Email address for being Notified of New Personal mail has been") +
           CrLf + QStringLiteral("sucessfully updated to: ") + address;
}

QString forwardingSubject() {
    return QStringLiteral("Forwarding Setup");
}

QString forwardingBody(const QString& from) {
    return QStringLiteral("Your Email on ") + from + QStringLiteral("is now being Forwarded") +
           CrLf + QStringLiteral("to this Email Address.");
}

} // namespace ReplyText

// The context is held by reference and must outlive this object.
SubscriberCommands::SubscriberCommands(EngineContext& context) : m_context(context) {}

// Call this before the messages of each check. Without it, senders answered in the last check
// would still count as answered. An empty `checkPassword` is allowed and makes AddDatabase skip
// the login test.
void SubscriberCommands::startInboxCheck(SenderPasswordCheck checkPassword) {
    m_replied.clear();
    m_checkPassword = std::move(checkPassword);
}

// The subject carries the address and the first line the password. The tests run before the table
// is touched, so a refused request leaves no row behind. An empty subject is dropped without a
// status line, a log entry or a reply.
void SubscriberCommands::AddDatabase(const InboxMessage& message) {
    MainWindowInterface& window = m_context.window;
    const QString& address = message.subject;
    if (address.isEmpty())
        return;
    // The at sign first, as it always was; then the whole address, since it
    // becomes a mail recipient.
    if (!address.contains(QLatin1Char('@')) || !common::isMailAddress(address)) {
        window.addStatus(StatusText::bogusSubscribeMessage());
        m_context.errorLog.append(
            ErrorRecord::bogusSubscription(currentTimestampText(), address, message.sender));
        return;
    }
    // Events get their turn while nothing has been stored or answered for this message.
    m_context.letEventsRun();
    const QString password = cutAtLineFeed(message.firstLine);
    if (characterCount(password) < MinPasswordLength) {
        window.addStatus(StatusText::bogusPassword());
        m_context.errorLog.append(
            ErrorRecord::bogusPassword(currentTimestampText(), maskable(password), message.sender));
        return;
    }
    // A row whose password cannot log in would be a subscription that never
    // works: every scan would fail for it and the user would never hear why.
    // One too long for the row is refused by the table below, unasked.
    if (m_checkPassword && password.size() <= subscriberFieldInfo(SubscriberField::Password).size) {
        // Only Accepted goes on to the table. Refused is logged and answered; Unanswered returns
        // with no row, no reply and no log line, because a server failure says nothing about the
        // password.
        switch (m_checkPassword(message.senderId, password)) {
        case PasswordCheck::Accepted:
            break;
        case PasswordCheck::Refused:
            passwordRefused(message, password);
            return;
        case PasswordCheck::Unanswered:
            return;
        }
    }

    SubscriberTable& table = m_context.table;
    try {
        // The same request again (a message the last run could not delete, or
        // sent twice) is answered as the first one was.
        if (findSender(message.sender) && senderRowHolds(address)) {
            // The order of the two tests matters: findSender makes the row current and
            // senderRowHolds reads that row. A sender found with a different address goes on to
            // AddNew, just as an unknown sender does.
            welcome(message);
            return;
        }
        window.addStatus(StatusText::addingSubscriber());
        table.AddNew();
        table.setField(ordinal(SubscriberField::Name), message.sender);
        table.setField(ordinal(SubscriberField::Password), password);
        table.setField(ordinal(SubscriberField::Email), address);
        table.setField(ordinal(SubscriberField::Scan_For_Newmail), QStringLiteral("No"));
        table.Update();
        table.Refresh();
        // Counted only after Update and Refresh came through, and not on the repeat path above, so
        // a request sent twice adds one to the statistic.
        m_context.settings.IncrementStat(QString(Settings::Key::Subscribers));
        welcome(message);
    } catch (const AppError& error) {
        // Drops the new row if the failure came between AddNew and Update, so that no half-filled
        // record stays pending for the next command.
        table.CancelUpdate();
        subscriptionFailed(message, password, error.number(), error.description());
    }
}

// Shares the Subscription kind with both error replies: whichever comes first in an inbox check is
// the only one of them the sender gets.
void SubscriberCommands::welcome(const InboxMessage& message) {
    if (!mayReply(message, ReplyKind::Subscription, DeliveryKind::Welcome, message.subject))
        return;
    const Reply reply{message.subject, ReplyText::subscribedSubject(), ReplyText::subscribedBody(),
                      DeliveryKind::Welcome, cutAtLineFeed(message.firstLine)};
    // A welcome that did not go out is shown by the mail's own status line only.
    if (BogusMessage(reply, message).sent())
        m_context.window.addStatus(StatusText::newSubscriberMessageSent(message.sender));
}

QString SubscriberCommands::senderRowPassword() const {
    return m_context.table.field(ordinal(SubscriberField::Password));
}

bool SubscriberCommands::senderRowHolds(const QString& address) const {
    return m_context.table.field(ordinal(SubscriberField::Email))
               .compare(address, Qt::CaseInsensitive) == 0;
}

void SubscriberCommands::subscriptionFailed(const InboxMessage& message, const QString& password,
                                            int number, const QString& description) {
    // The library's last error is read before any reply goes out, since a later library call could
    // replace it.
    m_context.errorLog.append(
        ErrorRecord::subscriptionError(currentTimestampText(), message.sender, maskable(password),
                                       message.subject, number, description, lastSystemError()));
    if (!mayReply(message, ReplyKind::Subscription, DeliveryKind::ErrorReply, message.subject))
        return;
    // The failure is on record already; a mail that cannot go either shows
    // only in the status list.
    try {
        // This runs inside AddDatabase's catch handler, where that method's own try no longer
        // protects it, so a mail error has to be caught here.
        sendReply(Reply{message.subject, ReplyText::subscriptionFailedSubject(),
                        ReplyText::subscriptionFailedBody(), DeliveryKind::ErrorReply, password},
                  message);
    } catch (const AppError& mailError) {
        m_context.window.addStatus(StatusText::error(mailError.number(), mailError.description()));
    }
}

void SubscriberCommands::passwordRefused(const InboxMessage& message, const QString& password) {
    m_context.window.addStatus(StatusText::subscriptionPasswordRefused(message.sender));
    m_context.errorLog.append(
        ErrorRecord::subscriptionPasswordRefused(currentTimestampText(), message.sender));
    if (!mayReply(message, ReplyKind::Subscription, DeliveryKind::ErrorReply, message.subject))
        return;
    // AddDatabase calls this before its try block begins, so an AppError from the mail would
    // otherwise leave the command.
    try {
        sendReply(Reply{message.subject, ReplyText::subscriptionFailedSubject(),
                        ReplyText::subscriptionFailedBody(), DeliveryKind::ErrorReply, password},
                  message);
    } catch (const AppError& mailError) {
        m_context.window.addStatus(StatusText::error(mailError.number(), mailError.description()));
    }
}

bool SubscriberCommands::mayReply(const InboxMessage& message, ReplyKind kind, DeliveryKind mail,
                                  const QString& recipient) {
    const QString& sender = message.sender;
    // insert() both tests and marks: its second value is true only for a pair not yet in the set.
    // Upper-casing makes "Bob" and "BOB" one sender. The turn is used up here, before the mail is
    // tried, so a reply that fails to go out is not granted again in the same check.
    if (m_replied.insert({sender.toUpper(), kind}).second)
        return true;
    const QString word = replyKindWord(kind);
    m_context.window.addStatus(StatusText::replyHeldBack(sender, word));
    // A held-back reply still gets its ledger entry, under the kind of mail it would have been and
    // with the address it would have gone to.
    recordDelivery(m_context, {mail, sender}, recipient, DeliveryOutcome::HeldRateLimit,
                   StatusText::replyHeldBack(sender, word));
    m_context.errorLog.append(ErrorRecord::replyHeldBack(currentTimestampText(), sender, word));
    return false;
}

void SubscriberCommands::DeleteMe(const InboxMessage& message) {
    const CommandAction action = CommandAction::Deleting;
    try {
        if (!findSenderOrReport(action, message.sender))
            return;
        // Deletes the current row, which the lookup above has just set. No edit is opened here, so
        // the handler below has nothing to cancel.
        m_context.table.Delete();
        m_context.window.addStatus(StatusText::deleted(message.sender));
    } catch (const AppError& error) {
        reportCommandError(action, message.sender, error.number(), error.description());
    }
}

// The new address is checked before the row is edited, so a bad first line leaves the old address
// in place. The confirmation goes to the new address, not to the one it replaced.
void SubscriberCommands::UpdateMe(const InboxMessage& message) {
    const CommandAction action = CommandAction::Updating;
    SubscriberTable& table = m_context.table;
    try {
        if (!findSenderOrReport(action, message.sender))
            return;
        QString address;
        if (!takeAddressFromFirstLine(action, message, address))
            return;
        // Read while the row found above is still current, because storeSenderFields refreshes the
        // table. The reply needs it so that the ledger can keep it out of a quoted server answer.
        const QString password = senderRowPassword();
        storeSenderFields({{SubscriberField::Email, address}});
        m_context.window.addStatus(StatusText::updated(message.sender));
        if (mayReply(message, ReplyKind::Update, DeliveryKind::Update, address)) {
            // A reply that did not go out is shown by the mail's own status line only.
            if (BogusMessage(Reply{address, ReplyText::updatedSubject(),
                                   ReplyText::updatedBody(address), DeliveryKind::Update, password},
                             message)
                    .sent())
                m_context.window.addStatus(StatusText::updateMessageSent(message.sender));
        }
    } catch (const AppError& error) {
        // Ends an edit that threw between Edit and Update. The handler is also reached when the
        // lookup or the reply failed, with no edit open.
        table.CancelUpdate();
        reportCommandError(action, message.sender, error.number(), error.description());
    }
}

// Events run, but a close asked for meanwhile waits: the row is changed
// already, and the inbox marks the message read and deletes it before the scan
// may end, so a command is never left half done.
MailOutcome SubscriberCommands::BogusMessage(const Reply& reply, const InboxMessage& message) {
    m_context.window.processEvents();
    return sendReply(reply, message);
}

// Follows the same path as UpdateMe, but writes the forwarding address and leaves the notification
// address alone.
void SubscriberCommands::StartForward(const InboxMessage& message) {
    const CommandAction action = CommandAction::SettingUpForward;
    SubscriberTable& table = m_context.table;
    try {
        if (!findSenderOrReport(action, message.sender))
            return;
        QString address;
        if (!takeAddressFromFirstLine(action, message, address))
            return;
        const QString password = senderRowPassword();
        // Both fields go into one edit, so forwarding is not switched on without the address it
        // needs.
        storeSenderFields({{SubscriberField::Fwd_Mail, address},
                           {SubscriberField::Forward, QStringLiteral("Yes")}});
        m_context.window.addStatus(StatusText::forwardSetup(message.sender));
        if (mayReply(message, ReplyKind::Forwarding, DeliveryKind::Forwarding, address)) {
            if (BogusMessage(Reply{address, ReplyText::forwardingSubject(),
                                   ReplyText::forwardingBody(Settings::setupValue(
                                       m_context.settings, Settings::Key::From)),
                                   DeliveryKind::Forwarding, password},
                             message)
                    .sent())
                m_context.window.addStatus(StatusText::forwardMessageSent(message.sender));
        }
    } catch (const AppError& error) {
        table.CancelUpdate();
        reportCommandError(action, message.sender, error.number(), error.description());
    }
}

void SubscriberCommands::StopForward(const InboxMessage& message) {
    const CommandAction action = CommandAction::StoppingForward;
    SubscriberTable& table = m_context.table;
    try {
        if (!findSenderOrReport(action, message.sender))
            return;
        // Only the switch changes; the forwarding address stays in the row. This command sends no
        // reply, so the status line is its only sign of success.
        storeSenderFields({{SubscriberField::Forward, QStringLiteral("No")}});
        m_context.window.addStatus(StatusText::forwardStopped(message.sender));
    } catch (const AppError& error) {
        table.CancelUpdate();
        reportCommandError(action, message.sender, error.number(), error.description());
    }
}

// NoMatch tells about the latest FindFirst, so the two calls must stay together. On success the
// found row is current, which the field reads, Edit and Delete of the callers rely on.
bool SubscriberCommands::findSender(const QString& sender) {
    m_context.table.FindFirst(sender);
    return !m_context.table.NoMatch();
}

bool SubscriberCommands::findSenderOrReport(CommandAction action, const QString& sender) {
    if (findSender(sender))
        return true;
    // Number 0 with an empty description marks a sender without a row, as opposed to an AppError,
    // which brings its own number and text.
    reportCommandError(action, sender, 0, QString());
    return false;
}

// Needs the sender's row to be current. If a setField or Update throws, the edit stays open, and
// the calling command cancels it in its handler.
void SubscriberCommands::storeSenderFields(
    std::initializer_list<std::pair<SubscriberField, QString>> fields) {
    SubscriberTable& table = m_context.table;
    table.Edit();
    for (const auto& [field, value] : fields)
        table.setField(ordinal(field), value);
    table.Update();
    table.Refresh();
}

void SubscriberCommands::reportCommandError(CommandAction action, const QString& sender, int number,
                                            const QString& description) {
    m_context.errorLog.append(
        ErrorRecord::commandError(currentTimestampText(), action, sender, number, description));
    m_context.window.addStatus(StatusText::commandError(action, sender, number, description));
}

// A first line with a lone LF is cut there, as a password is: no line break
// ever reaches a stored address or a mail header.
bool SubscriberCommands::takeAddressFromFirstLine(CommandAction action, const InboxMessage& message,
                                                  QString& address) {
    address = cutAtLineFeed(message.firstLine).toLower();
    if (common::isMailAddress(address))
        return true;
    reportCommandError(action, message.sender, 0, ErrorRecord::invalidAddressDescription());
    return false;
}

MailOutcome SubscriberCommands::sendReply(const Reply& reply, const InboxMessage& message) {
    // Looked up for each reply, so a changed From setting applies to the next mail.
    const QString from = Settings::setupValue(m_context.settings, Settings::Key::From);
    return sendMail(m_context, OutgoingMail{reply.recipient, from, reply.subject, reply.body, true},
                    {reply.kind, message.sender, {}, reply.password});
}

// The error code the server library kept from its last call, which is the
// closest thing to the system's own error code at the moment of the failure.
int SubscriberCommands::lastSystemError() const noexcept {
    // This is called while an error record is being built, so a failure here must not hide the one
    // being reported; since the method is noexcept, an escaping exception would also end the
    // program. A library that is not loaded gives 0, the same as a failed query.
    try {
        return m_context.library.isLoaded() ? m_context.library.WcGetLastError() : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace quillon
