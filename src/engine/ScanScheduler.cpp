#include "ScanScheduler.h"

#include "EngineContext.h"
#include "SubscriberScan.h"

namespace quillon {

ScanScheduler::ScanScheduler(EngineContext& context, SubscriberScan& subscriberScan)
    : m_context(context), m_subscriberScan(subscriberScan) {}

void ScanScheduler::Timer1_Timer() {}

void ScanScheduler::Timer2_Timer() {}

void ScanScheduler::Cmd_Runn_Click() {}

void ScanScheduler::Cmd_Stopn_Click() {}

void ScanScheduler::Cmd_Scan_Click() {}

bool ScanScheduler::runScan() {
    return false;
}

} // namespace quillon
