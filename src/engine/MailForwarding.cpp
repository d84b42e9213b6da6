#include "MailForwarding.h"

#include "EngineContext.h"
#include "MessageParsing.h"

namespace quillon {

MailForwarding::MailForwarding(EngineContext& context, MessageParsing& messageParsing)
    : m_context(context), m_messageParsing(messageParsing) {}

void MailForwarding::MailFwd() {}

} // namespace quillon
