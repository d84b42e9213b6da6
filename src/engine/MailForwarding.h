#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;
class MessageParsing;

// Forwarding a subscriber's BBS message to the subscriber's outside address
// by posting it again on the BBS.
class MailForwarding final {
public:
    MailForwarding(EngineContext& context, MessageParsing& messageParsing);
    Q_DISABLE_COPY_MOVE(MailForwarding)

    void MailFwd();

private:
    EngineContext& m_context;
    MessageParsing& m_messageParsing;
};

} // namespace quillon
