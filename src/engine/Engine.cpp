#include "Engine.h"

#include "ActivityScan.h"
#include "MailForwarding.h"
#include "MessageParsing.h"
#include "NewMailCheck.h"
#include "Notification.h"
#include "PagerAlert.h"
#include "ScanScheduler.h"
#include "SubscriberCommands.h"
#include "SubscriberScan.h"
#include "SubscriptionInbox.h"

#include "server/ServerConnection.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberTable.h"

namespace quillon {

Engine::Engine(const EngineServices& services, QObject* parent)
    : QObject(parent),
      m_table(std::make_unique<SubscriberTable>()), m_context{
                                                        m_state,           services.window,
                                                        services.settings, services.errorLog,
                                                        services.library,  services.smtp,
                                                        *m_table,          services.appDirectory} {
    m_messageParsing = std::make_unique<MessageParsing>(m_context);
    m_notification = std::make_unique<Notification>(m_context);
    m_mailForwarding = std::make_unique<MailForwarding>(m_context, *m_messageParsing);
    m_pagerAlert = std::make_unique<PagerAlertSender>(m_context, *m_messageParsing);
    m_activityScan = std::make_unique<ActivityScan>(m_context);
    m_newMailCheck = std::make_unique<NewMailCheck>(m_context, *m_notification, *m_mailForwarding,
                                                    *m_pagerAlert, *m_activityScan);
    m_subscriberCommands = std::make_unique<SubscriberCommands>(m_context);
    m_subscriptionInbox = std::make_unique<SubscriptionInbox>(m_context, *m_subscriberCommands);
    m_subscriberScan = std::make_unique<SubscriberScan>(m_context, *m_subscriptionInbox,
                                                        *m_activityScan, *m_newMailCheck);
    m_scheduler = std::make_unique<ScanScheduler>(m_context, *m_subscriberScan);
}

Engine::~Engine() = default;

Engine::StartUp Engine::startUp() {
    return StartUp::Stopped;
}

void Engine::Timer1_Timer() {
    m_scheduler->Timer1_Timer();
}
void Engine::Timer2_Timer() {
    m_scheduler->Timer2_Timer();
}
void Engine::Cmd_Runn_Click() {
    m_scheduler->Cmd_Runn_Click();
}
void Engine::Cmd_Stopn_Click() {
    m_scheduler->Cmd_Stopn_Click();
}
void Engine::Cmd_Scan_Click() {
    m_scheduler->Cmd_Scan_Click();
}

void Engine::releaseServerContext() noexcept {
    ServerConnection(m_context.library, m_context.window, m_context.settings, m_context.errorLog)
        .release();
}

void Engine::requestClose() {
    if (m_state.ScanRunning)
        m_state.CloseRequested = true;
}

} // namespace quillon
