#include "NotifyCommandLine.h"
#include "TestEnvironment.h"

#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QDate>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

class CommandLineTest : public test::TestEnvironment {
protected:
    using Result = test::CapturedOutput;

    static Result run(const QStringList& arguments) { return test::runNotify(arguments); }
    // `notify ARGUMENTS` with `input` as its standard input.
    static Result runWithInput(const QStringList& arguments, const QByteArray& input) {
        std::FILE* in = std::tmpfile();
        EXPECT_NE(in, nullptr);
        std::fwrite(input.constData(), 1, size_t(input.size()), in);
        std::rewind(in);
        const Result result = test::captureOutput([&](std::FILE* out, std::FILE* err) {
            return runCommandLineAction(QStringList{u"notify"_s} + arguments, out, err, in);
        });
        std::fclose(in);
        return result;
    }
    static QString stored(const QString& key) {
        return SettingsStore(nullptr).ReadSetting(u"Setup"_s, key, u"(none)"_s);
    }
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
        "  Setup/LedgerDays [90]\n",
        "  Setup/OutboxHours [120]\n",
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
        "ErrorLogMaxMiB",  "LedgerDays",    "OutboxHours",  "BounceAddress", "BounceMaildir",
    };
    for (const char* key : keys)
        EXPECT_TRUE(list.out.contains(u"  Setup/"_s + QString::fromLatin1(key) + u" ["_s)) << key;
    for (const char* key : {"Total", "Personal", "Activity", "Subscribers", "MessagesFwd",
                            "TotalSubscribers", "Since"})
        EXPECT_TRUE(list.out.contains(u"  Stats/"_s + QString::fromLatin1(key) + u" ["_s)) << key;
    EXPECT_EQ(list.out.count(u"\n  Setup/"_s) + list.out.count(u"\n  Stats/"_s), 42);
}

// What --list-settings shows in brackets is what the program reads while a key
// was never written, key by key; a default of the moment is named in words.
TEST_F(CommandLineTest, ListedDefaultsAreTheValuesTheProgramReads) {
    const QString list = run({u"--list-settings"_s}).out;
    const SettingsStore empty(nullptr);
    int checked = 0;
    for (const Settings::CatalogueEntry& entry : Settings::catalogue()) {
        const QString name = QString(entry.section) + u'/' + QString(entry.key);
        SCOPED_TRACE(name.toStdString());
        const QString head = u"  "_s + name + u" ["_s;
        const qsizetype start = list.indexOf(head);
        ASSERT_GE(start, 0);
        const qsizetype open = start + head.size();
        const QString shown = list.mid(open, list.indexOf(u"]\n"_s, open) - open);
        const QString read = Settings::value(empty, entry.section, entry.key);
        if (entry.currentDefault) {
            EXPECT_EQ(shown, QString::fromUtf8(entry.defaultValue));
            EXPECT_EQ(read, entry.currentDefault());
        } else {
            EXPECT_EQ(shown, read);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 42);
    EXPECT_FALSE(QFile::exists(SettingsStore::defaultFilePath()));

    // The keys whose readers once disagreed, as the program now reads them.
    const std::pair<QLatin1StringView, const char*> settled[] = {
        {Settings::Key::MailPasswd, ""},
        {Settings::Key::ScanForActivity, "0"},
        {Settings::Key::From, " "},
    };
    for (const auto& [key, value] : settled)
        EXPECT_EQ(Settings::setupValue(empty, key), QString::fromUtf8(value)) << key.data();
    EXPECT_EQ(Settings::value(empty, Settings::Stats, Settings::Key::Since),
              QDate::currentDate().toString(u"MM/dd/yyyy"_s));
}

// Passwords come in on standard input or from a file, never seen by `ps`; one
// line each, its line end (LF or CR LF) not part of the value.
TEST_F(CommandLineTest, ValuesFromStandardInputOrAFileTakeOneLine) {
    QTemporaryDir files;
    const auto file = [&](const char* name, const QByteArray& bytes) {
        QFile f(files.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    struct Case {
        QStringList arguments;
        QByteArray input;
        const char* key;
        QString expected;
    };
    const Case cases[] = {
        {{u"--set"_s, u"Setup/MailAuthPass=-"_s},
         "s3cret pass = x\n",
         "MailAuthPass",
         u"s3cret pass = x"_s},
        {{u"--set"_s, u"Setup/MailAuthPass=-"_s},
         "crlf\r\nsecond line\n",
         "MailAuthPass",
         u"crlf"_s},
        {{u"--set"_s, u"Setup/MailPasswd=-"_s}, "no line end", "MailPasswd", u"no line end"_s},
        {{u"--set"_s, u"Setup/MailPasswd=-"_s}, "\n", "MailPasswd", QString()},
        {{u"--set"_s, u"Setup/MailHost=-"_s},
         "smtp.example.org\n",
         "MailHost",
         u"smtp.example.org"_s},
        {{u"--set-from-file"_s, u"Setup/MailPasswd="_s + file("pw", "BRAMBLE\nignored\n")},
         "",
         "MailPasswd",
         u"BRAMBLE"_s},
        {{u"--set-from-file"_s, u"Setup/MailAuthPass="_s + file("crlf", "p\u00e4ss\r\n")},
         "",
         "MailAuthPass",
         u"p\u00e4ss"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Result r = runWithInput(c.arguments, c.input);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(stored(QString::fromLatin1(c.key)), c.expected);
    }
}

TEST_F(CommandLineTest, APasswordOnTheCommandLineIsStoredWithAWarning) {
    const Result secret =
        run({u"--set"_s, u"Setup/MailAuthPass=TopS3cret"_s, u"--set"_s, u"Setup/MailUser=bbs"_s});
    EXPECT_EQ(secret.code, 0);
    EXPECT_EQ(stored(u"MailAuthPass"_s), u"TopS3cret"_s);
    EXPECT_TRUE(secret.err.startsWith(u"notify: warning: Setup/MailAuthPass is a password"_s))
        << secret.err.toStdString();
    EXPECT_TRUE(secret.err.contains(u"--set Setup/MailAuthPass=-"_s));
    EXPECT_TRUE(secret.err.contains(u"--set-from-file Setup/MailAuthPass=FILE"_s));
    EXPECT_FALSE(secret.err.contains(u"TopS3cret"_s));
    EXPECT_EQ(secret.err.count(u'\n'), 1);

    const Result plain = run({u"--set"_s, u"Setup/MailHost=smtp.example.org"_s});
    EXPECT_EQ(plain.code, 0);
    EXPECT_TRUE(plain.err.isEmpty()) << plain.err.toStdString();

    const Result list = run({u"--list-settings"_s});
    EXPECT_TRUE(list.out.contains(u"  Setup/MailPasswd []\n      Password of the notify account "
                                  u"(no built-in value).\n      A password: set it with --set "
                                  u"Setup/MailPasswd=- "_s))
        << list.out.toStdString();
    EXPECT_EQ(list.out.count(u"A password:"_s), 2);
}

// A value that cannot be had leaves every setting of the call unwritten.
TEST_F(CommandLineTest, AValueThatCannotBeReadWritesNothing) {
    QTemporaryDir files;
    QFile tooLong(files.filePath(u"long"_s));
    ASSERT_TRUE(tooLong.open(QIODevice::WriteOnly));
    tooLong.write(QByteArray(70 * 1024, 'x') + "\n");
    tooLong.close();
    struct Case {
        QStringList arguments;
        QByteArray input;
        int code;
        const char* said;
    };
    const QString good = u"Setup/MailHost=written too early"_s;
    const Case cases[] = {
        {{u"--set"_s, u"Setup/MailAuthPass=-"_s}, "", 1, "no line of at most"},
        {{u"--set"_s, u"Setup/MailAuthPass=-"_s},
         QByteArray(70 * 1024, 'y'),
         1,
         "no line of at most 65536 bytes"},
        {{u"--set"_s, u"Setup/MailAuthPass=-"_s, u"--set"_s, u"Setup/MailPasswd=-"_s},
         "a\nb\n",
         2,
         "only one --set can read standard input"},
        {{u"--set-from-file"_s, u"Setup/MailPasswd="_s + files.filePath(u"gone"_s)},
         "",
         1,
         "cannot read"},
        {{u"--set-from-file"_s, u"Setup/MailPasswd="_s + files.path()}, "", 1, "cannot read"},
        {{u"--set-from-file"_s, u"Setup/MailPasswd="_s + tooLong.fileName()},
         "",
         1,
         "holds no line of at most"},
        {{u"--set-from-file"_s, u"Setup/MailPaswd=/etc/hostname"_s},
         "",
         2,
         "Did you mean \"Setup/MailPasswd\"?"},
        {{u"--set-from-file"_s, u"Setup/MailPasswd"_s}, "", 2, "SECTION/KEY=FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Result r = runWithInput(QStringList{u"--set"_s, good} + c.arguments, c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.startsWith(u"notify: "_s));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
        EXPECT_EQ(stored(u"MailHost"_s), u"(none)"_s);
        EXPECT_EQ(stored(u"MailAuthPass"_s), u"(none)"_s);
        EXPECT_EQ(stored(u"MailPasswd"_s), u"(none)"_s);
    }
}

TEST_F(CommandLineTest, NoActionLeavesTheDecisionToTheCaller) {
    EXPECT_EQ(run({}).code, -1);
    EXPECT_EQ(run({QStringLiteral("--help")}).code, 0);
}

} // namespace
