#include "RecordingMainWindow.h"

#include "core/Version.h"
#include "engine/EngineContext.h"
#include "engine/EngineReporter.h"
#include "server/CopyServerFile.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

// Notes the thread a message box is answered on.
class ThreadNotingFront final : public MainWindowInterface {
public:
    void addStatus(const QString& line) override { statusLines.append(line); }
    void clearStatus() override {}
    void setStateWord(const QString& caption, StateColour) override { stateCaption = caption; }
    void setMailerLine(const QString&) override {}
    void setExitEnabled(bool enabled) override { exitEnabled = enabled; }
    int messageBox(const QString& text, int style, const QString& title) override {
        answeredOn = QThread::currentThread();
        return recorded.messageBox(text, style, title);
    }

    QStringList statusLines;
    QString stateCaption;
    bool exitEnabled = true;
    QThread* answeredOn = nullptr;
    RecordingMainWindow recorded;
};

// A front on a thread of its own, as the window will be once the engine runs on
// a worker: the reports arrive there in the order made, and the engine waits for
// the answer of a message box.
TEST(EngineReporterTest, AFrontOnAnotherThreadGetsTheReportsInOrderAndAnswersTheBox) {
    QThread frontThread;
    QObject frontObject;
    frontObject.moveToThread(&frontThread);
    frontThread.start();

    ThreadNotingFront front;
    front.recorded.nextAnswers = {MsgBox::No};
    EngineReporter reporter;
    connectFront(reporter, front, &frontObject);

    reporter.addStatus(QStringLiteral("one"));
    reporter.setStateWord(StateWord::Scanning);
    reporter.addStatus(QStringLiteral("two"));
    reporter.setButtonEnabled(MainWindowInterface::Button::Exit, false);
    const int answer =
        reporter.messageBox(QStringLiteral("Sure?"), MsgBox::YesNo, QStringLiteral("T"));

    EXPECT_EQ(answer, MsgBox::No);
    EXPECT_EQ(front.answeredOn, &frontThread);
    // Everything reported before the box was shown before it.
    EXPECT_EQ(front.statusLines, (QStringList{"one", "two"}));
    EXPECT_EQ(front.stateCaption, captionOf(StateWord::Scanning));
    EXPECT_FALSE(front.exitEnabled);
    ASSERT_EQ(front.recorded.messageBoxes.size(), 1);
    EXPECT_EQ(front.recorded.messageBoxes[0].text, QStringLiteral("Sure?"));

    frontThread.quit();
    frontThread.wait();
}

// The engine waits for a box on its own thread; a stop ends the wait with the
// cautious answer whether or not the front ever gets to it, and a box asked
// after the stop is neither shown nor waited for.
TEST(EngineReporterTest, AStopAnswersTheBoxTheEngineWaitsOnAsCancelled) {
    ThreadNotingFront front;
    front.recorded.nextAnswers = {MsgBox::Yes, MsgBox::Yes};
    QObject frontObject; // on this thread, which does not run its events meanwhile
    EngineReporter reporter;
    connectFront(reporter, front, &frontObject);

    int waited = -1;
    int afterStop = -1;
    std::thread engine([&] {
        waited = reporter.messageBox(QStringLiteral("Go on?"), MsgBox::YesNo, QString());
        afterStop = reporter.messageBox(QStringLiteral("And?"), MsgBox::OkCancel, QString());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reporter.stop()->request();
    engine.join();
    QCoreApplication::processEvents();

    EXPECT_EQ(waited, MsgBox::No);
    EXPECT_EQ(afterStop, MsgBox::Cancel);
    EXPECT_TRUE(front.recorded.messageBoxes.isEmpty()) << "a box nobody waits for was shown";
}

// A question nobody sees is never taken as a yes.
TEST(EngineReporterTest, WithoutAFrontEveryBoxGetsTheCautiousAnswer) {
    struct Case {
        int style;
        int answer;
    };
    const Case cases[] = {
        {MsgBox::OkOnly, MsgBox::Ok},
        {MsgBox::OkOnly | MsgBox::Exclamation, MsgBox::Ok},
        {MsgBox::OkCancel, MsgBox::Cancel},
        {MsgBox::YesNo, MsgBox::No},
        {MsgBox::YesNo | MsgBox::Question, MsgBox::No},
    };
    EngineReporter reporter;
    for (const Case& c : cases)
        EXPECT_EQ(reporter.messageBox(QStringLiteral("?"), c.style, QString()), c.answer)
            << c.style;
}

// The engine shows what the copy reports: each failed close in a box of its own,
// and the copy still counts.
TEST(EngineReporterTest, EachFailedCloseOfACopyIsShownInAnInformationBox) {
    RecordingMainWindow window;
    const FileCopy copy{-1,
                        {QStringLiteral("Error closing Source Handle, error 5"),
                         QStringLiteral("Error closing Destination Handle on server, error 6")}};
    EXPECT_EQ(reportFileCopy(window, copy), -1);
    ASSERT_EQ(window.messageBoxes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(window.messageBoxes[i].text, copy.closeProblems[i]);
        EXPECT_EQ(window.messageBoxes[i].style, MsgBox::OkOnly | MsgBox::Information);
        EXPECT_EQ(window.messageBoxes[i].title, QStringLiteral("Quillon Utils"));
    }
    EXPECT_EQ(reportFileCopy(window, FileCopy{0, {}}), 0);
    EXPECT_EQ(window.messageBoxes.size(), 2);
}

} // namespace
} // namespace quillon::test
