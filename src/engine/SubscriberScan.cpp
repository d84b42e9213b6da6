#include "SubscriberScan.h"

#include "ActivityScan.h"
#include "EngineContext.h"
#include "NewMailCheck.h"
#include "SubscriptionInbox.h"

namespace quillon {

SubscriberScan::SubscriberScan(EngineContext& context, SubscriptionInbox& subscriptionInbox,
                               ActivityScan& activityScan, NewMailCheck& newMailCheck)
    : m_context(context), m_subscriptionInbox(subscriptionInbox), m_activityScan(activityScan),
      m_newMailCheck(newMailCheck) {}

void SubscriberScan::LogonUser() {}

} // namespace quillon
