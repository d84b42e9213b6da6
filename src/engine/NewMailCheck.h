#pragma once

#include "ScanState.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace quillon {

struct EngineContext;
class Notification;
class MailForwarding;
class PagerAlertSender;
class ActivityScan;
struct MessageHeader;
struct SubscriberRecord;

// The walk over one subscriber's unread messages, and the activity match.
class NewMailCheck final {
public:
    NewMailCheck(EngineContext& context, Notification& notification, MailForwarding& mailForwarding,
                 PagerAlertSender& pagerAlert, ActivityScan& activityScan);
    Q_DISABLE_COPY_MOVE(NewMailCheck)

    void CheckMail(const SubscriberRecord& subscriber);
    void DoMail(const SubscriberRecord& subscriber);

private:
    struct WalkSettings;
    // Steps 6 to 8: true when the walk found mail to announce.
    bool walk(const WalkSettings& settings, const SubscriberRecord& subscriber);
    void handleMessage(const WalkSettings& settings, const SubscriberRecord& subscriber,
                       const MessageHeader& header, std::int32_t conference,
                       std::int32_t& lastNamedConference, bool& found);
    void reportError(int number, const QString& description);
    void reportPagerMessagesOverLimit(const WalkSettings& settings);
    // Runs one step; a failure is reported and the check goes on with the next.
    template <typename Step> void passingOverFailures(Step step);

    EngineContext& m_context;
    Notification& m_notification;
    MailForwarding& m_mailForwarding;
    PagerAlertSender& m_pagerAlert;
    ActivityScan& m_activityScan;
    // The operator's walk: alerts tried, and marked messages past the limit.
    int m_pagerAlertsTried = 0;
    std::vector<MessageKey> m_pagerMessagesOverLimit;
};

} // namespace quillon
