#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;

// The conference activity scan and the activity report.
class ActivityScan final {
public:
    explicit ActivityScan(EngineContext& context);
    Q_DISABLE_COPY_MOVE(ActivityScan)

    void ScanConfs();
    void New_Postings();

private:
    EngineContext& m_context;
};

} // namespace quillon
