#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;
class Notification;
class MailForwarding;
class PagerAlertSender;
class ActivityScan;

// The walk over one subscriber's unread messages, and the activity match.
class NewMailCheck final {
public:
    NewMailCheck(EngineContext& context, Notification& notification, MailForwarding& mailForwarding,
                 PagerAlertSender& pagerAlert, ActivityScan& activityScan);
    Q_DISABLE_COPY_MOVE(NewMailCheck)

    void CheckMail();
    void DoMail();

private:
    EngineContext& m_context;
    Notification& m_notification;
    MailForwarding& m_mailForwarding;
    PagerAlertSender& m_pagerAlert;
    ActivityScan& m_activityScan;
};

} // namespace quillon
