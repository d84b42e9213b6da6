#pragma once

#include "core/Blanks.h"

#include "ServerRecords.h"
#include "SubscriberCommands.h"

#include "core/ErrorRecords.h"

#include <QString>
#include <QtGlobal>

namespace quillon {

struct EngineContext;

// The notify account's inbox: each unread message classified and handed to
// its command.
class SubscriptionInbox final {
public:
    SubscriptionInbox(EngineContext& context, SubscriberCommands& subscriberCommands);
    Q_DISABLE_COPY_MOVE(SubscriptionInbox)

    // Logs in as the notify account and handles its unread personal mail, one
    // message after another, until none is left. A message that cannot be
    // handled (held, without text, from a user the server no longer knows) is
    // put aside: marked read and left on the server.
    void CheckSubscribe();

    // The scratch file that carries each message's text.
    static constexpr const char* ScratchFileName = "msg.tmp";

private:
    enum class Outcome { Next, Stop };

    void runInbox(bool loggedIn);
    // Tries `password` by logging in as the sender, then logs the notify account
    // in again before the inbox goes on.
    PasswordCheck checkSenderPassword(std::int32_t senderId, const QString& password);
    Outcome handleMessage(const MessageHeader& header);
    Outcome putAside(const MessageHeader& header, ErrorRecord::PutAsideReason reason);
    void dispatch(const InboxMessage& message);
    // The first line of `text` as read back from the scratch file.
    QString firstLineThroughScratchFile(const QString& text);
    void reportError(int number, const QString& description);
    void showIdle();

    EngineContext& m_context;
    SubscriberCommands& m_subscriberCommands;
    // The notify account's login, taken again after a password check.
    std::int32_t m_accountId = 0;
    QString m_accountPassword;
    // A check the server did not answer: the message stays for the next scan.
    bool m_checkUnanswered = false;
};

// The first line of a text: up to its first CR (a lone LF stays in the line).
QString firstLineOf(const QString& text);

} // namespace quillon
