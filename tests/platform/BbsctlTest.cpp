// bbsctl's command lines: what each prints, and the clear refusals and exit
// codes of bad arguments, unknown users and duplicates.

#include "BbsServer.h"

using namespace quillon::test;

namespace {

class BbsctlTest : public TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Ann Smith"), QStringLiteral("pw")), 0)
            << m_bbs.error().toStdString();
        ASSERT_TRUE(m_bbs.addConference(1, QStringLiteral("General")));
    }
    BbsServer m_bbs; // not started: bbsctl works on the directory
};

TEST_F(BbsctlTest, RefusesBadCommandLinesWithAReasonAndExitCode) {
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        const char* says;
    };
    const QString text = QStringLiteral("--text");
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
         "--password is required"},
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
        EXPECT_TRUE(result.err.contains(QLatin1String(c.says)))
            << c.name << ": " << result.err.toStdString();
    }
    QProcess tool;
    tool.start(builtFile(QStringLiteral("bbsctl")), {QStringLiteral("list-users")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 2) << "the directory comes first";
    tool.start(
        builtFile(QStringLiteral("bbsctl")),
        {QStringLiteral("--data"), appFile(QStringLiteral("none")), QStringLiteral("list-users")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().contains("no BBS in"));
}

TEST_F(BbsctlTest, PostsAndListsWithReadStatePerAddressee) {
    EXPECT_EQ(
        m_bbs.post(0, QStringLiteral("Sysop"), QStringLiteral("ann smith"), QStringLiteral("one")),
        1);
    EXPECT_EQ(
        m_bbs.post(0, QStringLiteral("Ann Smith"), QStringLiteral("Sysop"), QStringLiteral("two")),
        2);
    EXPECT_EQ(
        m_bbs.post(1, QStringLiteral("Ann Smith"), QStringLiteral("All"), QStringLiteral("public")),
        1);
    BbsServer::Post held;
    held.from = QStringLiteral("Sysop");
    held.to = QStringLiteral("Ann Smith");
    held.subject = QStringLiteral("held one");
    held.attachName = QStringLiteral("notes.txt");
    held.attachContent = "12345";
    held.held = true;
    EXPECT_EQ(m_bbs.post(held), 3);
    ASSERT_TRUE(m_bbs.markRead(0, 2));

    const auto mine = m_bbs.messages(0, QStringLiteral("Ann Smith"));
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine[0].to, QStringLiteral("Ann Smith")) << "the stored name, not as typed";
    EXPECT_FALSE(mine[0].read);
    EXPECT_TRUE(mine[1].read);
    EXPECT_TRUE(mine[2].held);
    EXPECT_TRUE(mine[2].attachment);
    EXPECT_EQ(m_bbs.unread(0, QStringLiteral("Ann Smith")), (QList<int>{1, 3}));
    EXPECT_EQ(m_bbs.messages(1).size(), 1);
    EXPECT_EQ(m_bbs.messages().size(), 4);

    const QString shown = m_bbs.showMessage(0, 3);
    EXPECT_TRUE(shown.contains(QStringLiteral("State: unread, held"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Attachment: notes.txt (5 bytes)")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n\ntext\n")));

    const BbsServer::Result users = m_bbs.bbsctl({QStringLiteral("list-users")});
    EXPECT_EQ(users.out, QStringLiteral("1\tSysop\t\n2\tAnn Smith\t\n"));
    const BbsServer::Result conferences = m_bbs.bbsctl({QStringLiteral("list-conferences")});
    EXPECT_EQ(conferences.out, QStringLiteral("0\tPersonal Mail\t3\n1\tGeneral\t1\n"));
}

} // namespace
