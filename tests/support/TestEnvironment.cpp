/*
 * Points QUILLON_HOME and XDG_CONFIG_HOME at two temporary directories while a test runs, and
 * resolves file names there and in the build's binary directory.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace quillon::test {

void TestEnvironment::SetUp() {
    ASSERT_TRUE(m_appDir.isValid());
    ASSERT_TRUE(m_configDir.isValid());
    // Saved before the overwriting below, because TearDown writes these values back.
    m_savedHome = qgetenv("QUILLON_HOME");
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("QUILLON_HOME", QFile::encodeName(m_appDir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configDir.path()));
}

void TestEnvironment::TearDown() {
    qputenv("QUILLON_HOME", m_savedHome);
    qputenv("XDG_CONFIG_HOME", m_savedConfig);
}

QString TestEnvironment::appFile(const QString& name) const {
    return QDir(m_appDir.path()).filePath(name);
}

QString TestEnvironment::errorLogText() const {
    // A log that was never written reads the same as an empty one.
    QFile file(appFile(QStringLiteral("QNError.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString builtFile(const QString& name) {
    return QDir(QStringLiteral(QUILLON_BIN_DIR)).filePath(name);
}

} // namespace quillon::test
