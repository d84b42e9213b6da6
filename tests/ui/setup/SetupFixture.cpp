/*
 * Runs each setup test with its own error log and settings store, and swaps in box handlers that
 * record message texts and replay queued answers until TearDown restores the saved ones.
 */
#include "SetupFixture.h"

#include "core/MainWindowInterface.h"
#include "core/SettingsKeys.h"
#include "store/SubscriberDatabase.h"

namespace quillon::test {

void SetupTest::SetUp() {
    BbsServerTest::SetUp();
    m_errorLog = std::make_unique<ErrorLog>(appDir());
    // The store gets a raw pointer to the log, so the log is made first; declared first too, it is
    // destroyed last.
    m_settings = std::make_unique<SettingsStore>(m_errorLog.get());
    CreateSubscriberDatabase(); // as start-up does
    m_savedMessageBox =
        ui::setMessageBoxHandler([this](QWidget*, const QString& text, int, const QString&) {
            boxes.append(text);
            return int(MsgBox::Ok);
        });
    m_savedInputBox = ui::setInputBoxHandler([this](QWidget*, const QString&, const QString&) {
        // Calling front() on an empty deque is undefined, so a prompt with no queued answer gets a
        // null string.
        if (inputAnswers.empty())
            return QString();
        const QString answer = inputAnswers.front();
        inputAnswers.pop_front();
        return answer;
    });
}

void SetupTest::TearDown() {
    // The test's handlers capture this, so they must not outlive the fixture.
    ui::setMessageBoxHandler(m_savedMessageBox);
    ui::setInputBoxHandler(m_savedInputBox);
    BbsServerTest::TearDown();
}

QString SetupTest::setting(const char* key, const QString& fallback) const {
    return m_settings->ReadSetting(QString(Settings::Setup), QString::fromLatin1(key), fallback);
}

void SetupTest::setSetting(const char* key, const QString& value) {
    m_settings->WriteSetting(QString(Settings::Setup), QString::fromLatin1(key), value);
}

} // namespace quillon::test
