/*
 * Drives the command-line actions of notify inside the test process: setting, getting and listing
 * settings, and reading values from standard input, a file or a terminal. The tests pass arguments
 * in, capture exit code, output and error text, and then look at the settings file through a
 * SettingsStore of their own. Throughout, exit code 0 means done, 2 means the arguments or a value
 * were refused, and 1 means something could not be had. A call that fails must leave its other
 * settings unwritten too, so many tests put a good --set in front of the bad one.
 */
#include "NotifyCommandLine.h"
#include "TestEnvironment.h"

#include "core/ErrorLog.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QDate>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QDeadlineTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

// The tests share the settings file at SettingsStore::defaultFilePath(), so a test that needs a
// missing file in the middle of its run has to remove it itself.
class CommandLineTest : public test::TestEnvironment {
protected:
    using Result = test::CapturedOutput;

    static Result run(const QStringList& arguments) { return test::runNotify(arguments); }
    // `notify ARGUMENTS` with `input` as its standard input.
    static Result runWithInput(const QStringList& arguments, const QByteArray& input) {
        // A real stream on a temporary file stands in for standard input. It is not a terminal, so
        // the prompting path is not taken.
        std::FILE* in = std::tmpfile();
        EXPECT_NE(in, nullptr);
        std::fwrite(input.constData(), 1, size_t(input.size()), in);
        // Back to the start, or the action would begin reading at the end of what was just
        // written.
        std::rewind(in);
        const Result result = test::captureOutput([&](std::FILE* out, std::FILE* err) {
            // The program name comes first, as in argv; the action expects it there.
            return runCommandLineAction(QStringList{u"notify"_s} + arguments, out, err, in);
        });
        std::fclose(in);
        return result;
    }
    // Reads a key of the Setup section through a new store. The fallback "(none)" tells a key
    // never written from one stored as empty text, which would read as "".
    static QString stored(const QString& key) {
        return SettingsStore(nullptr).ReadSetting(u"Setup"_s, key, u"(none)"_s);
    }
};

TEST_F(CommandLineTest, SetThenGet) {
    // Only the first equals sign separates key and value, so From becomes " smtp = x " with its
    // blanks and second equals sign kept.
    EXPECT_EQ(run({QStringLiteral("--set"), QStringLiteral("Setup/From= smtp = x "),
                   QStringLiteral("--set"), QStringLiteral("Setup/AdminEmail=")})
                  .code,
              0);
    const Result host = run({QStringLiteral("--get"), QStringLiteral("Setup/From")});
    EXPECT_EQ(host.code, 0);
    EXPECT_EQ(host.out, QStringLiteral(" smtp = x \n"));
    // A key set to empty text counts as set: exit 0 and an empty line, unlike the never-written
    // key in the next test.
    const Result empty = run({QStringLiteral("--get"), QStringLiteral("Setup/AdminEmail")});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, QStringLiteral("\n"));
}

TEST_F(CommandLineTest, NeverWrittenKeyExitsOneAndSaysSo) {
    // Standard output stays empty, so a script that captures it cannot take the default named in
    // the message for a stored value.
    const Result r = run({QStringLiteral("--get"), QStringLiteral("Setup/Numerics")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err, u"notify: Setup/Numerics was never set; the program works with its default "
                     u"\"0\" (notify --set Setup/Numerics=VALUE sets it)\n"_s);
}

// Every type of the catalogue, with values it takes (stored in the form shown)
// and values it refuses: a refusal exits 2, names what the key takes and
// leaves the file as it was, the good values of the same call included.
TEST_F(CommandLineTest, SetChecksEachValueByItsType) {
    // One --set attempt. If stored is given the call must succeed and leave that text in the file;
    // if it is null the call must fail with the text in allowed.
    struct Case {
        const char* key;
        const char* value;
        const char* stored; // null: refused
        // Read only for refused values, so the accepted rows leave it out.
        const char* allowed = nullptr;
    };
    // Accepted values may be normalised: " 007 " is stored as "7" and "STARTTLS" as "starttls",
    // while the blanks around a Subject are kept. Ranges are tried at or just past their ends, as
    // with 32768 for a limit of 32767.
    const Case cases[] = {
        // switch
        {"Setup/MailForward", "1", "1"},
        {"Setup/MailNotify", "0", "0"},
        {"Setup/MailNotify", "off", nullptr, "takes 0 or 1"},
        {"Setup/Pager", "2", nullptr, "takes 0 or 1"},
        // integer with its range
        {"Setup/NInterval", "15", "15"},
        {"Setup/NInterval", " 007 ", "7"},
        {"Setup/NInterval", "0", "0"},
        {"Setup/NInterval", "abc", nullptr, "takes a whole number from 0 to 32767"},
        {"Setup/NInterval", "-5", nullptr, "takes a whole number from 0 to 32767"},
        {"Setup/NInterval", "32768", nullptr, "takes a whole number from 0 to 32767"},
        {"Setup/NInterval", "2.5", nullptr, "takes a whole number from 0 to 32767"},
        {"Setup/ReserveNode", "abc", nullptr, "takes a whole number from 0 to 32767"},
        {"Setup/LedgerDays", "5000", nullptr, "takes a whole number from 1 to 3650"},
        {"Setup/LedgerDays", "3650", "3650"},
        {"Setup/ScanForActivity", "23", nullptr, "takes a whole number from 0 to 22"},
        {"Setup/ErrorLogMaxMiB", "0", nullptr, "takes a whole number from 1 to 1048576"},
        {"Stats/Total", "12", "12"},
        // port
        {"Setup/MailPort", "587", "587"},
        {"Setup/MailPort", "99999", nullptr, "takes a port number from 1 to 65535"},
        {"Setup/MailPort", "0", nullptr, "takes a port number from 1 to 65535"},
        {"Setup/MailPort", "smtp", nullptr, "takes a port number from 1 to 65535"},
        // choice
        {"Setup/MailSecurity", "STARTTLS", "starttls"},
        {"Setup/MailSecurity", "ssl", nullptr, "takes one of none, starttls, tls"},
        // address under the shared rule
        {"Setup/AdminEmail", "sysop@example.org", "sysop@example.org"},
        {"Setup/AdminEmail", "", ""},
        {"Setup/AdminEmail", "sysop@localhost", nullptr, "takes a mail address local@domain"},
        {"Setup/MailFromAddress", "a b@example.org", nullptr, "takes a mail address"},
        {"Setup/PgEmail", "0", "0"},
        {"Setup/PgEmail", "pager", nullptr, "takes a mail address"},
        // host[:port], host
        {"Setup/WChostname", "bbs.example.org:4632", "bbs.example.org:4632"},
        {"Setup/WChostname", "127.0.0.1", "127.0.0.1"},
        {"Setup/WChostname", "[::1]:4632", "[::1]:4632"},
        {"Setup/WChostname", "bbs.example.org:0", nullptr, "takes a host name or IP address"},
        {"Setup/WChostname", "bbs example", nullptr, "takes a host name or IP address"},
        {"Setup/MailHost", "smtp.example.org", "smtp.example.org"},
        {"Setup/MailHost", "smtp.example.org:25", nullptr, "takes a host name or IP address"},
        {"Setup/MailHost", "-bad-", nullptr, "takes a host name or IP address"},
        // path
        {"Setup/DataPath", "/srv/bbs/notify.mdb", "/srv/bbs/notify.mdb"},
        {"Setup/DataPath", " ", nullptr, "takes a file name or path on one line"},
        // text, secret
        {"Setup/Subject", " padded ", " padded "},
        {"Setup/Subject", "two\nlines", nullptr, "takes one line of UTF-8 text"},
        {"Setup/MailAuthPass", "tab\there", nullptr, "takes one line of UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (QString::fromLatin1(c.key) + u'=' + QString::fromLatin1(c.value)).toStdString());
        // Each case starts without a file, so finding one after a refusal means that this very
        // call wrote it.
        QFile::remove(SettingsStore::defaultFilePath());
        // The good pair stands first on purpose: a program that wrote while still checking would
        // already have stored it when the second value is refused.
        const Result r = run({u"--set"_s, u"Setup/From=Kept Back"_s, u"--set"_s,
                              QString::fromLatin1(c.key) + u'=' + QString::fromUtf8(c.value)});
        // Splits "Setup/MailPort" into "Setup" and "MailPort" for a direct look into the store.
        const QString section = QString::fromLatin1(c.key).section(u'/', 0, 0);
        const QString key = QString::fromLatin1(c.key).section(u'/', 1);
        // Asks for the value as stored, without type check or default, so the normalised form
        // itself is compared.
        const auto read = SettingsStore(nullptr).stored(section, key);
        if (c.stored) {
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            EXPECT_EQ(read, QString::fromUtf8(c.stored));
            continue;
        }
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.startsWith(u"notify: "_s));
        // The message must hold the key followed by what it takes, for instance "Setup/Pager takes
        // 0 or 1".
        EXPECT_TRUE(
            r.err.contains(QString::fromLatin1(c.key) + u' ' + QString::fromLatin1(c.allowed)))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(u"Nothing was written."_s)) << r.err.toStdString();
        // Stronger than looking for the one key: with no file at all, the good value before it was
        // not written either.
        EXPECT_FALSE(QFile::exists(SettingsStore::defaultFilePath()));
    }
    // A refused password is not echoed.
    const Result secret = run({u"--set"_s, u"Setup/MailAuthPass=top\u0007secret"_s});
    // The control character in the middle is what gets this value refused; a plain password would
    // be stored.
    EXPECT_EQ(secret.code, 2);
    EXPECT_FALSE(secret.err.contains(u"secret"_s.prepend(u"top"_s))) << secret.err.toStdString();
}

// A stored value that fails its type (a hand edit, an older file) reads as the
// default everywhere, with one error-log line per value; --get shows what is
// stored and says what the program reads instead.
TEST_F(CommandLineTest, ABadStoredValueReadsAsTheDefaultWithOneLogLine) {
    {
        SettingsStore store(nullptr);
        // Writing through the store skips the type check that --set makes, which is how the bad
        // values get into the file. The braces end this store before the command reads the file.
        store.WriteSetting(u"Setup"_s, u"NInterval"_s, u"abc"_s);
        store.WriteSetting(u"Setup"_s, u"MailPort"_s, u"99999"_s);
        store.WriteSetting(u"Setup"_s, u"MailAuthPass"_s, u"hunter\u0001two"_s);
    }
    const Result got = run({u"--get"_s, u"Setup/NInterval"_s});
    // A bad value is still a stored one, so --get prints it and succeeds; the remark about the
    // default goes to the error stream.
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, u"abc\n"_s);
    EXPECT_TRUE(got.err.contains(u"the program works with \"60\" instead"_s))
        << got.err.toStdString();

    ErrorLog log;
    // This store is given a log, unlike the others in these tests, so that refused values are
    // reported there.
    const SettingsStore store(&log);
    // Three reads of two bad values are six chances to log. The count below still has to be two.
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(Settings::integer(store, Settings::Key::NInterval), 60);
        EXPECT_EQ(Settings::integer(store, Settings::Key::MailPort), 25);
    }
    // Taken before the password is read, so it holds the lines for NInterval and MailPort alone
    // and marks where the next line will begin.
    const QString logged = errorLogText();
    EXPECT_EQ(Settings::setupValue(store, Settings::Key::MailAuthPass), QString());
    EXPECT_EQ(logged.count(u"\r\n"_s), 2) << logged.toStdString();
    EXPECT_TRUE(
        logged.contains(u"- SETTING Setup/NInterval \"abc\" IS NOT a whole number from 0 to "
                        u"32767, USING \"60\""_s))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(u"Setup/MailPort \"99999\""_s));
    // Cuts off the part already looked at, leaving only what the password read added.
    const QString secretLine = errorLogText().mid(logged.size());
    EXPECT_TRUE(secretLine.contains(u"Setup/MailAuthPass (a password, not shown)"_s))
        << secretLine.toStdString();
    // The log may name the key but must not hold the beginning of the stored password.
    EXPECT_FALSE(errorLogText().contains(u"hunter"_s));
}

// A settings file that gives no settings is named on the terminal, with where
// it was set aside when a --set replaced it.
TEST_F(CommandLineTest, ASettingsFileThatIsNoneIsNamedOnTheTerminal) {
    const QString path = SettingsStore::defaultFilePath();
    // The directory may not exist yet, as no setting has been written in this test.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The length is passed explicitly because the data has a zero byte in the middle, where a C
    // string would end.
    garbage.write(QByteArray("\xff\xfe\x00\x01binary", 10));
    garbage.close();

    const Result got = run({u"--get"_s, u"Setup/MailHost"_s});
    // The unreadable file counts as holding no settings, so the key is reported as never set and
    // the reason is given as well.
    EXPECT_EQ(got.code, 1);
    EXPECT_TRUE(got.err.contains(path + u" is not a settings file"_s)) << got.err.toStdString();

    // Setting a value succeeds despite the unreadable file. The old content is moved aside first,
    // and the message says where to.
    const Result set = run({u"--set"_s, u"Setup/MailHost=smtp.example.org"_s});
    EXPECT_EQ(set.code, 0);
    // The end of the name is left open in the pattern. Exactly one match shows that the earlier
    // --get did not set a file aside.
    const QStringList aside =
        QDir(QFileInfo(path).path()).entryList({u"QuillonUtil.ini.unreadable-*"_s});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(set.err.contains(u"it is kept as "_s + QFileInfo(path).path() + u'/' + aside[0]))
        << set.err.toStdString();
    EXPECT_EQ(stored(u"MailHost"_s), u"smtp.example.org"_s);

    // A directory where the file should be cannot be read or replaced.
    ASSERT_TRUE(QFile::remove(path));
    // mkpath creates a directory under the file's own name, which cannot be opened as a settings
    // file.
    ASSERT_TRUE(QDir().mkpath(path));
    const Result blocked = run({u"--get"_s, u"Setup/MailHost"_s});
    EXPECT_EQ(blocked.code, 1);
    EXPECT_TRUE(blocked.err.contains(path)) << blocked.err.toStdString();
}

TEST_F(CommandLineTest, MalformedArgumentsWriteNothing) {
    // Each row is one complete command line. The rows that begin with a good MailHost pair check
    // that the arguments are examined to the end before a value is stored.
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
    // One look after the loop is enough: had one of the calls stored MailHost, it would still be
    // there.
    EXPECT_FALSE(
        SettingsStore(nullptr).contains(QStringLiteral("Setup"), QStringLiteral("MailHost")));
}

// Only the keys of the catalogue, in its letter case; a typo is refused before
// anything is written and the nearest key is named.
TEST_F(CommandLineTest, UnknownSettingsAreRefusedWithTheNearestKnownOne) {
    // Pairs what was typed with the key to suggest. They cover wrong letter case, swapped or
    // missing letters, a wrong or misspelt section and a missing section.
    const std::pair<const char*, const char*> cases[] = {
        {"setup/mailhost", "Setup/MailHost"},     {"Setup/MailHots", "Setup/MailHost"},
        {"Setup/mailpasswd", "Setup/MailPasswd"}, {"Stats/total", "Stats/Total"},
        {"Setup/Total", "Stats/Total"},           {"Stat/Since", "Stats/Since"},
        {"MailHost", "Setup/MailHost"},           {"Setup/Numeric", "Setup/Numerics"},
    };
    for (const auto& [typed, nearest] : cases) {
        SCOPED_TRACE(typed);
        const QString address = QString::fromLatin1(typed);
        // The same mistake is tried with --get and --set, since both must refuse it in the same
        // way.
        const Result got = run({u"--get"_s, address});
        const Result set =
            run({u"--set"_s, u"Setup/From=kept back"_s, u"--set"_s, address + u"=1"_s});
        for (const Result& r : {got, set}) {
            EXPECT_EQ(r.code, 2);
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.contains(u"\""_s + address + u"\""_s)) << r.err.toStdString();
            // The suggestion is compared with its quotes and question mark, so a longer key that
            // merely begins alike does not pass.
            EXPECT_TRUE(
                r.err.contains(u"Did you mean \""_s + QString::fromLatin1(nearest) + u"\"?"_s))
                << r.err.toStdString();
        }
    }
    // Nothing in the loop removes the file, so this single check speaks for all the cases.
    EXPECT_FALSE(QFile::exists(SettingsStore::defaultFilePath()));
}

// --help and --list-settings name every key with its meaning and the value the
// program works with until the key is set.
TEST_F(CommandLineTest, HelpListsEverySetting) {
    const Result help = run({u"--help"_s});
    const Result list = run({u"--list-settings"_s});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(list.code, 0);
    // The help text holds the listing word for word, so the checks below on the listing hold for
    // --help too.
    EXPECT_TRUE(help.out.contains(list.out));
    // Sample entries, some with the line breaks and indentation of the output. The brackets show
    // the default: a single blank for From, and nothing for a password without one.
    const char* const rows[] = {
        "  Setup/DataPath [x]\n"
        "      Name or path of the subscriber database file; \"x\" means not configured.\n",
        "  Setup/NInterval [60]\n      Minutes between two subscriber scans.\n"
        "      Type: integer 0..32767.\n",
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
    // The Setup keys by name. A new key in the catalogue needs an entry here and a higher total
    // below.
    const char* const keys[] = {
        "DataPath",        "NInterval",     "ReserveNode",     "WChostname",  "MailHost",
        "HostAddress",     "From",          "Subject",         "AdminEmail",  "Numerics",
        "UseMail",         "MailTo",        "MailPasswd",      "MailSecLev",  "SubConf",
        "MailForward",     "MailNotify",    "Pager",           "PgSubject",   "PgEmail",
        "ScanForActivity", "ActivityTimer", "NoUse",           "BBSName",     "SysopName",
        "MailFromAddress", "MailPort",      "MailSecurity",    "MailUser",    "MailAuthPass",
        "ErrorLogMaxMiB",  "LedgerDays",    "PagerMaxPerScan", "OutboxHours", "BounceAddress",
        "BounceMaildir",   "BounceDays",    "BounceScore",
    };
    // The blanks in front and the bracket behind make the match exact, so "MailHost" cannot be
    // satisfied by a longer key.
    for (const char* key : keys)
        EXPECT_TRUE(list.out.contains(u"  Setup/"_s + QString::fromLatin1(key) + u" ["_s)) << key;
    for (const char* key : {"Total", "Personal", "Activity", "Subscribers", "MessagesFwd",
                            "TotalSubscribers", "Since"})
        EXPECT_TRUE(list.out.contains(u"  Stats/"_s + QString::fromLatin1(key) + u" ["_s)) << key;
    // 38 Setup keys and 7 Stats keys make 45. Counting only at line starts leaves out keys that
    // are mentioned inside a description.
    EXPECT_EQ(list.out.count(u"\n  Setup/"_s) + list.out.count(u"\n  Stats/"_s), 45);
}

// What --list-settings shows in brackets is what the program reads while a key
// was never written, key by key; a default of the moment is named in words.
TEST_F(CommandLineTest, ListedDefaultsAreTheValuesTheProgramReads) {
    const QString list = run({u"--list-settings"_s}).out;
    // The file does not exist here, so each value read from this store is a default.
    const SettingsStore empty(nullptr);
    int checked = 0;
    for (const Settings::CatalogueEntry& entry : Settings::catalogue()) {
        const QString name = QString(entry.section) + u'/' + QString(entry.key);
        SCOPED_TRACE(name.toStdString());
        // For NInterval this is "  Setup/NInterval [", and the default begins right behind it.
        const QString head = u"  "_s + name + u" ["_s;
        const qsizetype start = list.indexOf(head);
        ASSERT_GE(start, 0);
        const qsizetype open = start + head.size();
        // Takes the text up to the bracket that ends the line, so "[60]" gives "60". Searching for
        // the bracket together with the line break allows a bracket inside a default.
        const QString shown = list.mid(open, list.indexOf(u"]\n"_s, open) - open);
        const QString read = Settings::value(empty, entry.section, entry.key);
        // A default worked out at the moment of reading, such as the date for Stats/Since, is
        // listed as a word like "today". The word and the computed value are therefore checked
        // apart.
        if (entry.currentDefault) {
            EXPECT_EQ(shown, QString::fromUtf8(entry.defaultValue));
            EXPECT_EQ(read, entry.currentDefault());
        } else {
            EXPECT_EQ(shown, read);
        }
        ++checked;
    }
    // Guards against a loop that passes because the catalogue is empty or has lost entries.
    EXPECT_EQ(checked, 45);
    // Listing and reading defaults must not create the settings file.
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
    // Writes a file for one of the rows and returns its path. The QFile closes when the lambda
    // returns, so the bytes are on disk before the command reads them.
    const auto file = [&](const char* name, const QByteArray& bytes) {
        QFile f(files.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The input goes to standard input and is empty for the rows that read from a file. The
    // expected text is what the key must hold afterwards.
    struct Case {
        QStringList arguments;
        QByteArray input;
        const char* key;
        QString expected;
    };
    // Only the first line counts. A last line without a line end is taken as it is, and a lone
    // line end gives an empty value and not an error.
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
        // No prompt, because the input is not a terminal, and no warning, because the password did
        // not appear among the arguments.
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(stored(QString::fromLatin1(c.key)), c.expected);
    }
}

// A value is text: bytes that are not UTF-8 are refused, never stored as
// replacement characters, from standard input and from a file alike.
TEST_F(CommandLineTest, BytesThatAreNotUtf8AreRefused) {
    QTemporaryDir files;
    QFile latin1(files.filePath(u"latin1"_s));
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    // A lone 0xE4 byte is a letter in Latin-1 but starts an unfinished sequence in UTF-8.
    latin1.write("p\xe4ss\n");
    latin1.close();
    const Result typed = runWithInput({u"--set"_s, u"Setup/MailAuthPass=-"_s}, "p\xe4ss\n");
    const Result fromFile = run({u"--set-from-file"_s, u"Setup/MailPasswd="_s + latin1.fileName()});
    // Both routes go through the same checks, so neither can be stricter or looser than the other.
    for (const Result& r : {typed, fromFile}) {
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(u"is not UTF-8 text. Nothing was written."_s))
            << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(SettingsStore::defaultFilePath()));
}

// At a terminal, "-" for a password asks for it and does not show what is
// typed; the terminal's echo is back on afterwards.
TEST_F(CommandLineTest, APasswordTypedAtATerminalIsNotShown) {
    // A pseudoterminal plays the user's terminal: the test types and watches at the master end,
    // the program reads from the other. O_NOCTTY keeps it from becoming the controlling terminal
    // of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access must be granted and the pair unlocked before the other end can be opened.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // The stream takes over the descriptor, so the fclose at the end closes the terminal too. The
    // descriptor itself is still used for tcgetattr until then.
    std::FILE* in = ::fdopen(terminal, "r");
    ASSERT_NE(in, nullptr);
    // Types once the echo is off, as a person types after the prompt.
    std::thread typist([&] {
        termios mode{};
        // An upper limit of 20 seconds. If the echo is never turned off, the line is typed anyway,
        // so the test fails on the echo instead of hanging.
        const QDeadlineTimer patience(20000);
        // Typing before the echo is off would put the password on the screen through the terminal
        // itself, whatever the program does.
        while (::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) && !patience.hasExpired())
            std::this_thread::yield();
        const char typed[] = "s3cret pass\n";
        // The size less one leaves out the terminating zero: 12 bytes, line end included.
        EXPECT_EQ(::write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    });
    const Result r = test::captureOutput([&](std::FILE* out, std::FILE* err) {
        return runCommandLineAction({u"notify"_s, u"--set"_s, u"Setup/MailAuthPass=-"_s}, out, err,
                                    in);
    });
    // Joined before the checks, since the thread uses both descriptors by reference and they are
    // closed at the end.
    typist.join();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The prompt must be the only text on the error stream; a warning belongs to passwords given
    // among the arguments.
    EXPECT_EQ(r.err, u"Setup/MailAuthPass (not shown): "_s);
    EXPECT_EQ(stored(u"MailAuthPass"_s), u"s3cret pass"_s);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char shown[256];
    // Whatever the terminal showed arrives here. The master was made non-blocking because there
    // may be nothing to read.
    const ssize_t n = ::read(master, shown, sizeof shown);
    // A read with nothing to fetch returns -1, which max turns into an empty array.
    EXPECT_FALSE(QByteArray(shown, std::max<ssize_t>(n, 0)).contains("s3cret"));
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    // Echo left off would make the user's shell look dead after the program ends.
    EXPECT_TRUE(after.c_lflag & ECHO);
    std::fclose(in);
    ::close(master);
}

TEST_F(CommandLineTest, APasswordOnTheCommandLineIsStoredWithAWarning) {
    // A password and an ordinary key in one call: both are set, yet only the password may draw a
    // warning.
    const Result secret =
        run({u"--set"_s, u"Setup/MailAuthPass=TopS3cret"_s, u"--set"_s, u"Setup/MailUser=bbs"_s});
    EXPECT_EQ(secret.code, 0);
    EXPECT_EQ(stored(u"MailAuthPass"_s), u"TopS3cret"_s);
    EXPECT_TRUE(secret.err.startsWith(u"notify: warning: Setup/MailAuthPass is a password"_s))
        << secret.err.toStdString();
    // The warning has to name both other ways of passing the password, each with the key filled in
    // so that it can be copied.
    EXPECT_TRUE(secret.err.contains(u"--set Setup/MailAuthPass=-"_s));
    EXPECT_TRUE(secret.err.contains(u"--set-from-file Setup/MailAuthPass=FILE"_s));
    EXPECT_FALSE(secret.err.contains(u"TopS3cret"_s));
    // One line end means one warning, so MailUser caused none.
    EXPECT_EQ(secret.err.count(u'\n'), 1);

    const Result plain = run({u"--set"_s, u"Setup/MailHost=smtp.example.org"_s});
    EXPECT_EQ(plain.code, 0);
    EXPECT_TRUE(plain.err.isEmpty()) << plain.err.toStdString();

    const Result list = run({u"--list-settings"_s});
    EXPECT_TRUE(list.out.contains(u"  Setup/MailPasswd []\n      Password of the notify account "
                                  u"(no built-in value).\n      Type: secret.\n      A password: "
                                  u"set it with --set Setup/MailPasswd=- "_s))
        << list.out.toStdString();
    // The hint appears once for each password key, MailPasswd and MailAuthPass.
    EXPECT_EQ(list.out.count(u"A password:"_s), 2);
}

// A value that cannot be had leaves every setting of the call unwritten.
TEST_F(CommandLineTest, AValueThatCannotBeReadWritesNothing) {
    QTemporaryDir files;
    QFile tooLong(files.filePath(u"long"_s));
    ASSERT_TRUE(tooLong.open(QIODevice::WriteOnly));
    // 70 * 1024 is 71680 bytes, over the limit of 65536 for a line, so the line end comes too late
    // to count.
    tooLong.write(QByteArray(70 * 1024, 'x') + "\n");
    tooLong.close();
    // A call that must fail: its arguments, its standard input, the exit code and a part of the
    // message.
    struct Case {
        QStringList arguments;
        QByteArray input;
        int code;
        const char* said;
    };
    // Put in front of each case below, and the value says what went wrong should it turn up in the
    // file.
    const QString good = u"Setup/MailHost=written.too.early"_s;
    // Exit code 1 marks a source that gives no usable line: empty or overlong input, a missing
    // file, a directory. Exit code 2 marks a command that is wrong in itself, such as two readers
    // of standard input, a misspelt key or a missing file name.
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
        // Stored as "(none)" means never written. The three keys cover the good pair in front and
        // both passwords the cases try to set.
        EXPECT_EQ(stored(u"MailHost"_s), u"(none)"_s);
        EXPECT_EQ(stored(u"MailAuthPass"_s), u"(none)"_s);
        EXPECT_EQ(stored(u"MailPasswd"_s), u"(none)"_s);
    }
}

TEST_F(CommandLineTest, NoActionLeavesTheDecisionToTheCaller) {
    // The value -1 is no exit code of an action: it tells the caller that the arguments asked for
    // none. --help is an action and ends with 0.
    EXPECT_EQ(run({}).code, -1);
    EXPECT_EQ(run({QStringLiteral("--help")}).code, 0);
}

} // namespace
