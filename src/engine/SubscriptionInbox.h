#pragma once

#include "core/Blanks.h"

#include "ServerRecords.h"

#include "core/ErrorRecords.h"

#include <QString>
#include <QtGlobal>

namespace quillon {

struct EngineContext;
class SubscriberCommands;
struct InboxMessage;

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
    Outcome handleMessage(const MessageHeader& header);
    Outcome putAside(const MessageHeader& header, ErrorRecord::PutAsideReason reason);
    void dispatch(const InboxMessage& message);
    // The first line of `text` as read back from the scratch file.
    QString firstLineThroughScratchFile(const QString& text);
    void reportError(int number, const QString& description);
    void showIdle();

    EngineContext& m_context;
    SubscriberCommands& m_subscriberCommands;
};

// The first line of a text: up to its first CR (a lone LF stays in the line).
QString firstLineOf(const QString& text);

} // namespace quillon
