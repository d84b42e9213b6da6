#include "SubscriberCommands.h"

#include "EngineContext.h"

namespace quillon {

SubscriberCommands::SubscriberCommands(EngineContext& context) : m_context(context) {}

void SubscriberCommands::AddDatabase() {}

void SubscriberCommands::DeleteMe() {}

void SubscriberCommands::UpdateMe() {}

void SubscriberCommands::BogusMessage() {}

void SubscriberCommands::StartForward() {}

void SubscriberCommands::StopForward() {}

} // namespace quillon
