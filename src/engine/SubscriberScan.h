#pragma once

#include <QtGlobal>

#include <memory>

namespace quillon {

struct EngineContext;
class SubscriptionInbox;
class ActivityScan;
class NewMailCheck;
class SentIndex;
struct SubscriberRecord;

// How the last scan ended.
enum class ScanOutcome {
    NotRun,
    Completed,         // every row walked
    EmptyTable,        // no rows: "No Users to Scan for!"
    NobodyInDatabase,  // a row without a name stopped the walk
    ServerUnreachable, // no connection to the BBS server
    Failed,            // an error took the failure path
    Cancelled,         // a close of the program ended it
};

// One scan: the inbox, the activity scan when due, and each subscriber's
// new-mail check under one user connection.
class SubscriberScan final {
public:
    SubscriberScan(EngineContext& context, SubscriptionInbox& subscriptionInbox,
                   ActivityScan& activityScan, NewMailCheck& newMailCheck);
    ~SubscriberScan();
    Q_DISABLE_COPY_MOVE(SubscriberScan)

    void LogonUser();

    ScanOutcome lastOutcome() const { return m_lastOutcome; }

private:
    ScanOutcome scan();
    ScanOutcome walkSubscribers();
    void showIdle();
    void loginRefused(const SubscriberRecord& subscriber);
    template <typename Step> void passingOver(Step step);
    SentIndex& loginFailures();

    EngineContext& m_context;
    SubscriptionInbox& m_subscriptionInbox;
    ActivityScan& m_activityScan;
    NewMailCheck& m_newMailCheck;
    ScanOutcome m_lastOutcome = ScanOutcome::NotRun;
    std::unique_ptr<SentIndex> m_index;
};

} // namespace quillon
