#include "SubscriptionInbox.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "SubscriberCommands.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/ServerConnection.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"

#include <QFile>

#include <set>

namespace quillon {
namespace {

using ErrorRecord::PutAsideReason;

// The server library's error number for a user id it does not know: the
// sender has been deleted, which is not a failure of the server.
constexpr std::int32_t ServerNoSuchUser = 1317;
// Its number for a login it refuses: a wrong password, or an unknown user id.
constexpr std::int32_t ServerLogonFailure = 1326;

constexpr std::int32_t PersonalMail = 0;

// The subscriber commands by the word that makes up the whole subject, in
// capitals; any other subject is a subscription.
struct InboxCommand {
    QLatin1StringView word;
    void (SubscriberCommands::*handler)(const InboxMessage&);
};

constexpr InboxCommand InboxCommands[] = {
    {QLatin1StringView("REMOVE"), &SubscriberCommands::DeleteMe},
    {QLatin1StringView("UPDATE"), &SubscriberCommands::UpdateMe},
    {QLatin1StringView("FORWARD"), &SubscriberCommands::StartForward},
    {QLatin1StringView("STOPFWD"), &SubscriberCommands::StopForward},
};

[[noreturn]] void failScratchFile(const QFile& file) {
    throw AppError(ErrorNumber::FileAccessError,
                   QStringLiteral("Path/File access error: ") +
                       QString::fromLatin1(SubscriptionInbox::ScratchFileName) +
                       QStringLiteral(": ") + file.errorString());
}

} // namespace

QString firstLineOf(const QString& text) {
    const qsizetype carriageReturn = text.indexOf(QLatin1Char('\r'));
    return carriageReturn < 0 ? text : text.left(carriageReturn);
}

SubscriptionInbox::SubscriptionInbox(EngineContext& context, SubscriberCommands& subscriberCommands)
    : m_context(context), m_subscriberCommands(subscriberCommands) {}

void SubscriptionInbox::CheckSubscribe() {
    MainWindowInterface& window = m_context.window;
    if (!Settings::isOn(m_context.settings, Settings::Key::UseMail))
        return;
    window.setButtonEnabled(MainWindowInterface::Button::Exit, false);
    window.setStateWord(StateWord::CheckingMail);
    window.clearStatus();
    m_subscriberCommands.startInboxCheck([this](std::int32_t senderId, const QString& password) {
        return checkSenderPassword(senderId, password);
    });

    ServerConnection connection(m_context.library, m_context.settings, m_context.errorLog);
    try {
        if (!m_context.connectForUsers(connection)) {
            showIdle();
            return;
        }
    } catch (const AppError& error) {
        reportError(error.number(), error.description());
        showIdle();
        return;
    }

    const QString name = Settings::setupValue(m_context.settings, Settings::Key::MailTo);
    try {
        m_context.letEventsRun();
        connection.createContext();
        connection.allocateNode();
        const QString password =
            Settings::setupValue(m_context.settings, Settings::Key::MailPasswd).toUpper();
        UserEntry entry{};
        const bool found = connection.findUser(name, entry);
        if (!found)
            window.addStatus(StatusText::inboxUserNotFound(name));
        UserRecord user{};
        m_accountId = entry.userId;
        m_accountPassword = password;
        const bool loggedIn = connection.logInUser(entry.userId, password, user);
        if (loggedIn) {
            window.addStatus(StatusText::inboxLoggedIn(name));
            window.addStatus(StatusText::checkingForNewSubscribers());
        } else {
            window.addStatus(StatusText::inboxCouldNotLogin(name));
        }
        if (found && !loggedIn) {
            const QString why = StatusText::notifyPasswordRefused(name);
            window.addStatus(why);
            m_context.errorLog.append(QStringLiteral("- ") + why + QLatin1Char(' ') +
                                      currentTimestampText());
        }
        runInbox(loggedIn);
    } catch (const AppError& error) {
        reportError(error.number(), error.description());
    }

    showIdle();
    try {
        if (connection.logout() != 0)
            window.addStatus(StatusText::inboxLoggedOut(name));
    } catch (const AppError&) {
        // The library failed already above and was reported there.
    }
    connection.release();
}

// The loop ends when no unread message can be read. Every message is taken
// off the unread list before the next is asked for, so a message offered a
// second time means the server would not let it go: stop rather than go round.
void SubscriptionInbox::runInbox(bool loggedIn) {
    WildcatLibrary& library = m_context.library;
    std::set<std::int32_t> offered;
    for (;;) {
        m_context.letEventsRun();
        m_context.letEventsRun();
        const std::int32_t id = library.GetFirstUnread(PersonalMail);
        // -1 is also the answer of a server that failed: that is no empty inbox.
        // Without a login it cannot be read at all, which is reported already.
        if (id == -1) {
            if (const std::int32_t error = library.WcGetLastError(); error != 0 && loggedIn)
                reportError(error, QStringLiteral("GetFirstUnread failed: the BBS server did not "
                                                  "answer (%1)")
                                       .arg(error));
            return;
        }
        MessageHeader header{};
        if (library.vbGetMessageById(PersonalMail, id, header) == 0)
            return;
        if (!offered.insert(header.messageId).second) {
            reportError(0, QStringLiteral("Message ") + QString::number(header.messageId) +
                               QStringLiteral(" is still unread after it was handled"));
            return;
        }
        if (handleMessage(header) == Outcome::Stop)
            return;
    }
}

SubscriptionInbox::Outcome SubscriptionInbox::handleMessage(const MessageHeader& header) {
    WildcatLibrary& library = m_context.library;
    if (header.passOver != 0)
        return putAside(header, PutAsideReason::Held);
    const QString path = ServerFileName::messageText(header.conference, header.messageId);
    if (library.WcExistFile(path) == 0)
        return putAside(header, PutAsideReason::NoText);
    const std::optional<QString> text = library.vbGetText(path);
    if (!text)
        return putAside(header, PutAsideReason::NoText);

    InboxMessage message;
    message.firstLine = trimBlanks(firstLineThroughScratchFile(*text)).toUpper();
    message.subject = trimBlanks(RecordText::read(header.subject));
    UserRecord sender{};
    if (library.vbGetUserById(header.senderUserId, sender) == 0) {
        // A command acts for its sender, so it never runs without one.
        const std::int32_t error = library.WcGetLastError();
        if (error == ServerNoSuchUser)
            return putAside(header, PutAsideReason::UnknownSender);
        // The server failed: leave the message as it is for the next scan.
        reportError(error, QStringLiteral("Cannot read the sender of message ") +
                               QString::number(header.messageId));
        return Outcome::Stop;
    }
    message.sender = trimBlanks(RecordText::read(sender.identity.userName));
    message.senderId = header.senderUserId;

    m_checkUnanswered = false;
    dispatch(message);
    if (m_checkUnanswered)
        return Outcome::Stop;

    library.vbMarkMessageRead(header);
    library.vbDeleteMessage(header);
    return Outcome::Next;
}

PasswordCheck SubscriptionInbox::checkSenderPassword(std::int32_t senderId,
                                                     const QString& password) {
    WildcatLibrary& library = m_context.library;
    UserRecord user{};
    const bool accepted = library.vbLoginUser(senderId, password, user) != 0;
    const std::int32_t error = accepted ? 0 : library.WcGetLastError();
    if (accepted)
        library.LogoutUser();
    UserRecord account{};
    const bool backIn = library.vbLoginUser(m_accountId, m_accountPassword, account) != 0;
    if (backIn && accepted)
        return PasswordCheck::Accepted;
    if (backIn && error == ServerLogonFailure)
        return PasswordCheck::Refused;
    const std::int32_t failure = backIn ? error : library.WcGetLastError();
    reportError(failure, QStringLiteral("The BBS server did not answer the password check of a "
                                        "subscription (%1); the message stays for the next scan")
                             .arg(failure));
    m_checkUnanswered = true;
    return PasswordCheck::Unanswered;
}

// Marked read, the message no longer comes first, and it stays on the server
// for the operator to look at.
SubscriptionInbox::Outcome SubscriptionInbox::putAside(const MessageHeader& header,
                                                       PutAsideReason reason) {
    m_context.window.addStatus(StatusText::messagePutAside(header.messageId, reason));
    m_context.errorLog.append(
        ErrorRecord::messagePutAside(currentTimestampText(), header.messageId, reason));
    m_context.library.vbMarkMessageRead(header);
    return Outcome::Next;
}

void SubscriptionInbox::dispatch(const InboxMessage& message) {
    const QString word = message.subject.toUpper();
    for (const InboxCommand& command : InboxCommands) {
        if (word == command.word) {
            (m_subscriberCommands.*command.handler)(message);
            return;
        }
    }
    m_context.window.addStatus(StatusText::newSubscriberFound());
    m_subscriberCommands.AddDatabase(message);
}

QString SubscriptionInbox::firstLineThroughScratchFile(const QString& text) {
    // The text may carry a password: the file is made afresh, for the owner
    // alone, never reusing one that is already there.
    QFile file(m_context.appFile(QString::fromLatin1(ScratchFileName)));
    if (file.exists())
        file.remove();
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        failScratchFile(file);
    const QByteArray bytes = (text + common::CrLf).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        file.remove();
        failScratchFile(file);
    }
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        failScratchFile(file);
    const QByteArray content = file.readAll();
    file.close();
    if (!file.remove())
        failScratchFile(file);
    return firstLineOf(QString::fromUtf8(content));
}

void SubscriptionInbox::reportError(int number, const QString& description) {
    m_context.window.addStatus(StatusText::error(number, description));
    m_context.errorLog.append(ErrorRecord::scanError(number, description));
}

void SubscriptionInbox::showIdle() {
    m_context.window.setStateWord(StateWord::Idle);
    m_context.window.setButtonEnabled(MainWindowInterface::Button::Exit, true);
}

} // namespace quillon
