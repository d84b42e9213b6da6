#include "Notification.h"

#include "EngineContext.h"

namespace quillon {

Notification::Notification(EngineContext& context) : m_context(context) {}

void Notification::SendMessage() {}

} // namespace quillon
