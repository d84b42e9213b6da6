#include "ActivityScan.h"

#include "EngineContext.h"

namespace quillon {

ActivityScan::ActivityScan(EngineContext& context) : m_context(context) {}

void ActivityScan::ScanConfs() {}

void ActivityScan::New_Postings() {}

} // namespace quillon
