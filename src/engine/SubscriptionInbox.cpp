#include "SubscriptionInbox.h"

#include "EngineContext.h"
#include "SubscriberCommands.h"

namespace quillon {

SubscriptionInbox::SubscriptionInbox(EngineContext& context, SubscriberCommands& subscriberCommands)
    : m_context(context), m_subscriberCommands(subscriberCommands) {}

void SubscriptionInbox::CheckSubscribe() {}

} // namespace quillon
