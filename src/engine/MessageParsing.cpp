#include "MessageParsing.h"

#include "EngineContext.h"

namespace quillon {

MessageParsing::MessageParsing(EngineContext& context) : m_context(context) {}

void MessageParsing::ParseMessage() {}

} // namespace quillon
