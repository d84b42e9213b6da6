#include "NotifyCommandLine.h"
#include "TestEnvironment.h"

#include "core/SettingsStore.h"

using namespace quillon;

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
        {QStringLiteral("--set"), QStringLiteral("Setup/A=1"), QStringLiteral("--set"),
         QStringLiteral("NoSlash=2")},
        {QStringLiteral("--set"), QStringLiteral("Setup/=2")},
        // A key name the store cannot hold, after a good one.
        {QStringLiteral("--set"), QStringLiteral("Setup/A=1"), QStringLiteral("--set"),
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
    EXPECT_FALSE(SettingsStore(nullptr).contains(QStringLiteral("Setup"), QStringLiteral("A")));
}

TEST_F(CommandLineTest, NoActionLeavesTheDecisionToTheCaller) {
    EXPECT_EQ(run({}).code, -1);
    EXPECT_EQ(run({QStringLiteral("--help")}).code, 0);
}

} // namespace
