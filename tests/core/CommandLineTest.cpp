#include "NotifyCommandLine.h"
#include "TestEnvironment.h"

#include "core/SettingsStore.h"

#include <QFile>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

class CommandLineTest : public test::TestEnvironment {
protected:
    using Result = test::CapturedOutput;

    static Result run(const QStringList& arguments) { return test::runNotify(arguments); }
};

TEST_F(CommandLineTest, SetThenGet) {
    EXPECT_EQ(run({QStringLiteral("--set"), QStringLiteral("Setup/MailHost= smtp = x "),
                   QStringLiteral("--set"), QStringLiteral("Setup/AdminEmail=")})
                  .code,
              0);
    const Result host = run({QStringLiteral("--get"), QStringLiteral("Setup/MailHost")});
    EXPECT_EQ(host.code, 0);
    EXPECT_EQ(host.out, QStringLiteral(" smtp = x \n"));
    const Result empty = run({QStringLiteral("--get"), QStringLiteral("Setup/AdminEmail")});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, QStringLiteral("\n"));
}

TEST_F(CommandLineTest, NeverWrittenKeyExitsOne) {
    const Result r = run({QStringLiteral("--get"), QStringLiteral("Setup/Numerics")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(CommandLineTest, MalformedArgumentsWriteNothing) {
    const QStringList bad[] = {
        {QStringLiteral("--set"), QStringLiteral("Setup/MailHost=1"), QStringLiteral("--set"),
         QStringLiteral("NoSlash=2")},
        {QStringLiteral("--set"), QStringLiteral("Setup/=2")},
        // A key name the store cannot hold, after a good one.
        {QStringLiteral("--set"), QStringLiteral("Setup/MailHost=1"), QStringLiteral("--set"),
         QStringLiteral("Setup/ B=2")},
        {QStringLiteral("--get"), QStringLiteral("Setup")},
        {QStringLiteral("--bogus")},
        {QStringLiteral("stray")},
    };
    for (const QStringList& arguments : bad) {
        const Result r = run(arguments);
        EXPECT_EQ(r.code, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_FALSE(
        SettingsStore(nullptr).contains(QStringLiteral("Setup"), QStringLiteral("MailHost")));
}

// Only the keys of the catalogue, in its letter case; a typo is refused before
// anything is written and the nearest key is named.
TEST_F(CommandLineTest, UnknownSettingsAreRefusedWithTheNearestKnownOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"setup/mailhost", "Setup/MailHost"},     {"Setup/MailHots", "Setup/MailHost"},
        {"Setup/mailpasswd", "Setup/MailPasswd"}, {"Stats/total", "Stats/Total"},
        {"Setup/Total", "Stats/Total"},           {"Stat/Since", "Stats/Since"},
        {"MailHost", "Setup/MailHost"},           {"Setup/Numeric", "Setup/Numerics"},
    };
    for (const auto& [typed, nearest] : cases) {
        SCOPED_TRACE(typed);
        const QString address = QString::fromLatin1(typed);
        const Result got = run({u"--get"_s, address});
        const Result set =
            run({u"--set"_s, u"Setup/From=kept back"_s, u"--set"_s, address + u"=1"_s});
        for (const Result& r : {got, set}) {
            EXPECT_EQ(r.code, 2);
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.contains(u"\""_s + address + u"\""_s)) << r.err.toStdString();
            EXPECT_TRUE(
                r.err.contains(u"Did you mean \""_s + QString::fromLatin1(nearest) + u"\"?"_s))
                << r.err.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(SettingsStore::defaultFilePath()));
}

// --help and --list-settings name every key with its meaning and the value the
// program works with until the key is set.
TEST_F(CommandLineTest, HelpListsEverySetting) {
    const Result help = run({u"--help"_s});
    const Result list = run({u"--list-settings"_s});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(help.out.contains(list.out));
    const char* const rows[] = {
        "  Setup/DataPath [x]\n"
        "      Name or path of the subscriber database file; \"x\" means not configured.\n",
        "  Setup/NInterval [60]\n      Minutes between two subscriber scans.\n",
        "  Setup/MailHost [Localhost]\n      Host name of the SMTP server.\n",
        "  Setup/From [ ]\n",
        "  Setup/MailTo [Quillon Notify]\n",
        "  Setup/MailPasswd []\n      Password of the notify account (no built-in value).\n",
        "  Stats/Total [0]\n      Number of scans started.\n",
        "  Stats/Since [today]\n      Date the counters run from, mm/dd/yyyy.\n",
    };
    for (const char* row : rows)
        EXPECT_TRUE(list.out.contains(QString::fromUtf8(row))) << row;
    const char* const keys[] = {
        "DataPath",        "NInterval",     "ReserveNode",  "WChostname", "MailHost",
        "HostAddress",     "From",          "Subject",      "AdminEmail", "Numerics",
        "UseMail",         "MailTo",        "MailPasswd",   "MailSecLev", "SubConf",
        "MailForward",     "MailNotify",    "Pager",        "PgSubject",  "PgEmail",
        "ScanForActivity", "ActivityTimer", "NoUse",        "BBSName",    "SysopName",
        "MailFromAddress", "MailPort",      "MailSecurity", "MailUser",   "MailAuthPass",
    };
    for (const char* key : keys)
        EXPECT_TRUE(list.out.contains(u"  Setup/"_s + QString::fromLatin1(key) + u" ["_s)) << key;
    for (const char* key : {"Total", "Personal", "Activity", "Subscribers", "MessagesFwd",
                            "TotalSubscribers", "Since"})
        EXPECT_TRUE(list.out.contains(u"  Stats/"_s + QString::fromLatin1(key) + u" ["_s)) << key;
    EXPECT_EQ(list.out.count(u"\n  Setup/"_s) + list.out.count(u"\n  Stats/"_s), 37);
}

TEST_F(CommandLineTest, NoActionLeavesTheDecisionToTheCaller) {
    EXPECT_EQ(run({}).code, -1);
    EXPECT_EQ(run({QStringLiteral("--help")}).code, 0);
}

} // namespace
