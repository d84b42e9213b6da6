#include "EngineContext.h"

#include "core/MainWindowInterface.h"

#include <QDir>

namespace quillon {

QString EngineContext::appFile(const QString& name) const {
    return QDir(appDirectory).filePath(name);
}

void EngineContext::letEventsRun() {
    window.processEvents();
    if (state.CloseRequested)
        throw ScanCancelled();
}

} // namespace quillon
