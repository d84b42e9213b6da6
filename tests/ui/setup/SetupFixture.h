#pragma once

// The setup dialog and the record page against a live bbsd, with every message
// and input box answered by the test and remembered.

#include "BbsServer.h"

#include "core/ErrorLog.h"
#include "core/SettingsStore.h"
#include "ui/MessageBoxes.h"

#include <QStringList>

#include <deque>
#include <memory>

namespace quillon::test {

class SetupTest : public BbsServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QString setting(const char* key, const QString& fallback = QStringLiteral("(none)")) const;
    void setSetting(const char* key, const QString& value);

    // The texts of the message boxes shown so far, and the answers to give.
    QStringList boxes;
    std::deque<QString> inputAnswers;

    std::unique_ptr<ErrorLog> m_errorLog;
    std::unique_ptr<SettingsStore> m_settings;

private:
    ui::MessageBoxHandler m_savedMessageBox;
    ui::InputBoxHandler m_savedInputBox;
};

} // namespace quillon::test
