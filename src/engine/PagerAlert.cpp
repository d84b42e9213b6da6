#include "PagerAlert.h"

#include "EngineContext.h"
#include "MessageParsing.h"

namespace quillon {

PagerAlertSender::PagerAlertSender(EngineContext& context, MessageParsing& messageParsing)
    : m_context(context), m_messageParsing(messageParsing) {}

void PagerAlertSender::PagerAlert() {}

} // namespace quillon
