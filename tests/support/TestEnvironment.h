#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillon::test {

// Gives a test its own application directory ($QUILLON_HOME) and settings
// location ($XDG_CONFIG_HOME), both removed afterwards, so tests never touch
// a user's files and can run side by side.
class TestEnvironment : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString appDir() const { return m_appDir.path(); }
    QString configDir() const { return m_configDir.path(); }
    // A file of the application directory.
    QString appFile(const QString& name) const;
    // Everything in the error log, or empty when there is none.
    QString errorLogText() const;

private:
    QTemporaryDir m_appDir;
    QTemporaryDir m_configDir;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
};

// Path of a program or library the build made (bbsd, bbsctl, libwcsrv.so ...).
QString builtFile(const QString& name);

} // namespace quillon::test
