#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;
class SubscriberCommands;

// The notify account's inbox: each unread message classified and handed to
// its command.
class SubscriptionInbox final {
public:
    SubscriptionInbox(EngineContext& context, SubscriberCommands& subscriberCommands);
    Q_DISABLE_COPY_MOVE(SubscriptionInbox)

    void CheckSubscribe();

private:
    EngineContext& m_context;
    SubscriberCommands& m_subscriberCommands;
};

} // namespace quillon
