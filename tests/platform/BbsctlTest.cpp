// bbsctl's command lines: what each prints, and the clear refusals and exit
// codes of bad arguments, unknown users and duplicates.

#include "BbsServer.h"
#include "BbsStore.h"
#include "PasswordHash.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>

using namespace quillon::test;
using quillon::bbs::BbsStore;
using quillon::bbs::verifyPassword;

namespace {

// bbsctl with exactly these arguments (no --data put first) and, when given,
// bytes on its standard input.
BbsServer::Result runBbsctl(const QStringList& args, const QByteArray& input = QByteArray()) {
    // Runs the tool as a real child process, so the tests see the exit code and output a shell
    // user would get. Unlike m_bbs.bbsctl(), nothing is added to the arguments, which lets a test
    // leave --data out or place it anywhere.
    QProcess tool;
    tool.start(builtFile(QStringLiteral("bbsctl")), args);
    BbsServer::Result result;
    // A tool that could not be started leaves the result as constructed, with nothing printed.
    if (!tool.waitForStarted(60000))
        return result;
    tool.write(input);
    // Closing the channel gives the child end-of-file. Without it, a bbsctl that reads its
    // password from standard input could wait for more until the timeout below.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000)) {
        // A hung tool is killed and then waited for, so the QProcess is not destroyed while its
        // child still runs.
        tool.kill();
        tool.waitForFinished();
        return result;
    }
    // QProcess's exit code means something only after a normal exit. A crash becomes -1, which
    // cannot be mistaken for the 0, 1 or 2 the tests expect.
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = QString::fromUtf8(tool.readAllStandardOutput());
    result.err = QString::fromUtf8(tool.readAllStandardError());
    return result;
}

// Keeps only the nine permission bits, so a result compares directly with a literal such as 0700.
// A path that cannot be examined gives 0, which none of the expected modes equals, so a missing
// file fails the comparison.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// Opens the store in the test process and reads what a separate bbsctl process has written, so a
// match proves the hash reached the directory. An unknown user gives an empty string, which fails
// the prefix checks.
QString storedHash(const QString& dir, const QString& user) {
    BbsStore store(dir);
    const auto row = store.userByName(user);
    return row ? row->passwordHash : QString();
}

// Each test gets a directory of its own with two users, Sysop as 1 and Ann Smith as 2, and two
// conferences, 0 for personal mail and 1 for General. Expected ids, counts and listings in the
// tests build on this start, so a change here shifts them.
class BbsctlTest : public TestEnvironment {
protected:
    // The base class has to be set up first, since the user and conference are added in its
    // environment. A failed ASSERT here keeps the test body from running on a half-filled
    // directory.
    void SetUp() override {
        TestEnvironment::SetUp();
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Ann Smith"), QStringLiteral("pw")), 0)
            << m_bbs.error().toStdString();
        ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    }
    BbsServer m_bbs; // not started: bbsctl works on the directory
};

// Runs a table of bad commands against one directory and compares the exit code and a fragment of
// the error text. Since the cases share the directory, a refused command that changed it after all
// could upset a later case.
TEST_F(BbsctlTest, RefusesBadCommandLinesWithAReasonAndExitCode) {
    struct Case {
        const char* name;
        QStringList args;
        // 2 stands for a command line that is wrong in itself, such as an unknown option or a
        // missing value. 1 stands for a well-formed command that cannot be carried out, such as a
        // duplicate user or an unreadable file.
        int exitCode;
        const char* says;
    };
    const QString text = QStringLiteral("--text");
    // Two neighbours show where the line between the codes runs: "one" is no number and gives 2,
    // while 40000 is read as a number, falls outside 0 to 32767 and gives 1. The subject of 73
    // characters is one over the limit of 72 and counts as a command line error. "ANN SMITH"
    // collides with Ann Smith, so names are compared without regard to case.
    const std::vector<Case> cases = {
        {"unknown command", {QStringLiteral("frobnicate")}, 2, "unknown command"},
        {"unknown option",
         {QStringLiteral("list-users"), QStringLiteral("--all")},
         2,
         "unknown option --all"},
        {"missing option value",
         {QStringLiteral("add-user"), QStringLiteral("X"), QStringLiteral("--password")},
         2,
         "needs a value"},
        {"missing password",
         {QStringLiteral("add-user"), QStringLiteral("X")},
         2,
         "give one of --password and --password-file"},
        {"duplicate user",
         {QStringLiteral("add-user"), QStringLiteral("ANN SMITH"), QStringLiteral("--password"),
          QStringLiteral("x")},
         1,
         "already exists"},
        {"unknown profile",
         {QStringLiteral("add-user"), QStringLiteral("Bob"), QStringLiteral("--password"),
          QStringLiteral("x"), QStringLiteral("--profile"), QStringLiteral("Gold")},
         1,
         "no security profile"},
        {"duplicate conference",
         {QStringLiteral("add-conference"), QStringLiteral("1"), QStringLiteral("Again")},
         1,
         "already exists"},
        {"conference number not a number",
         {QStringLiteral("add-conference"), QStringLiteral("one"), QStringLiteral("X")},
         2,
         "whole number"},
        {"conference number too large",
         {QStringLiteral("add-conference"), QStringLiteral("40000"), QStringLiteral("X")},
         1,
         "between 0 and 32767"},
        {"post from unknown user",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--from"), QStringLiteral("Nobody"), QStringLiteral("--to"),
          QStringLiteral("Ann Smith"), QStringLiteral("--subject"), QStringLiteral("s"), text,
          QStringLiteral("t")},
         1,
         "no user \"Nobody\""},
        {"personal mail to unknown user",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("Nobody"), QStringLiteral("--subject"), QStringLiteral("s"), text,
          QStringLiteral("t")},
         1,
         "no user \"Nobody\""},
        {"post to unknown conference",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("9"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("All"), QStringLiteral("--subject"), QStringLiteral("s"), text,
          QStringLiteral("t")},
         1,
         "no conference 9"},
        {"post without text",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("Ann Smith"), QStringLiteral("--subject"), QStringLiteral("s")},
         2,
         "one of --text and --text-file"},
        {"post with missing text file",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("Ann Smith"), QStringLiteral("--subject"), QStringLiteral("s"),
          QStringLiteral("--text-file"), QStringLiteral("/nonexistent")},
         1,
         "cannot read /nonexistent"},
        {"subject too long",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("Ann Smith"), QStringLiteral("--subject"), QString(73, QLatin1Char('s')),
          text, QStringLiteral("t")},
         2,
         "longer than 72"},
        {"show missing message",
         {QStringLiteral("show-message"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--id"), QStringLiteral("5")},
         1,
         "no message 5"},
        {"mark a missing message",
         {QStringLiteral("mark"), QStringLiteral("--conf"), QStringLiteral("0"),
          QStringLiteral("--id"), QStringLiteral("5")},
         1,
         "no message 5"},
        {"init again",
         {QStringLiteral("init"), QStringLiteral("--bbs-name"), QStringLiteral("B"),
          QStringLiteral("--sysop"), QStringLiteral("S"), QStringLiteral("--sysop-password"),
          QStringLiteral("p")},
         1,
         "already holds a BBS"},
    };
    for (const Case& c : cases) {
        const BbsServer::Result result = m_bbs.bbsctl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        // Only a fragment is looked for, so the wording around it may change freely. The exact
        // layout of an error is checked in the test of the usage lines.
        EXPECT_TRUE(result.err.contains(QLatin1String(c.says)))
            << c.name << ": " << result.err.toStdString();
    }
    // Started by hand because this run must have no --data. The command itself is valid, so the 2
    // can only come from the missing directory.
    QProcess tool;
    tool.start(builtFile(QStringLiteral("bbsctl")), {QStringLiteral("list-users")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 2) << "the directory comes first";
    // The same QProcess can be started again once its first run has finished. Here the directory
    // is named but was never created, which is a failure of the operation and gives 1 instead of
    // 2.
    tool.start(
        builtFile(QStringLiteral("bbsctl")),
        {QStringLiteral("--data"), appFile(QStringLiteral("none")), QStringLiteral("list-users")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().contains("no BBS in"));
}

// Fills two conferences, marks one message read and then checks the same state through the message
// lists, the unread list, the printed message and the two listing commands.
TEST_F(BbsctlTest, PostsAndListsWithReadStatePerAddressee) {
    // Message ids count separately in each conference: the posts to conference 0 get 1, 2 and 3,
    // while the first post to conference 1 gets 1 again. The addressee is typed in small letters
    // on purpose, for the check of the stored name below.
    EXPECT_EQ(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("ann smith"), QStringLiteral("one")),
        1);
    EXPECT_EQ(
        m_bbs.post(0, QStringLiteral("Ann Smith"), QStringLiteral("Sysop"), QStringLiteral("two")),
        2);
    EXPECT_EQ(
        m_bbs.post(1, QStringLiteral("Ann Smith"), QStringLiteral("All"), QStringLiteral("public")),
        1);
    // A post that is held and carries an attachment needs the struct form. The five bytes of
    // content are what the printed size is checked against later.
    BbsServer::Post held;
    held.from = QStringLiteral("Sysop");
    held.to = QStringLiteral("Ann Smith");
    held.subject = QStringLiteral("held one");
    held.attachName = QStringLiteral("notes.txt");
    held.attachContent = "12345";
    held.held = true;
    EXPECT_EQ(m_bbs.post(held), 3);
    // Message 2 went from Ann Smith to Sysop. Marking it leaves both messages addressed to Ann
    // unread, which the expected list of 1 and 3 depends on.
    ASSERT_TRUE(m_bbs.markRead(0, 2));

    const auto mine = m_bbs.messages(0, QStringLiteral("Ann Smith"));
    // All three messages of conference 0 come back for Ann, including number 2, which she wrote
    // herself.
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine[0].to, QStringLiteral("Ann Smith")) << "the stored name, not as typed";
    EXPECT_FALSE(mine[0].read);
    EXPECT_TRUE(mine[1].read);
    EXPECT_TRUE(mine[2].held);
    EXPECT_TRUE(mine[2].attachment);
    // Being held does not take a message off the unread list: 3 is still there, and only 2 is gone
    // because it was marked.
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Smith")), (QList<int>{1, 3}));
    EXPECT_EQ(m_bbs.messages(1).size(), 1);
    // Without a conference the list spans all of them: three messages in conference 0 and one in
    // conference 1.
    EXPECT_EQ(m_bbs.messages().size(), 4);

    const QString shown = m_bbs.showMessage(0, 3);
    EXPECT_TRUE(shown.contains(QStringLiteral("State: unread, held"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Attachment: notes.txt (5 bytes)")));
    // An empty line parts the headers from the body. The held post set no text of its own, so the
    // body is the "text" that the test helper supplies.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n\ntext\n")));

    const BbsServer::Result users = m_bbs.bbsctl({QStringLiteral("list-users")});
    // Compared whole, so the order, the tabs and the final newline are part of what is checked.
    // The third column is empty for both users, yet its tab is still printed.
    EXPECT_EQ(users.out, QStringLiteral("1\tSysop\t\n2\tAnn Smith\t\n"));
    const BbsServer::Result conferences = m_bbs.bbsctl({QStringLiteral("list-conferences")});
    // The last column counts messages, so it has to agree with the posts above: 3 in conference 0
    // and 1 in conference 1.
    EXPECT_EQ(conferences.out, QStringLiteral("0\tPersonal Mail\t3\n1\tGeneral\t1\n"));
}

// Adds one user per case, each with the arguments in another order or the password from another
// source, and then verifies the password against the hash in the store.
TEST_F(BbsctlTest, OptionsComeInAnyOrderAndPasswordsFromAFileOrStandardInput) {
    const QString dir = m_bbs.dataDir();
    const QString file = appFile(QStringLiteral("pw.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the first line is the password, without its line ending. If the carriage return or
        // the second line were taken in, "FROM FILE" would not verify.
        f.write("From File\r\nsecond line ignored\n");
    }
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        QString user;
        // The password in capitals, unlike the one given: a user added with "bobpw" has to verify
        // as "BOBPW". This pins down that the case typed at creation does not matter.
        QString password;
    };
    const std::vector<Case> cases = {
        {"data after the command",
         {QStringLiteral("add-user"), QStringLiteral("Bob"), QStringLiteral("--data"), dir,
          QStringLiteral("--password"), QStringLiteral("bobpw")},
         {},
         QStringLiteral("Bob"),
         QStringLiteral("BOBPW")},
        {"options before the name",
         {QStringLiteral("add-user"), QStringLiteral("--password"), QStringLiteral("carolpw"),
          QStringLiteral("--data"), dir, QStringLiteral("Carol")},
         {},
         QStringLiteral("Carol"),
         QStringLiteral("CAROLPW")},
        {"password file",
         {QStringLiteral("--data"), dir, QStringLiteral("add-user"), QStringLiteral("Dan"),
          QStringLiteral("--password-file"), file},
         {},
         QStringLiteral("Dan"),
         QStringLiteral("FROM FILE")},
        {"password on standard input",
         {QStringLiteral("add-user"), QStringLiteral("Erin"), QStringLiteral("--password-file"),
          QStringLiteral("-"), QStringLiteral("--data"), dir},
         "from stdin\n",
         QStringLiteral("Erin"),
         QStringLiteral("FROM STDIN")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BbsServer::Result result = runBbsctl(c.args, c.input);
        // A failed case ends the whole test, since there would be no user whose hash could be
        // verified.
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        // On success the tool prints the new user's id and nothing else. toInt() gives 0 for text
        // that is not a number, so extra words in the output would fail here too.
        EXPECT_GT(result.out.trimmed().toInt(), 0);
        EXPECT_TRUE(verifyPassword(c.password, storedHash(dir, c.user)));
    }
}

// Provokes errors in several commands and checks that each one prints exactly two lines, the
// reason and the usage of the command that was called.
TEST_F(BbsctlTest, AnErrorShowsTheCommandsOwnUsageLineNotTheWholeText) {
    struct Case {
        const char* name;
        QStringList args;
        const char* says;
        const char* usage;
    };
    // The expected usage is compared as a prefix, so a case may give only its beginning. The first
    // case spells out the whole add-user line, and the second needs no more than the command and
    // NAME to show that the right line was chosen.
    const std::vector<Case> cases = {
        {"no password",
         {QStringLiteral("add-user"), QStringLiteral("X")},
         "give one of --password and --password-file",
         "usage: bbsctl --data DIR add-user NAME (--password PW | --password-file FILE) "
         "[--profile NAME] [--cheap-hash-for-tests]"},
        {"both passwords",
         {QStringLiteral("add-user"), QStringLiteral("X"), QStringLiteral("--password"),
          QStringLiteral("a"), QStringLiteral("--password-file"), QStringLiteral("-")},
         "give one of --password and --password-file",
         "usage: bbsctl --data DIR add-user NAME"},
        {"unknown option",
         {QStringLiteral("list-messages"), QStringLiteral("--all")},
         "unknown option --all",
         "usage: bbsctl --data DIR list-messages [--conf N] [--user NAME]"},
        {"post without text",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("0")},
         "",
         "usage: bbsctl --data DIR post --conf N --from NAME --to NAME --subject TEXT (--text "
         "TEXT | --text-file FILE) [--attach FILE] [--held]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BbsServer::Result result = m_bbs.bbsctl(c.args);
        EXPECT_EQ(result.exitCode, 2);
        // Skipping empty parts drops the piece after the last newline. Two lines are then left,
        // and a third would mean that the full help text or another message came along.
        const QStringList lines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << result.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("bbsctl: ") + QLatin1String(c.says)))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith(QLatin1String(c.usage))) << lines[1].toStdString();
    }
    // Needs runBbsctl(), since the directory has to be missing. The command is still recognised,
    // so its own usage line follows the reason, and the error output is compared in full.
    const BbsServer::Result missingDir = runBbsctl({QStringLiteral("list-users")});
    EXPECT_EQ(missingDir.exitCode, 2);
    EXPECT_EQ(missingDir.err, QStringLiteral("bbsctl: the BBS directory is missing: --data DIR\n"
                                             "usage: bbsctl --data DIR list-users\n"));
}

// Puts a character outside Windows-1252 into each kind of text the tool stores, and then checks
// that the refused commands left no user and no message behind.
TEST_F(BbsctlTest, RefusesTextsThatWindows1252CannotHold) {
    // U+2713, a check mark, has no place in Windows-1252. The last case uses U+1F600 instead,
    // which QString holds as two 16-bit units, so a check that looks at single units meets a
    // surrogate pair there.
    const QString check = QStringLiteral("\u2713");
    struct Case {
        const char* name;
        QStringList args;
    };
    const std::vector<Case> cases = {
        {"user name",
         {QStringLiteral("add-user"), QStringLiteral("Ann ") + check, QStringLiteral("--password"),
          QStringLiteral("x")}},
        {"password",
         {QStringLiteral("add-user"), QStringLiteral("Zed"), QStringLiteral("--password"),
          QStringLiteral("p") + check}},
        {"profile", {QStringLiteral("add-profile"), QStringLiteral("Gold ") + check}},
        {"conference name",
         {QStringLiteral("add-conference"), QStringLiteral("2"), QStringLiteral("Chat ") + check}},
        {"subject",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("1"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("All"), QStringLiteral("--subject"), QStringLiteral("ok ") + check,
          QStringLiteral("--text"), QStringLiteral("t")}},
        {"text, a character beyond the 16-bit plane",
         {QStringLiteral("post"), QStringLiteral("--conf"), QStringLiteral("1"),
          QStringLiteral("--from"), QStringLiteral("Sysop"), QStringLiteral("--to"),
          QStringLiteral("All"), QStringLiteral("--subject"), QStringLiteral("s"),
          QStringLiteral("--text"), QStringLiteral("smile \U0001F600")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BbsServer::Result result = m_bbs.bbsctl(c.args);
        // The command lines are well formed, and it is the text that cannot be stored, hence 1 and
        // not 2.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(QLatin1String("Windows-1252 text cannot hold")))
            << result.err.toStdString();
    }
    // One line per user: Sysop and Ann Smith from the setup. A third line would mean that a
    // refused add-user had stored its user all the same.
    EXPECT_EQ(m_bbs.bbsctl({QStringLiteral("list-users")}).out.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(m_bbs.messages().isEmpty());
    // What Windows-1252 holds passes: accents, the euro sign, curly quotes.
    EXPECT_GT(m_bbs.addUser(QStringLiteral("Ren\u00e9e \u20ac\u201c"), QStringLiteral("pw")), 0)
        << m_bbs.error().toStdString();
}

// Compares the stored hashes of users made with and without the option. The number between the
// dollar signs is the iteration count, 1 for the cheap hash and 100000 otherwise.
TEST_F(BbsctlTest, CheapHashesOnlyWhenAskedFor) {
    const QString dir = m_bbs.dataDir();
    ASSERT_EQ(m_bbs
                  .bbsctl({QStringLiteral("add-user"), QStringLiteral("Quick"),
                           QStringLiteral("--password"), QStringLiteral("pw"),
                           QStringLiteral("--cheap-hash-for-tests")})
                  .exitCode,
              0);
    // The closing dollar sign matters: without it the prefix would also match a hash of 100000
    // iterations, which begins with the same 1.
    EXPECT_TRUE(
        storedHash(dir, QStringLiteral("Quick")).startsWith(QStringLiteral("scram-sha-256$1$")));
    // A cheap hash still has to verify, and again the password given as "pw" is checked in
    // capitals.
    EXPECT_TRUE(verifyPassword(QStringLiteral("PW"), storedHash(dir, QStringLiteral("Quick"))));
    // Ann was added in SetUp() without the option, so her hash shows the normal count and that the
    // option for Quick did not touch other users.
    EXPECT_TRUE(storedHash(dir, QStringLiteral("Ann Smith"))
                    .startsWith(QStringLiteral("scram-sha-256$100000$")));

    // init refuses a directory that already holds a BBS, so the sysop's hash needs a second
    // directory.
    const QString other = appFile(QStringLiteral("cheap"));
    ASSERT_EQ(
        runBbsctl({QStringLiteral("init"), QStringLiteral("--data"), other,
                   QStringLiteral("--bbs-name"), QStringLiteral("B"), QStringLiteral("--sysop"),
                   QStringLiteral("Op"), QStringLiteral("--sysop-password"), QStringLiteral("pw"),
                   QStringLiteral("--cheap-hash-for-tests")})
            .exitCode,
        0);
    EXPECT_TRUE(
        storedHash(other, QStringLiteral("Op")).startsWith(QStringLiteral("scram-sha-256$1$")));
    EXPECT_TRUE(
        runBbsctl({QStringLiteral("--help")})
            .out.contains(QLatin1String(
                "--cheap-hash-for-tests stores the password with a single-iteration hash")));
}

// Runs init on three kinds of directory: one with a foreign file, an empty one that exists, and
// one that has yet to be made. Each is judged by its exit code and permission bits.
TEST_F(BbsctlTest, InitLeavesAnExistingDirectorysModeAndRefusesOneWithOtherFiles) {
    // --data stands last without its value, so that each run only appends the directory it is
    // meant for.
    const QStringList init{QStringLiteral("init"),  QStringLiteral("--bbs-name"),
                           QStringLiteral("B"),     QStringLiteral("--sysop"),
                           QStringLiteral("Op"),    QStringLiteral("--sysop-password"),
                           QStringLiteral("pw"),    QStringLiteral("--cheap-hash-for-tests"),
                           QStringLiteral("--data")};

    const QString busy = appFile(QStringLiteral("busy"));
    ASSERT_TRUE(QDir().mkpath(busy));
    // The mode mkpath() gives depends on the process's umask, so it is set explicitly. 0755
    // differs from the 0700 that init gives a directory it creates, so a changed mode would show.
    ASSERT_EQ(::chmod(QFile::encodeName(busy).constData(), 0755), 0);
    {
        // The inner block closes the file, so its content is written out before bbsctl looks at
        // the directory.
        QFile f(QDir(busy).filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    const BbsServer::Result refused = runBbsctl(init + QStringList{busy});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QLatin1String("is not empty and holds no BBS")))
        << refused.err.toStdString();
    // Hidden entries are listed too, so a dot file left behind by the refused init would be
    // noticed as well.
    EXPECT_EQ(QDir(busy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.txt")});
    EXPECT_EQ(modeOf(busy), 0755u);

    const QString empty = appFile(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    // 0750 again differs from 0700. With an equal mode the test could not tell a directory left
    // alone from one that init had changed.
    ASSERT_EQ(::chmod(QFile::encodeName(empty).constData(), 0750), 0);
    const BbsServer::Result made = runBbsctl(init + QStringList{empty});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(modeOf(empty), 0750u) << "an existing directory keeps the mode its owner gave it";
    // The key file is readable by its owner alone, even though the directory around it lets the
    // group in.
    EXPECT_EQ(modeOf(BbsStore::keyPath(empty)), 0600u);

    // Neither "new" nor "bbs" exists yet, so init has to create the parent as well. A directory it
    // makes itself is open to its owner only.
    const QString fresh = appFile(QStringLiteral("new/bbs"));
    EXPECT_EQ(runBbsctl(init + QStringList{fresh}).exitCode, 0);
    EXPECT_EQ(modeOf(fresh), 0700u);
}

// After setup the conferences are 0 and 1, so 2 is next and 3 is refused with exit code 1. The
// message names the number to use, and the same test then adds it.
TEST_F(BbsctlTest, ConferenceNumbersLeaveNoGaps) {
    const BbsServer::Result gap =
        m_bbs.bbsctl({QStringLiteral("add-conference"), QStringLiteral("3"), QStringLiteral("X")});
    EXPECT_EQ(gap.exitCode, 1);
    EXPECT_TRUE(gap.err.contains(QLatin1String("would leave a gap; the next number is 2")))
        << gap.err.toStdString();
    EXPECT_TRUE(m_bbs.addConference(2, QStringLiteral("Chat")));
    BbsStore store(m_bbs.dataDir());
    // Numbers start at 0 and have no gaps, so the last number is one less than the count: three
    // conferences, last number 2.
    EXPECT_EQ(store.conferenceCount() - 1, store.lastConference());
    EXPECT_EQ(store.lastConference(), 2);
}

} // namespace

namespace {

// Names, subjects and delivery reasons come from outside: listed or shown,
// none of their control characters reaches the terminal or splits a line.
TEST_F(BbsctlTest, OutsideTextIsPrintedWithItsControlCharactersReplaced) {
    // Holds an escape sequence, a carriage return, a newline, a tab and a delete character. With
    // each of them replaced by a space it reads "a [2J b c d ", the form the checks below look
    // for.
    const QString hostile = QStringLiteral("a\x1b[2J\rb\nc\td\x7f");
    {
        // Written straight to the store because bbsctl post refuses a sender who is not a user.
        // The block closes the store again before the tool opens the same directory.
        BbsStore store(m_bbs.dataDir());
        quillon::bbs::NewMessage message;
        message.fromName = QStringLiteral("Eve") + hostile;
        message.toName = QStringLiteral("x@example.test");
        message.subject = QStringLiteral("Hi") + hostile;
        // A text keeps its lines; nothing else in it drives the terminal.
        message.text = QStringLiteral("line one\r\nall mail\rdelivered\x1b[2K\x07"
                                      "evil\x7fx");
        // left(4) takes "a", the escape character, "[" and "2", so the attachment name carries a
        // control character into the headers too.
        message.attachmentName = QStringLiteral("f") + hostile.left(4);
        const int id = store.post(message);
        // The delivery reason is shown in the state column, which makes it a third way for the
        // hostile text into a listed line, beside sender and subject.
        store.setDelivery(0, id, quillon::bbs::DeliveryState::Failed,
                          QStringLiteral("550") + hostile);
    }
    // Tabs are let through because the list uses them between its columns. Other characters below
    // 0x20, and 0x7f, count as control characters.
    const auto hasControls = [](const QString& line) {
        return std::any_of(line.begin(), line.end(), [](QChar c) {
            return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f;
        });
    };
    const BbsServer::Result listed = m_bbs.bbsctl({QStringLiteral("list-messages")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The heading and one message. A newline that got through from the sender, the reason or the
    // subject would split the message and raise the count.
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("conf\tid\tfrom\tto\tstate\tflags\tsubject"));
    // Seven columns need six tabs. The hostile text sits in three of them with one tab each, so
    // unreplaced it would make nine.
    EXPECT_EQ(lines[0].count(QLatin1Char('\t')), 6) << lines[0].toStdString();
    EXPECT_FALSE(hasControls(lines[0])) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("failed: 550a [2J b c d")));

    const QString shown = m_bbs.showMessage(0, 1);
    // Everything before the first empty line is headers. They are checked apart from the body,
    // which is allowed to keep its line breaks.
    const QString headers = shown.left(shown.indexOf(QLatin1String("\n\n")));
    for (const QString& line : headers.split(QLatin1Char('\n')))
        EXPECT_FALSE(hasControls(line) || line.contains(QLatin1Char('\t'))) << line.toStdString();
    EXPECT_TRUE(headers.contains(QLatin1String("Subject: Hia [2J b c d ")))
        << headers.toStdString();
    // In the body the pair of carriage return and newline stays, while a carriage return on its
    // own becomes a space. Otherwise "delivered" would be drawn over "all mail" on a terminal. The
    // escape, bell and delete characters turn into spaces as well.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n\nline one\r\nall mail delivered [2K evil x\n")))
        << shown.toStdString();
}

} // namespace
