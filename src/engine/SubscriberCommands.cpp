#include "SubscriberCommands.h"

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

const QString CrLf = QStringLiteral("\r\n");

constexpr int MinPasswordLength = 3;

int ordinal(SubscriberField field) {
    return static_cast<int>(field);
}

// A password shows in the log as asterisks, never more of them than the
// password field holds: a huge first line must not grow the log by its size.
QString maskable(const QString& password) {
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
    return {};
}

} // namespace

QString cutAtLineFeed(const QString& text) {
    const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'));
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

SubscriberCommands::SubscriberCommands(EngineContext& context) : m_context(context) {}

void SubscriberCommands::startInboxCheck() {
    m_replied.clear();
}

void SubscriberCommands::AddDatabase() {
    ScanState& state = m_context.state;
    MainWindowInterface& window = m_context.window;
    if (state.InboxSubject.isEmpty())
        return;
    // The at sign first, as it always was; then the whole address, since it
    // becomes a mail recipient.
    if (!state.InboxSubject.contains(QLatin1Char('@')) ||
        !common::isMailAddress(state.InboxSubject)) {
        window.addStatus(StatusText::bogusSubscribeMessage());
        m_context.errorLog.append(ErrorRecord::bogusSubscription(
            currentTimestampText(), state.InboxSubject, state.InboxSender));
        return;
    }
    m_context.letEventsRun();
    state.InboxFirstLine = cutAtLineFeed(state.InboxFirstLine);
    if (characterCount(state.InboxFirstLine) < MinPasswordLength) {
        window.addStatus(StatusText::bogusPassword());
        m_context.errorLog.append(ErrorRecord::bogusPassword(
            currentTimestampText(), maskable(state.InboxFirstLine), state.InboxSender));
        return;
    }

    SubscriberTable& table = m_context.table;
    try {
        // The same request again (a message the last run could not delete, or
        // sent twice) is answered as the first one was.
        if (findSender() && senderRowHolds(state.InboxSubject)) {
            welcome();
            return;
        }
        window.addStatus(StatusText::addingSubscriber());
        table.AddNew();
        table.setField(ordinal(SubscriberField::Name), state.InboxSender);
        table.setField(ordinal(SubscriberField::Password), state.InboxFirstLine);
        table.setField(ordinal(SubscriberField::Email), state.InboxSubject);
        table.setField(ordinal(SubscriberField::Scan_For_Newmail), QStringLiteral("No"));
        table.Update();
        table.Refresh();
        m_context.settings.IncrementStat(QString(Settings::Key::Subscribers));
        welcome();
    } catch (const AppError& error) {
        table.CancelUpdate();
        subscriptionFailed(error.number(), error.description());
    }
}

void SubscriberCommands::welcome() {
    ScanState& state = m_context.state;
    if (!mayReply(ReplyKind::Subscription, DeliveryKind::Welcome, state.InboxSubject))
        return;
    state.ReplySubject = ReplyText::subscribedSubject();
    state.ReplyBody = ReplyText::subscribedBody();
    state.ReplyRecipient = state.InboxSubject;
    // A welcome that did not go out is shown by the mail's own status line only.
    if (BogusMessage(DeliveryKind::Welcome).sent())
        m_context.window.addStatus(StatusText::newSubscriberMessageSent(state.InboxSender));
    state.ReplySubject.clear();
    state.ReplyBody.clear();
}

bool SubscriberCommands::senderRowHolds(const QString& address) const {
    return m_context.table.field(ordinal(SubscriberField::Email))
               .compare(address, Qt::CaseInsensitive) == 0;
}

void SubscriberCommands::subscriptionFailed(int number, const QString& description) {
    const ScanState& state = m_context.state;
    m_context.errorLog.append(ErrorRecord::subscriptionError(
        currentTimestampText(), state.InboxSender, maskable(state.InboxFirstLine),
        state.InboxSubject, number, description, lastSystemError()));
    if (!mayReply(ReplyKind::Subscription, DeliveryKind::ErrorReply, state.InboxSubject))
        return;
    // The failure is on record already; a mail that cannot go either shows
    // only in the status list.
    try {
        sendReply(DeliveryKind::ErrorReply, state.InboxSubject,
                  ReplyText::subscriptionFailedSubject(), ReplyText::subscriptionFailedBody());
    } catch (const AppError& mailError) {
        m_context.window.addStatus(StatusText::error(mailError.number(), mailError.description()));
    }
}

bool SubscriberCommands::mayReply(ReplyKind kind, DeliveryKind mail, const QString& recipient) {
    const QString& sender = m_context.state.InboxSender;
    if (m_replied.insert({sender.toUpper(), kind}).second)
        return true;
    const QString word = replyKindWord(kind);
    m_context.window.addStatus(StatusText::replyHeldBack(sender, word));
    recordDelivery(m_context, {mail, sender}, recipient, DeliveryOutcome::HeldRateLimit,
                   StatusText::replyHeldBack(sender, word));
    m_context.errorLog.append(ErrorRecord::replyHeldBack(currentTimestampText(), sender, word));
    return false;
}

void SubscriberCommands::DeleteMe() {
    const CommandAction action = CommandAction::Deleting;
    try {
        if (!findSenderOrReport(action))
            return;
        m_context.table.Delete();
        m_context.window.addStatus(StatusText::deleted(m_context.state.InboxSender));
    } catch (const AppError& error) {
        reportCommandError(action, error.number(), error.description());
    }
}

void SubscriberCommands::UpdateMe() {
    const CommandAction action = CommandAction::Updating;
    ScanState& state = m_context.state;
    SubscriberTable& table = m_context.table;
    try {
        if (!findSenderOrReport(action))
            return;
        QString address;
        if (!takeAddressFromFirstLine(action, address))
            return;
        storeSenderFields({{SubscriberField::Email, address}});
        m_context.window.addStatus(StatusText::updated(state.InboxSender));
        if (mayReply(ReplyKind::Update, DeliveryKind::Update, address)) {
            replyThroughBogusMessage(DeliveryKind::Update, address, ReplyText::updatedSubject(),
                                     ReplyText::updatedBody(address));
            m_context.window.addStatus(StatusText::updateMessageSent(state.InboxSender));
        }
    } catch (const AppError& error) {
        table.CancelUpdate();
        reportCommandError(action, error.number(), error.description());
    }
}

// Events run, but a close asked for meanwhile waits: the row is changed
// already, and the inbox marks the message read and deletes it before the scan
// may end, so a command is never left half done.
MailOutcome SubscriberCommands::BogusMessage(DeliveryKind kind) {
    m_context.window.processEvents();
    const ScanState& state = m_context.state;
    return sendReply(kind, state.ReplyRecipient, state.ReplySubject, state.ReplyBody);
}

void SubscriberCommands::StartForward() {
    const CommandAction action = CommandAction::SettingUpForward;
    ScanState& state = m_context.state;
    SubscriberTable& table = m_context.table;
    try {
        if (!findSenderOrReport(action))
            return;
        QString address;
        if (!takeAddressFromFirstLine(action, address))
            return;
        storeSenderFields({{SubscriberField::Fwd_Mail, address},
                           {SubscriberField::Forward, QStringLiteral("Yes")}});
        m_context.window.addStatus(StatusText::forwardSetup(state.InboxSender));
        if (mayReply(ReplyKind::Forwarding, DeliveryKind::Forwarding, address)) {
            replyThroughBogusMessage(DeliveryKind::Forwarding, address,
                                     ReplyText::forwardingSubject(),
                                     ReplyText::forwardingBody(Settings::setupValue(
                                         m_context.settings, Settings::Key::From)));
            m_context.window.addStatus(StatusText::forwardMessageSent(state.InboxSender));
        }
    } catch (const AppError& error) {
        table.CancelUpdate();
        reportCommandError(action, error.number(), error.description());
    }
}

void SubscriberCommands::StopForward() {
    const CommandAction action = CommandAction::StoppingForward;
    SubscriberTable& table = m_context.table;
    try {
        if (!findSenderOrReport(action))
            return;
        storeSenderFields({{SubscriberField::Forward, QStringLiteral("No")}});
        m_context.window.addStatus(StatusText::forwardStopped(m_context.state.InboxSender));
    } catch (const AppError& error) {
        table.CancelUpdate();
        reportCommandError(action, error.number(), error.description());
    }
}

bool SubscriberCommands::findSender() {
    m_context.table.FindFirst(m_context.state.InboxSender);
    return !m_context.table.NoMatch();
}

bool SubscriberCommands::findSenderOrReport(CommandAction action) {
    if (findSender())
        return true;
    reportCommandError(action, 0, QString());
    return false;
}

void SubscriberCommands::storeSenderFields(
    std::initializer_list<std::pair<SubscriberField, QString>> fields) {
    SubscriberTable& table = m_context.table;
    table.Edit();
    for (const auto& [field, value] : fields)
        table.setField(ordinal(field), value);
    table.Update();
    table.Refresh();
}

void SubscriberCommands::replyThroughBogusMessage(DeliveryKind kind, const QString& recipient,
                                                  const QString& subject, const QString& body) {
    ScanState& state = m_context.state;
    state.ReplyRecipient = recipient;
    state.ReplySubject = subject;
    state.ReplyBody = body;
    BogusMessage(kind);
    clearReply();
}

void SubscriberCommands::reportCommandError(CommandAction action, int number,
                                            const QString& description) {
    const QString& sender = m_context.state.InboxSender;
    m_context.errorLog.append(
        ErrorRecord::commandError(currentTimestampText(), action, sender, number, description));
    m_context.window.addStatus(StatusText::commandError(action, sender, number, description));
}

// A first line with a lone LF is cut there, as a password is: no line break
// ever reaches a stored address or a mail header.
bool SubscriberCommands::takeAddressFromFirstLine(CommandAction action, QString& address) {
    address = cutAtLineFeed(m_context.state.InboxFirstLine).toLower();
    if (common::isMailAddress(address))
        return true;
    reportCommandError(action, 0, ErrorRecord::invalidAddressDescription());
    return false;
}

MailOutcome SubscriberCommands::sendReply(DeliveryKind kind, const QString& recipient,
                                          const QString& subject, const QString& body) {
    const QString from = Settings::setupValue(m_context.settings, Settings::Key::From);
    const ScanState& state = m_context.state;
    return sendMail(m_context, OutgoingMail{recipient, from, subject, body, true},
                    {kind, state.InboxSender, {}, state.InboxFirstLine});
}

void SubscriberCommands::clearReply() {
    ScanState& state = m_context.state;
    state.ReplyRecipient.clear();
    state.ReplySubject.clear();
    state.ReplyBody.clear();
}

// The error code the server library kept from its last call, which is the
// closest thing to the system's own error code at the moment of the failure.
int SubscriberCommands::lastSystemError() const noexcept {
    try {
        return m_context.library.isLoaded() ? m_context.library.WcGetLastError() : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace quillon
