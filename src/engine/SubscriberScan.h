#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;
class SubscriptionInbox;
class ActivityScan;
class NewMailCheck;

// One scan: the inbox, the activity scan when due, and each subscriber's
// new-mail check under one user connection.
class SubscriberScan final {
public:
    SubscriberScan(EngineContext& context, SubscriptionInbox& subscriptionInbox,
                   ActivityScan& activityScan, NewMailCheck& newMailCheck);
    Q_DISABLE_COPY_MOVE(SubscriberScan)

    void LogonUser();

private:
    EngineContext& m_context;
    SubscriptionInbox& m_subscriptionInbox;
    ActivityScan& m_activityScan;
    NewMailCheck& m_newMailCheck;
};

} // namespace quillon
