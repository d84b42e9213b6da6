#include "AppDirectory.h"

#include <QDir>
#include <QFileInfo>

namespace quillon {

QString applicationDirectory() {
    const QString home = qEnvironmentVariable("QUILLON_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    return programDirectory();
}

QString programDirectory() {
    // /proc/self/exe answers even before (or without) an application object.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString applicationFilePath(const QString& fileName) {
    return QDir(applicationDirectory()).absoluteFilePath(fileName);
}

} // namespace quillon
