#include "NewMailCheck.h"

#include "ActivityScan.h"
#include "EngineContext.h"
#include "MailForwarding.h"
#include "Notification.h"
#include "PagerAlert.h"

namespace quillon {

NewMailCheck::NewMailCheck(EngineContext& context, Notification& notification,
                           MailForwarding& mailForwarding, PagerAlertSender& pagerAlert,
                           ActivityScan& activityScan)
    : m_context(context), m_notification(notification), m_mailForwarding(mailForwarding),
      m_pagerAlert(pagerAlert), m_activityScan(activityScan) {}

void NewMailCheck::CheckMail() {}

void NewMailCheck::DoMail() {}

} // namespace quillon
