#include "AppDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quillon {

namespace {

// An installed program cannot write beside itself in /usr/bin; one that finds
// this file beside it (the build tree, or a copy the operator keeps in a
// directory of its own) keeps its data there.
constexpr QLatin1StringView PortableMarker{"notify.portable"};

QString installedDataDirectory() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString directory = QDir(base).absoluteFilePath(QStringLiteral("QuillonUtil"));
    if (!QFileInfo::exists(directory) && QDir().mkpath(directory))
        QFile::setPermissions(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return directory;
}

} // namespace

QString applicationDirectory() {
    const QString home = qEnvironmentVariable("QUILLON_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    if (runsFromBuildTree())
        return programDirectory();
    return installedDataDirectory();
}

bool runsFromBuildTree() {
    return QFileInfo::exists(QDir(programDirectory()).filePath(PortableMarker));
}

QString programDirectory() {
    // /proc/self/exe answers even before (or without) an application object.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString applicationFilePath(const QString& fileName) {
    return QDir(applicationDirectory()).absoluteFilePath(fileName);
}

} // namespace quillon
