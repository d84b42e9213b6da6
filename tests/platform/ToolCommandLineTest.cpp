// bbsd's and bbsctl's command lines as an operator first meets them: --version,
// what a wrong one prints, and exit 2 for every command-line error.

#include "BbsServer.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

namespace quillon::test {
namespace {

// Starts the built bbsd and bbsctl as child processes and judges them by exit code, standard
// output and standard error. A test hands runTool an argument list, gets those three back in a Ran
// and asserts on them. The code stays -1 if the tool did not start, had to be killed or crashed,
// so such a run cannot pass for an exit with 0 or 2.
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// The built tool with exactly these arguments; a bbsd that would start serving
// is stopped and reported as -1.
Ran runTool(const char* tool, const QStringList& args) {
    QProcess process;
    process.start(builtFile(QString::fromLatin1(tool)), args);
    Ran ran;
    if (!process.waitForStarted(60000))
        return ran;
    // End of file on standard input keeps a tool that reads it from waiting until the 30-second
    // limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to end before QProcess is destroyed; out and err stay empty
        // on this path.
        process.waitForFinished();
        return ran;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash becomes -1.
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

class ToolCommandLineTest : public TestEnvironment {};

TEST_F(ToolCommandLineTest, BothToolsSayTheirVersion) {
    for (const char* tool : {"bbsd", "bbsctl"}) {
        SCOPED_TRACE(tool);
        const Ran ran = runTool(tool, {QStringLiteral("--version")});
        EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
        // The literals around QUILLON_VERSION are joined at compile time, so the macro must itself
        // be a string literal.
        EXPECT_EQ(ran.out, QString::fromLatin1(tool) + QStringLiteral(" " QUILLON_VERSION "\n"));
    }
}

TEST_F(ToolCommandLineTest, EveryBbsdCommandLineErrorEndsWithTwo) {
    // An existing directory leaves the other argument as the reason for the refusal in the cases
    // that pass it.
    QTemporaryDir dir;
    const QString data = dir.path();
    const QStringList cases[] = {
        {QStringLiteral("--bogus")},
        {QStringLiteral("--data")},
        {QStringLiteral("--data"), data, QStringLiteral("stray")},
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
        {QStringLiteral("--data"), data, QStringLiteral("--idle-timeout"), QStringLiteral("x")},
        {QStringLiteral("--data"), data, QStringLiteral("--listen"),
         QStringLiteral("nowhere:99999")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Ran ran = runTool("bbsd", args);
        EXPECT_EQ(ran.code, 2);
        EXPECT_TRUE(ran.out.isEmpty()) << ran.out.toStdString();
        // One newline means one line: the message comes without a usage text.
        EXPECT_EQ(ran.err.count(QLatin1Char('\n')), 1) << ran.err.toStdString();
        EXPECT_TRUE(ran.err.startsWith(QStringLiteral("bbsd: "))) << ran.err.toStdString();
    }
}

// Without a command to show the usage of, bbsctl shows its commands.
TEST_F(ToolCommandLineTest, BbsctlWithoutACommandListsItsCommands) {
    const QStringList cases[] = {
        {},
        {QStringLiteral("--cheap-hash-for-tests")},
        {QStringLiteral("--data"), QStringLiteral("/tmp"), QStringLiteral("--conf")},
        {QStringLiteral("frobnicate")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Ran ran = runTool("bbsctl", args);
        EXPECT_EQ(ran.code, 2);
        EXPECT_TRUE(ran.err.startsWith(QStringLiteral("bbsctl: "))) << ran.err.toStdString();
        EXPECT_TRUE(ran.err.contains(QStringLiteral("\nusage: bbsctl --data DIR COMMAND [ARGS]\n")))
            << ran.err.toStdString();
        for (const char* command :
             {"init", "add-user", "add-profile", "add-conference", "post", "mark", "list-users",
              "list-profiles", "list-conferences", "list-messages", "show-message"})
            EXPECT_TRUE(ran.err.contains(QStringLiteral("\n  ") + QString::fromLatin1(command)))
                << command;
        // The listing has COMMAND after DIR; a bracket there would be a usage line of another
        // form.
        EXPECT_FALSE(ran.err.contains(QStringLiteral("usage: bbsctl --data DIR [")))
            << ran.err.toStdString();
    }
}

} // namespace
} // namespace quillon::test
