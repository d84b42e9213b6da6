// The windowed start: one instance, the data files, the setup check, and the
// main window's load and run until it is unloaded.

#include "UiFixture.h"

#include "BbsServer.h"

#include "core/MainWindowInterface.h"
#include "engine/ProgramStart.h"
#include "ui/InstanceKnock.h"
#include "ui/WindowedProgram.h"
#include "ui/frmSplash.h"
#include "ui/setup/frm_Setup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

namespace quillon::test {
namespace {

class StartUpTest : public UiTest {
protected:
    QByteArray fileBytes(const QString& name) {
        QFile file(appFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    void setNumerics(const char* value) {
        settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("Numerics"),
                                QString::fromLatin1(value));
    }
};

TEST_F(StartUpTest, ASecondInstanceShowsTheWarningAndEndsWithoutWritingAnything) {
    InstanceLock running(appDir());
    ASSERT_TRUE(running.tryLock());
    setNumerics("1");
    // The running instance's lock may live in the application directory.
    const QStringList before = QDir(appDir()).entryList(QDir::Files);

    EXPECT_EQ(ui::runWindows(appDir()), AlreadyRunningExitCode);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Quillon Utils is already running!"));
    EXPECT_EQ(boxes[0].style, MsgBox::Exclamation);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Quillon Utils"));
    EXPECT_EQ(QDir(appDir()).entryList(QDir::Files), before);
}

// The socket a second start knocks on: only this user may knock, whatever
// the umask, and one left behind by a killed notify is replaced, so the next
// instance can be reached.
TEST_F(StartUpTest, TheKnockSocketIsTheUsersOnlyAndAStaleOneIsReplaced) {
    InstanceLock instance(appDir());
    ASSERT_TRUE(instance.tryLock());
    const QString path = instance.knockSocketPath();
    // A notify killed while it listened: its socket stays, nobody behind it.
    QProcess killed;
    killed.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import os, signal, socket, sys\n"
                                 "s = socket.socket(socket.AF_UNIX)\n"
                                 "s.bind(sys.argv[1]); s.listen()\n"
                                 "os.kill(os.getpid(), signal.SIGKILL)\n"),
                  path});
    ASSERT_TRUE(killed.waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(path)) << "no stale socket was left";
    EXPECT_FALSE(ui::knockOnRunningInstance(path));

    const mode_t umaskBefore = ::umask(0);
    ui::KnockListener listener(path);
    ::umask(umaskBefore);
    ASSERT_TRUE(listener.isListening()) << listener.errorString().toStdString();
    struct stat socket {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0077, 0u) << "mode " << std::oct << (socket.st_mode & 0777);

    QSignalSpy knocked(&listener, &ui::KnockListener::knocked);
    EXPECT_TRUE(ui::knockOnRunningInstance(path));
    EXPECT_TRUE(knocked.count() == 1 || knocked.wait(10000));
}

TEST_F(StartUpTest, TheLockOfAnEndedInstanceIsFreeAgain) {
    {
        InstanceLock first(appDir());
        ASSERT_TRUE(first.tryLock());
    }
    InstanceLock second(appDir());
    EXPECT_TRUE(second.tryLock());
}

TEST_F(StartUpTest, AFirstRunMakesTheDataFilesAndOpensTheSetupDialogBeforeTheMainWindow) {
    QFile sent(appFile(QStringLiteral("sent.lst")));
    ASSERT_TRUE(sent.open(QIODevice::WriteOnly));
    sent.write("kept\r\n");
    sent.close();
    // The account was made before; the operator presses Ok in the dialog.
    settings().WriteSetting(QStringLiteral("Setup"), QStringLiteral("NoUse"), QStringLiteral("1"));
    bool sawSetup = false;
    QTimer operatorHand;
    operatorHand.setInterval(50);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* setup = qobject_cast<frm_Setup*>(window); setup && setup->isVisible()) {
                sawSetup = true;
                setup->Cmd_Ok_Click();
            }
        }
    });
    operatorHand.start();

    // No BBS runs here, so the main window's load ends the program.
    EXPECT_EQ(ui::runWindows(appDir()), ui::ExitServerUnreachable);
    EXPECT_TRUE(sawSetup);
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("All Fields in setup must be filled in for program to run!"));
    EXPECT_EQ(boxes[0].style, MsgBox::Exclamation);
    EXPECT_EQ(settings().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Numerics"),
                                     QStringLiteral("0")),
              QStringLiteral("1"));

    EXPECT_EQ(fileBytes(QStringLiteral("sent.lst")), QByteArray("kept\r\n"));
    for (const char* name : {"confs.dat", "Fwd.dat"})
        EXPECT_EQ(fileBytes(QString::fromLatin1(name)), QByteArray()) << name;
    EXPECT_TRUE(QFile::exists(appFile(QStringLiteral("message.txt"))));
    EXPECT_TRUE(QFile::exists(appFile(QStringLiteral("notify.mdb"))));
}

TEST_F(StartUpTest, WithSetupDoneTheMainWindowLoadsAfterTheSplashAndRunsUntilUnloaded) {
    BbsServer bbs;
    ASSERT_TRUE(bbs.start()) << bbs.error().toStdString();
    ASSERT_GT(bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")), 0);
    setNumerics("1");
    for (const auto& [key, value] : {std::pair{"WChostname", bbs.address()},
                                     std::pair{"DataPath", QStringLiteral("notify.mdb")}})
        settings().WriteSetting(QStringLiteral("Setup"), QString::fromLatin1(key), value);
    bool sawSplash = false;
    // Stands in for the operator: waits out the splash, then leaves by the
    // tray menu's "Exit Program".
    QTimer operatorHand;
    operatorHand.setInterval(50);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<ui::frmSplash*>(window) && window->isVisible())
                sawSplash = true;
            if (auto* main = qobject_cast<ui::Frm_Main*>(window); main && main->isVisible())
                main->MnuPop_Frm_Exit_Click();
        }
    });
    operatorHand.start();
    EXPECT_EQ(ui::runWindows(appDir()), ui::ExitNormal);
    EXPECT_TRUE(sawSplash);
    for (const char* name : {"sent.lst", "message.txt", "confs.dat", "Fwd.dat", "notify.mdb"})
        EXPECT_TRUE(QFile::exists(appFile(QString::fromLatin1(name)))) << name;
}

} // namespace
} // namespace quillon::test
