// What an operator reads first: notify --help, and --send-test-mail's answers.

#include "NotifyCommandLine.h"
#include "TestEnvironment.h"

#include "core/SettingsStore.h"

#include <QTcpServer>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

// Runs the notify command through test::runNotify and checks its exit code, standard output and
// standard error for two options. The help test looks for fixed pieces of text in the output. The
// mail tests first store a relay's host and port with setMail, because the command takes its relay
// from the settings, then run it with an address. A local QTcpServer plays the relay: listening,
// so that a connection would be noticed, or closed, so that the port refuses.
class HelpAndTestMailTest : public test::TestEnvironment {
protected:
    static test::CapturedOutput run(const QStringList& arguments) {
        return test::runNotify(arguments);
    }
    static void setMail(const QString& host, const QString& port) {
        // The store lives only for this call, so the command run afterwards can learn these values
        // only from the settings file.
        SettingsStore store(nullptr);
        store.WriteSetting(u"Setup"_s, u"MailHost"_s, host);
        store.WriteSetting(u"Setup"_s, u"MailPort"_s, port);
        store.WriteSetting(u"Setup"_s, u"MailFromAddress"_s, u"notify@example.org"_s);
    }
};

TEST_F(HelpAndTestMailTest, HelpNamesEveryActionTheEnvironmentTheFilesAndTheExitCodes) {
    const test::CapturedOutput help = run({u"--help"_s});
    ASSERT_EQ(help.code, 0);
    // Each text is looked for as a plain substring. The line breaks and blanks in it pin the
    // layout too: "\n  0   " fits only a line that begins with the indented code.
    const char* const wanted[] = {
        // the actions
        "--headless", "--scan-once", "--get <SECTION/KEY>", "--set <SECTION/KEY=VALUE>",
        "--set-from-file", "--list-settings", "--send-test-mail <ADDRESS>", "--version",
        "notify --deliveries [", "notify --deliveries --summary",
        "Without an option notify opens its window",
        // the environment
        "\nEnvironment:\n", "  QUILLON_HOME\n", "  WCSRV_SERVER\n", "  WCSRV_KEY_FILE\n",
        "  QUILLON_WCSRV_LIBRARY\n", "  QUILLON_MINUTE_MS\n", "  XDG_CONFIG_HOME\n",
        "  XDG_RUNTIME_DIR\n",
        // the files
        "\nFiles:\n", "/notify.mdb\n", "/message.txt\n", "/QNError.log\n", "/deliveries.db\n",
        "QuillonUtil.ini\n",
        // the exit codes
        "\nExit status:\n", "\n  0   ", "\n  1   ", "\n  2   a wrong command line", "\n  3   ",
        // the settings
        "  Setup/MailHost [Localhost]\n"};
    // EXPECT keeps the loop going, so one run names every text that is absent.
    for (const char* text : wanted)
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(text))) << text;
}

// A malformed address is refused before any connection, and nothing is sent.
TEST_F(HelpAndTestMailTest, TestMailChecksTheAddressBeforeItConnects) {
    QTcpServer relay;
    // With no port given the system picks a free one, which is why serverPort() is read only after
    // this call.
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
    setMail(u"127.0.0.1"_s, QString::number(relay.serverPort()));
    for (const QString& address :
         {u"not an address"_s, u"ann@"_s, u"<ann@example.org>"_s, u"ann@example.org\nRCPT"_s}) {
        SCOPED_TRACE(address.toStdString());
        const test::CapturedOutput sent = run({u"--send-test-mail"_s, address});
        // 2 is the status the help gives for a wrong command line; a mail that fails to go out
        // ends with 1.
        EXPECT_EQ(sent.code, 2);
        EXPECT_TRUE(sent.out.isEmpty()) << sent.out.toStdString();
        // One line break in all: the message stays on one line even for the address that contains
        // a break itself.
        EXPECT_EQ(sent.err.count(u'\n'), 1) << sent.err.toStdString();
        EXPECT_TRUE(sent.err.startsWith(u"notify: --send-test-mail wants one plain mail address"_s))
            << sent.err.toStdString();
        // The command has ended by now, and a connection it made would be waiting in the
        // listener's queue, so a short wait is enough.
        EXPECT_FALSE(relay.waitForNewConnection(50));
    }
}

// Each failure is said once, though the mailer line repeats the status line.
TEST_F(HelpAndTestMailTest, TestMailSaysEachErrorOnce) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(closed.serverPort());
    // Closing the listener leaves a port number that was free a moment ago and has nobody behind
    // it.
    closed.close();
    for (const QString& port : {u"0"_s, closedPort}) {
        SCOPED_TRACE(port.toStdString());
        setMail(u"127.0.0.1"_s, port);
        const test::CapturedOutput sent = run({u"--send-test-mail"_s, u"ann@example.org"_s});
        EXPECT_EQ(sent.code, 1);
        const QStringList lines = sent.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        for (const QString& line : lines)
            EXPECT_EQ(lines.count(line), 1) << sent.out.toStdString();
    }
}

} // namespace
