/*
 * Exercises the settings store on a real file: round trips, hand-edited, corrupt and unreadable
 * files, locking, killed writers, threads and counters. The fixture holds one error log and one
 * store that reports to it; further stores on the same path play other programs, and two tests
 * fork real ones. Failures that a disk gives only by chance come from a store built over
 * RecordingFileSystem, which can fail or kill a chosen call, or over StallingFileSystem, which
 * holds a writer in fsync. The checks look from outside, at the file's bytes, the names in its
 * directory and the log's records.
 */
#include "RecordingFileSystem.h"
#include "TestEnvironment.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QTemporaryDir>
#include <QTemporaryFile>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

// Gives each test a fresh log and store, with helpers that read or write the settings file without
// going through the store.
class SettingsStoreTest : public test::TestEnvironment {
protected:
    void SetUp() override {
        // This override hides the base class's SetUp, so it has to be called by hand. The log is
        // made before the store, which takes a pointer to it.
        TestEnvironment::SetUp();
        m_log = std::make_unique<ErrorLog>(appDir());
        m_store = std::make_unique<SettingsStore>(m_log.get());
    }

    SettingsStore& store() { return *m_store; }

    // Puts bytes in the settings file behind the store's back. The directory is made first, as the
    // store may not have written anything yet.
    void writeRawFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(store().filePath()).absolutePath());
        QFile file(store().filePath());
        // A failed ASSERT leaves only this helper; the test that called it runs on with the
        // failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A file that cannot be opened gives an empty array, the same as an empty file.
    QByteArray fileBytes() const {
        QFile file(m_store->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The names in the settings directory.
    QStringList settingsDirectory() const {
        // QDir::System adds FIFOs, devices and broken links to the list. The names come sorted, so
        // the tests can compare with a fixed list, and a temporary file left behind would show as
        // an extra name.
        return QDir(QFileInfo(m_store->filePath()).absolutePath())
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    // The default is a marker that no test stores, so an absent key can be told from an empty
    // value.
    QString setup(const SettingsStore& from, const char* key) const {
        return from.ReadSetting(QStringLiteral("Setup"), QString::fromLatin1(key),
                                QStringLiteral("<default>"));
    }

    // Declared before the store, so it is destroyed after it and the store's pointer stays valid
    // to the end.
    std::unique_ptr<ErrorLog> m_log;
    std::unique_ptr<SettingsStore> m_store;
};

// What the process writes to its standard error while it lives.
class CapturedStderr final {
public:
    // Points descriptor 2 at a temporary file, which catches output written through stdio as well
    // as output written straight to the descriptor.
    CapturedStderr() {
        // Text still buffered from before belongs to the old target and would otherwise land in
        // the capture.
        std::fflush(stderr);
        // The copy keeps the real standard error open, so that release() can put it back.
        m_saved = ::dup(2);
        EXPECT_TRUE(m_file.open());
        ::dup2(m_file.handle(), 2);
    }
    ~CapturedStderr() { release(); }

    // Ends the capture as well: what is written after this call goes to the real standard error
    // again.
    QString text() {
        release();
        // Descriptor 2 shared its file offset with m_file, so writing left the offset at the end
        // of the text.
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    // Can be called twice: text() restores the descriptor, and the destructor then finds m_saved
    // at -1 and does nothing.
    void release() {
        if (m_saved < 0)
            return;
        // Has to happen while descriptor 2 is still the file, or buffered text would go to the
        // terminal and be lost to text().
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    // Holds the copy of the real standard error while capturing, -1 once that is restored.
    int m_saved = -1;
};

TEST_F(SettingsStoreTest, LivesUnderTheConfigDirectoryReadableByOwnerOnly) {
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("MailPasswd"),
                         QStringLiteral("X"));
    EXPECT_EQ(store().filePath(), configDir() + QStringLiteral("/QuillonUtil/QuillonUtil.ini"));
    // The file can hold the mail password, so only the owner may read or write it. The mask drops
    // the file type bits that st_mode also carries.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store().filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, AwkwardValuesSurviveARoundTrip) {
    // Each value goes for one part of the file format: blanks that a reader might trim, the equals
    // sign, comment signs, quotes, a backslash just before the closing quote, line breaks, text
    // like a section header, a control character and a very long line.
    const QString values[] = {
        QStringLiteral("  blanks at both ends  "),
        QStringLiteral("a=b=c"),
        QStringLiteral("; not a comment"),
        QStringLiteral("# not a comment either"),
        QStringLiteral("\"quoted\" and 'single'"),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("Grüße, élan, 日本語"),
        QStringLiteral("line one\r\nline two\nthree\ttab"),
        QStringLiteral("[Stats]"),
        QString(QChar(0x01)) + QStringLiteral("control"),
        QString(20000, QLatin1Char('x')),
        QStringLiteral(" "),
    };
    // The values share one key, so each write must also replace the previous value completely.
    // Reading through a new store takes the value from the file, not from something the writing
    // store still holds.
    for (const QString& value : values) {
        store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"), value);
        EXPECT_EQ(SettingsStore(nullptr).ReadSetting(
                      QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("default")),
                  value);
    }
}

TEST_F(SettingsStoreTest, MissingKeyGivesTheCallersDefaultButEmptyStaysEmpty) {
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("AdminEmail"),
                                  QStringLiteral("d1")),
              QStringLiteral("d1"));
    EXPECT_FALSE(store().contains(QStringLiteral("Setup"), QStringLiteral("AdminEmail")));
    // A null string is stored as an empty value. The key exists from then on, so the caller's
    // default "d1" no longer applies.
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("AdminEmail"), QString());
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("AdminEmail"),
                                  QStringLiteral("d1")),
              QString());
    EXPECT_TRUE(store().contains(QStringLiteral("Setup"), QStringLiteral("AdminEmail")));
    // Same key name in the other section is another setting.
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Stats"), QStringLiteral("AdminEmail"),
                                  QStringLiteral("d2")),
              QStringLiteral("d2"));
}

// Switches read by their rule: most are on unless "0", forwarding and the pager
// only when exactly "1".
TEST_F(SettingsStoreTest, SwitchesFollowTheirCatalogueRule) {
    // The same text can mean different things: "2" turns UseMail on because it is not "0", but
    // leaves Pager off because it is not exactly "1". " 1" leaves MailForward off, so blanks are
    // not trimmed. ScanForActivity is off when never written, yet on for "7".
    const struct {
        QLatin1StringView key;
        const char* stored; // nullptr: never written
        bool on;
    } cases[] = {
        {Settings::Key::UseMail, nullptr, true},
        {Settings::Key::UseMail, "2", true},
        {Settings::Key::UseMail, "0", false},
        {Settings::Key::UseMail, "", true},
        {Settings::Key::Pager, nullptr, false},
        {Settings::Key::Pager, "2", false},
        {Settings::Key::Pager, "1", true},
        {Settings::Key::MailForward, " 1", false},
        {Settings::Key::ScanForActivity, nullptr, false},
        {Settings::Key::ScanForActivity, "7", true},
        {Settings::Key::MailNotify, nullptr, true},
        {Settings::Key::MailNotify, "0", false},
        {Settings::Key::Numerics, nullptr, false},
        {Settings::Key::Numerics, "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.key.data() << " = " << (c.stored ? c.stored : "(never)"));
        // A new directory for each case, so that "never written" holds and no value of an earlier
        // case is left.
        QTemporaryDir dir;
        SettingsStore fresh(dir.filePath(u"s.ini"_s), nullptr);
        if (c.stored)
            fresh.WriteSetting(u"Setup"_s, QString(c.key), QString::fromUtf8(c.stored));
        EXPECT_EQ(Settings::isOn(fresh, c.key), c.on);
    }
}

TEST_F(SettingsStoreTest, ReadsAreNotCachedAcrossStores) {
    SettingsStore other(nullptr);
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"),
                         QStringLiteral("60"));
    EXPECT_EQ(other.ReadSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"), {}),
              QStringLiteral("60"));
    // store() wrote 60 itself and must still give 15 afterwards, so its own last write may not
    // answer for the file.
    other.WriteSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"), QStringLiteral("15"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"), {}),
              QStringLiteral("15"));
}

TEST_F(SettingsStoreTest, IncrementStatCases) {
    struct Case {
        const char* name;
        // No value means the key is never written, which counts as zero and gives "1". An empty
        // QString is written as an empty value, which is no number and raises the error.
        std::optional<QString> stored;
        QString expected;
        bool throws;
    };
    const Case cases[] = {
        {"missing key stores one", std::nullopt, QStringLiteral("1"), false},
        {"zero", QStringLiteral("0"), QStringLiteral("1"), false},
        {"ordinary", QStringLiteral("41"), QStringLiteral("42"), false},
        {"past 16 bits", QStringLiteral("32767"), QStringLiteral("32768"), false},
        {"letters", QStringLiteral("abc"), QStringLiteral("abc"), true},
        {"empty", QString(), QString(), true},
        {"decimal point", QStringLiteral("1.5"), QStringLiteral("1.5"), true},
        {"blank inside", QStringLiteral("1 2"), QStringLiteral("1 2"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name serves as the key, so each case has a counter of its own and none has to
        // be cleared.
        const QString key = QString::fromLatin1(c.name);
        if (c.stored)
            store().WriteSetting(QStringLiteral("Stats"), key, *c.stored);
        if (c.throws) {
            try {
                store().IncrementStat(key);
                ADD_FAILURE() << "no error raised";
            } catch (const AppError& error) {
                // The error's number is checked as well as its type, since AppError is also what a
                // failed write raises.
                EXPECT_EQ(error.number(), ErrorNumber::TypeMismatch);
                EXPECT_FALSE(error.description().isEmpty());
            }
        } else {
            store().IncrementStat(key);
        }
        // Checked after a refusal too: "1.5" must still be "1.5", not cut to a number or set to
        // one.
        EXPECT_EQ(store().ReadSetting(QStringLiteral("Stats"), key, QStringLiteral("<missing>")),
                  c.expected);
    }
}

TEST_F(SettingsStoreTest, AFileThatIsNoSettingsFileGivesDefaultsReportsOnceAndIsKeptAside) {
    writeRawFile("This is a letter, not settings.\nsmtp.example.org\n");
    // Read twice on purpose: both reads give the default, but the log below holds one record, not
    // two.
    EXPECT_EQ(setup(store(), "MailHost"), QStringLiteral("<default>"));
    EXPECT_EQ(setup(store(), "MailHost"), QStringLiteral("<default>"));
    EXPECT_FALSE(store().contains(QStringLiteral("Setup"), QStringLiteral("MailHost")));
    EXPECT_EQ(errorLogText().count(QStringLiteral("SETTINGS UNREADABLE")), 1);

    // Reading left the bad file where it was; this write moves it aside under a new name and
    // starts a fresh file.
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                         QStringLiteral("Quillon Notify"));
    EXPECT_EQ(setup(store(), "From"), QStringLiteral("Quillon Notify"));
    const QStringList aside = QDir(QFileInfo(store().filePath()).absolutePath())
                                  .entryList({QStringLiteral("QuillonUtil.ini.unreadable-*")});
    // ASSERT, because aside.first() below needs an entry.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(store().filePath()).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("smtp.example.org"));

    // A later, new corruption is news again, and is kept beside the first.
    writeRawFile("garbage\n");
    // The value does not matter here; the read is made so that the new damage is found and
    // reported.
    store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {});
    EXPECT_EQ(errorLogText().count(QStringLiteral("SETTINGS UNREADABLE")), 2);
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("x"));
    // Two copies show that the second did not take the place of the first.
    EXPECT_EQ(QDir(QFileInfo(store().filePath()).absolutePath())
                  .entryList({QStringLiteral("QuillonUtil.ini.unreadable-*")})
                  .size(),
              2);
}

// Operators edit the file by hand: every line that can be understood counts,
// a line that cannot is skipped and named by its number in the error log.
TEST_F(SettingsStoreTest, HandEditedFilesAreReadLineByLine) {
    const struct Case {
        const char* name;
        QByteArray text;
        QList<std::pair<const char*, const char*>> values; // Setup key -> value
        QList<int> skipped;
    } cases[] = {
        {"as written by the program",
         "; comment\n\n[Setup]\nMailHost=\"smtp.example.org\"\nFrom=\" a \\\"b\\\" \"\n",
         {{"MailHost", "smtp.example.org"}, {"From", " a \"b\" "}},
         {}},
        {"without quotes, blanks around the equals sign",
         "[Setup]\nMailHost = smtp.example.org\n  From   =Quillon Notify  \nSubject=\n",
         {{"MailHost", "smtp.example.org"}, {"From", "Quillon Notify"}, {"Subject", ""}},
         {}},
        {"CR LF line ends, comments of both kinds, a byte order mark",
         "\xef\xbb\xbf# hash comment\r\n[Setup]\r\n; semicolon comment\r\nMailHost=relay\r\n"
         "  ; indented comment\r\nFrom=\"x\"\r\n",
         {{"MailHost", "relay"}, {"From", "x"}},
         {}},
        {"a value that holds an equals sign and a semicolon",
         "[Setup]\nSubject=a=b; c\n",
         {{"Subject", "a=b; c"}},
         {}},
        {"a line without an equals sign",
         "[Setup]\nMailHost=relay\nthis line is garbage\nFrom=x\n",
         {{"MailHost", "relay"}, {"From", "x"}},
         {3}},
        {"unbalanced quotes and an unknown escape",
         "[Setup]\nFrom=\"open\nSubject=\"a\\qb\"\nMailHost=relay\n",
         {{"MailHost", "relay"}},
         {2, 3}},
        {"a key before any section, a bad key name",
         "MailHost=early\n[Setup]\nbad key[=1\nMailHost=relay\n",
         {{"MailHost", "relay"}},
         {1, 3}},
        {"keys under a section header that is not understood",
         "[Setup]\nMailHost=relay\n[Set=up]\nFrom=lost\n[Setup]\nSubject=s\n",
         {{"MailHost", "relay"}, {"Subject", "s"}},
         {3, 4}},
        {"a control character in a line",
         "[Setup]\nFrom=a\x01b\nMailHost=relay\n",
         {{"MailHost", "relay"}},
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory for the settings and the log, so records and copies are
        // counted from zero.
        const QString directory = configDir() + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString path = directory + QStringLiteral("/QuillonUtil.ini");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        ErrorLog log(directory);
        SettingsStore edited(path, &log);
        // Used before and after the write, so the values have to survive the rewrite of the file
        // and not only its first reading.
        const auto check = [&] {
            for (const auto& [key, value] : c.values)
                EXPECT_EQ(setup(edited, key), QString::fromUtf8(value)) << key;
        };
        check();
        edited.ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {});

        // One record per skipped line, naming it, however often the file is read.
        QFile logFile(log.filePath());
        const QString records =
            logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()) : QString();
        EXPECT_EQ(records.count(QStringLiteral("SETTINGS LINE SKIPPED")), c.skipped.size())
            << records.toStdString();
        for (const int line : c.skipped)
            EXPECT_TRUE(records.contains(QStringLiteral("QuillonUtil.ini line %1 (").arg(line)))
                << line << records.toStdString();

        // A write keeps every value it understood; the hand-edited text with
        // lines it could not understand stays in a copy.
        edited.WriteSetting(QStringLiteral("Stats"), QStringLiteral("Total"), QStringLiteral("1"));
        check();
        const QStringList copies =
            QDir(directory).entryList({QStringLiteral("QuillonUtil.ini.skipped-lines-*")});
        // A file with no skipped line gets no copy, since the rewrite loses none of its values.
        ASSERT_EQ(copies.size(), c.skipped.isEmpty() ? 0 : 1);
        if (!copies.isEmpty()) {
            QFile copy(directory + QLatin1Char('/') + copies.first());
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            // The copy holds the bytes as they were edited, including the lines that were
            // understood.
            EXPECT_EQ(copy.readAll(), c.text);
        }
        QFile rewritten(path);
        ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly));
        EXPECT_TRUE(rewritten.readAll().contains("Total=\"1\""));
    }
}

TEST_F(SettingsStoreTest, InvalidUtf8CountsAsCorrupt) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so the value cannot be decoded
    // although its line is otherwise well formed.
    writeRawFile("[Setup]\nFrom=\"\xff\xfe\"\n");
    EXPECT_EQ(
        store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("d")),
        QStringLiteral("d"));
}

TEST_F(SettingsStoreTest, UnwritableLocationRaisesAndKeepsNothingHalfWritten) {
    // A plain file where the settings directory should be: no user, not even
    // root, can create the store there.
    QFile blocker(configDir() + QStringLiteral("/QuillonUtil"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("x"));
        ADD_FAILURE() << "no error raised";
    } catch (const AppError& error) {
        EXPECT_EQ(error.number(), ErrorNumber::SettingsWriteFailed);
    }
    // The refused value must not live on in the store's memory either.
    EXPECT_EQ(
        store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("d")),
        QStringLiteral("d"));
}

TEST_F(SettingsStoreTest, InvalidKeyNamesAreRefused) {
    // An empty name, and four that the file format could not give back: "=" would end the name
    // early, a leading blank is dropped on reading, "[x]" looks like a section header, and a line
    // break would split the entry in two.
    for (const QString& key : {QString(), QStringLiteral("a=b"), QStringLiteral(" lead"),
                               QStringLiteral("[x]"), QStringLiteral("new\nline")}) {
        EXPECT_THROW(store().WriteSetting(QStringLiteral("Setup"), key, QStringLiteral("v")),
                     AppError);
    }
}

// Whatever sits where the settings file belongs: the read gives the caller's
// default at once, reports once, and the next write keeps that thing aside.
TEST_F(SettingsStoreTest, HostileFilesGiveDefaultsAtOnceAndAreKeptAside) {
    // Writes a file that is wrong only in its size: valid comment lines of 2 + 1000 + 1 bytes,
    // 5000 times, plus the 8 bytes of the header, which makes 5,015,008 bytes.
    const auto huge = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Setup]\n");
        const QByteArray comment = "; " + QByteArray(1000, 'c') + "\n";
        for (int i = 0; i < 5000; ++i)
            file.write(comment);
    };
    const struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"directory", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"FIFO without a writer",
         [](const QString& path) {
             // An ordinary open for reading waits here until some writer comes, so a store that
             // did that would hang the test.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"symlink to an endless device",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"five megabytes", huge},
        {"binary",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // The length is given because the text holds a zero byte, at which a plain C string
             // would end: 8 bytes for the header line, 6 up to the opening quote, 3 bytes of data,
             // the closing quote and the line break make 19.
             file.write(QByteArray("[Setup]\nFrom=\"\0\x01\x80\"\n", 19));
         }},
    };
    // The cases share the fixture's log, so this count grows by one with each case.
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = configDir() + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString path = directory + QStringLiteral("/QuillonUtil.ini");
        c.make(path);
        SettingsStore hostile(path, m_log.get());
        // The second read checks that the default is still given and that no second record is
        // written.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(hostile.ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                                          QStringLiteral("default")),
                      QStringLiteral("default"));
        }
        EXPECT_EQ(errorLogText().count(QStringLiteral("SETTINGS UNREADABLE")), ++reports);

        // A plain write has to succeed whatever sits at the path, even a directory, so that thing
        // is moved away before the new file takes the name.
        hostile.WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                             QStringLiteral("new"));
        EXPECT_EQ(hostile.ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {}),
                  QStringLiteral("new"));
        // Without QDir::System the FIFO that was kept aside would not be listed.
        EXPECT_EQ(QDir(directory)
                      .entryList({QStringLiteral("QuillonUtil.ini.unreadable-*")},
                                 QDir::AllEntries | QDir::System)
                      .size(),
                  1);
    }
}

// A string that is not whole UTF-16 (a lone surrogate) cannot be stored as it
// is: a value reads back with the replacement character, a key is refused
// (it would be stored under another name), and the other settings stay.
TEST_F(SettingsStoreTest, LoneSurrogatesLeaveTheFileReadable) {
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("Kept"), QStringLiteral("k"));
    const QChar high(char16_t(0xd800));
    const QChar low(char16_t(0xdc00));
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                         QStringLiteral("a") + high + QStringLiteral("b") + low);
    EXPECT_THROW(store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("Key") + low,
                                      QStringLiteral("v")),
                 AppError);
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {}),
              QStringLiteral("a\ufffdb\ufffd"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Kept"), {}),
              QStringLiteral("k"));
    // A replaced character is an ordinary value and no damage to the file, so nothing is reported.
    EXPECT_TRUE(errorLogText().isEmpty());
}

TEST_F(SettingsStoreTest, AWriteThroughASymlinkLeavesItsTargetWhole) {
    const QString target = configDir() + QStringLiteral("/elsewhere.ini");
    {
        SettingsStore elsewhere(target, nullptr);
        elsewhere.WriteSetting(QStringLiteral("Setup"), QStringLiteral("Kept"),
                               QStringLiteral("k"));
    }
    QFile original(target);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The target's bytes are kept for the comparison after the write.
    const QByteArray before = original.readAll();
    original.close();
    QDir().mkpath(QFileInfo(store().filePath()).absolutePath());
    ASSERT_TRUE(QFile::link(target, store().filePath()));

    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Kept"), {}),
              QStringLiteral("k"));
    // The new file is renamed over the link's own name, so the link gives way to a plain file and
    // the target is not written. Kept was read through the link and has to be carried over into
    // the new file.
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("x"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Kept"), {}),
              QStringLiteral("k"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
}

// A process killed at any moment after a write returned leaves a whole store
// holding that write.
TEST_F(SettingsStoreTest, StoreIsWholeAfterTheWriterIsKilled) {
    // Lets the child tell, with one byte, that its first write has returned; only from then on
    // must "Stable" survive.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, since a return or an ordinary exit would run the test
    // program's remaining work a second time in the copy.
    if (child == 0) {
        // The child writes until it is killed; it never returns into the test.
        try {
            SettingsStore writer(nullptr);
            writer.WriteSetting(QStringLiteral("Setup"), QStringLiteral("Stable"),
                                QStringLiteral("kept"));
            (void)!::write(ready[1], "x", 1);
            // Rewrites one counter without pause, so the kill can land at any step of a write.
            for (int i = 0;; ++i)
                writer.WriteSetting(QStringLiteral("Stats"), QStringLiteral("Total"),
                                    QString::number(i));
        } catch (...) {
        }
        ::_exit(1);
    }
    // Only the child holds the write end: a child that dies early ends the read.
    ::close(ready[1]);
    char byte;
    // Waits for the child: 1 means that the byte came, 0 that the child ended without sending it.
    const ssize_t signalled = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (signalled == 1)
        ::usleep(30000); // let it write a while; any moment will do for the kill
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child has been killed and waited for, so that a failure here leaves
    // no process behind.
    ASSERT_EQ(signalled, 1) << "the writer failed before its first write returned";

    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Stable"),
                                  QStringLiteral("lost")),
              QStringLiteral("kept"));
    // The kill may come before Total was first written, hence the default "0". Which number it is
    // depends on timing, so the test asks only that it is a whole one.
    bool isNumber = false;
    store()
        .ReadSetting(QStringLiteral("Stats"), QStringLiteral("Total"), QStringLiteral("0"))
        .toInt(&isNumber);
    EXPECT_TRUE(isNumber);
    EXPECT_TRUE(errorLogText().isEmpty());

    // The next writer is not held up by the dead one's lock, and clears away
    // the temporary file it may have left (made sure of here).
    QFile leftover(store().filePath() + QStringLiteral(".tmp-") + QString::number(child));
    // Append creates the file if it is absent and keeps what a torn write may have left in it.
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly | QIODevice::Append));
    leftover.close();
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("After"), QStringLiteral("ok"));
    // The lock file stays for good; only the temporary file has to go.
    EXPECT_EQ(settingsDirectory(), (QStringList{QStringLiteral("QuillonUtil.ini"),
                                                QStringLiteral("QuillonUtil.ini.lock")}));
}

// A file that is there but cannot be read now (no permission, an I/O error, no
// file handles left) is never replaced: reads give the defaults, the problem is
// reported once, every write is refused, and all works again once it reads.
TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    const struct Case {
        const char* name;
        // Named as RecordingFileSystem records it. A match needs the same text or a blank after
        // it, so "open QuillonUtil.ini" does not catch the opening of QuillonUtil.ini.lock, and
        // the writer still gets its lock.
        const char* failingCall;
        int error;
    } cases[] = {
        {"permission denied", "open QuillonUtil.ini", EACCES},
        {"too many open files", "open QuillonUtil.ini", EMFILE},
        {"I/O error", "read QuillonUtil.ini", EIO},
    };
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("MailHost"),
                         QStringLiteral("relay"));
    store().WriteSetting(QStringLiteral("Stats"), QStringLiteral("Total"), QStringLiteral("7"));
    const QByteArray before = fileBytes();
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The system's own text for the error is expected in the exception, in the log and on the
        // terminal.
        const QString why = QString::fromLocal8Bit(std::strerror(c.error));
        test::RecordingFileSystem fs;
        // The last argument keeps the call failing until stopFailing(), since the store is used
        // four times in between.
        fs.failAt(QString::fromLatin1(c.failingCall), c.error, true);
        SettingsStore failing(store().filePath(), m_log.get(), fs);
        CapturedStderr captured;

        EXPECT_EQ(setup(failing, "MailHost"), QStringLiteral("<default>"));
        EXPECT_EQ(setup(failing, "MailHost"), QStringLiteral("<default>"));
        // Both ways of changing the file are tried. IncrementStat needs the old value, and
        // counting from a default would wipe out the stored 7.
        for (const auto& write : std::initializer_list<std::function<void()>>{
                 [&] { failing.WriteSetting(u"Setup"_s, u"From"_s, u"x"_s); },
                 [&] { failing.IncrementStat(u"Total"_s); }}) {
            try {
                write();
                ADD_FAILURE() << "the write was not refused";
            } catch (const AppError& error) {
                EXPECT_EQ(error.number(), ErrorNumber::SettingsWriteFailed);
                EXPECT_TRUE(error.description().contains(QStringLiteral("cannot be read (") + why))
                    << error.description().toStdString();
            }
        }
        // Neither the bytes nor the names change. A corrupt file is moved aside by the next write,
        // but this one may be perfectly good and is left in place.
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(settingsDirectory(), (QStringList{QStringLiteral("QuillonUtil.ini"),
                                                    QStringLiteral("QuillonUtil.ini.lock")}));
        const QString records = errorLogText();
        // Two reads and two refused writes add a single record. The count runs on over the cases,
        // which share the log.
        EXPECT_EQ(records.count(QStringLiteral("- SETTINGS UNREADABLE: ")), ++reports);
        EXPECT_TRUE(records.contains(store().filePath() + QStringLiteral(" (") + why + u")"_s))
            << records.toStdString();
        const QString terminal = captured.text();
        // One line break means one line on the terminal for all four attempts.
        EXPECT_EQ(terminal.count(QLatin1Char('\n')), 1) << terminal.toStdString();
        EXPECT_TRUE(terminal.contains(why)) << terminal.toStdString();

        // The same store has to recover by itself, without being built again.
        fs.stopFailing();
        EXPECT_EQ(setup(failing, "MailHost"), QStringLiteral("relay"));
        failing.IncrementStat(u"Total"_s);
        // 7 + 1: the count goes on from the value in the file, not from zero.
        EXPECT_EQ(failing.ReadSetting(u"Stats"_s, u"Total"_s, {}), QStringLiteral("8"));
        // Sets the file back to the bytes in "before", which the next case compares with.
        store().WriteSetting(u"Stats"_s, u"Total"_s, u"7"_s);
    }
}

// Two processes counting the same counter: every increment of both is kept.
TEST_F(SettingsStoreTest, IncrementsOfTwoProcessesAreNeverLost) {
    constexpr int Each = 25;
    store().WriteSetting(u"Setup"_s, u"MailHost"_s, u"relay"_s);
    // A real second process is needed, as the two may share nothing but the files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failure in the child would not reach the test's result, so it is passed on as the exit
        // code.
        int code = 0;
        try {
            SettingsStore counter(nullptr);
            for (int i = 0; i < Each; ++i) {
                counter.IncrementStat(u"Total"_s);
                // Writing another key tests the lock from a second side: a write based on an old
                // copy of the file would set Total back and lose counts of the parent.
                counter.WriteSetting(u"Setup"_s, u"From"_s, QString::number(i));
            }
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    for (int i = 0; i < Each; ++i)
        store().IncrementStat(u"Total"_s);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have finished all its rounds, or the sum below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 25 counts of the parent and 25 of the child make 50.
    EXPECT_EQ(store().ReadSetting(u"Stats"_s, u"Total"_s, {}), QString::number(2 * Each));
    EXPECT_EQ(setup(store(), "MailHost"), QStringLiteral("relay"));
    EXPECT_EQ(setup(store(), "From"), QString::number(Each - 1));
}

// When the lock file itself cannot be made, the error says so, not that
// another process holds the lock.
TEST_F(SettingsStoreTest, ALockFileThatCannotBeMadeIsReportedAsSuch) {
    const QString lockPath = store().filePath() + QStringLiteral(".lock");
    // Returns the error's text. If the write goes through, a failure is recorded and an empty
    // string returned, which then fails the checks for the text as well.
    const auto refusal = [&](SettingsStore& writer) {
        try {
            writer.WriteSetting(u"Setup"_s, u"From"_s, u"x"_s);
        } catch (const AppError& error) {
            EXPECT_EQ(error.number(), ErrorNumber::SettingsWriteFailed);
            return error.description();
        }
        ADD_FAILURE() << "the write was not refused";
        return QString();
    };
    {
        SCOPED_TRACE("a directory where the lock file belongs");
        // A directory cannot be opened for writing, and that holds for root too, so this case
        // needs no simulated error.
        ASSERT_TRUE(QDir().mkpath(lockPath));
        const QString why = refusal(store());
        EXPECT_TRUE(why.contains(QStringLiteral("lock file ") + lockPath + u": "_s +
                                 QString::fromLocal8Bit(std::strerror(EISDIR))))
            << why.toStdString();
        EXPECT_FALSE(why.contains(u"another process"_s)) << why.toStdString();
        // The writers below need the name free, so that only the simulated error stands in their
        // way.
        ASSERT_TRUE(QDir().rmdir(lockPath));
    }
    for (const int error : {EACCES, EROFS, EPERM}) {
        SCOPED_TRACE(std::strerror(error));
        test::RecordingFileSystem fs;
        fs.failAt(QStringLiteral("open QuillonUtil.ini.lock"), error);
        SettingsStore writer(store().filePath(), m_log.get(), fs);
        const QString why = refusal(writer);
        EXPECT_TRUE(why.contains(QStringLiteral("lock file ") + lockPath + u": "_s +
                                 QString::fromLocal8Bit(std::strerror(error))))
            << why.toStdString();
        EXPECT_FALSE(why.contains(u"another process"_s)) << why.toStdString();
    }
    // None of the four refused writes may have left its value.
    EXPECT_EQ(setup(store(), "From"), QStringLiteral("<default>"));
}

// The write is on disk before it counts: the new file is written, flushed and
// synced under the lock, then renamed over the old one, then the directory
// that holds the new name is synced.
TEST_F(SettingsStoreTest, AWriteIsOnDiskWhenItReturns) {
    // Gives the recorded write an old file to read, so that its full sequence shows.
    store().WriteSetting(u"Setup"_s, u"MailHost"_s, u"relay"_s);
    test::RecordingFileSystem fs;
    SettingsStore recorded(store().filePath(), nullptr, fs);
    recorded.WriteSetting(u"Setup"_s, u"From"_s, u"x"_s);
    // The order carries the promise. The lock comes before the read, so no other writer can change
    // the file between reading and replacing it. The data is synced before the rename, so the name
    // cannot come to point at bytes that are not on disk. The directory is synced after it, and
    // the lock is let go last. QuillonUtil.ini itself is only read, with a second read to find its
    // end.
    EXPECT_EQ(fs.calls, (QStringList{
                            u"open QuillonUtil.ini.lock"_s,
                            u"flock QuillonUtil.ini.lock"_s,
                            u"open QuillonUtil.ini"_s,
                            u"fstat QuillonUtil.ini"_s,
                            u"read QuillonUtil.ini"_s,
                            u"read QuillonUtil.ini"_s,
                            u"close QuillonUtil.ini"_s,
                            u"open tmp"_s,
                            u"write tmp"_s,
                            u"fsync tmp"_s,
                            u"close tmp"_s,
                            u"rename tmp QuillonUtil.ini"_s,
                            u"open dir"_s,
                            u"fsync dir"_s,
                            u"close dir"_s,
                            u"close QuillonUtil.ini.lock"_s,
                        }));
}

// Any step of a write that fails raises the error and leaves the old file
// whole, with no temporary file beside it.
TEST_F(SettingsStoreTest, AFailingStepOfAWriteKeepsTheOldFile) {
    store().WriteSetting(u"Setup"_s, u"MailHost"_s, u"relay"_s);
    const QByteArray before = fileBytes();
    // The steps from the making of the temporary file to the rename, each with an error such a
    // call can really give.
    const struct Case {
        const char* call;
        int error;
    } cases[] = {
        {"open tmp", EACCES}, {"write tmp", ENOSPC}, {"fsync tmp", EIO},
        {"close tmp", EIO},   {"rename tmp", EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        test::RecordingFileSystem fs;
        // Fails once only, so the store's own clean-up afterwards meets a working file system.
        fs.failAt(QString::fromLatin1(c.call), c.error);
        SettingsStore failing(store().filePath(), nullptr, fs);
        try {
            failing.WriteSetting(u"Setup"_s, u"From"_s, u"x"_s);
            ADD_FAILURE() << "no error raised";
        } catch (const AppError& error) {
            EXPECT_EQ(error.number(), ErrorNumber::SettingsWriteFailed);
            EXPECT_TRUE(
                error.description().contains(QString::fromLocal8Bit(std::strerror(c.error))));
        }
        EXPECT_EQ(fileBytes(), before);
        // The lock file is expected here as well, since the write had taken the lock before it
        // failed.
        EXPECT_EQ(settingsDirectory(), (QStringList{QStringLiteral("QuillonUtil.ini"),
                                                    QStringLiteral("QuillonUtil.ini.lock")}));
    }
    // Once renamed, the new file is in place, but the caller learns that it
    // may not survive a power cut.
    test::RecordingFileSystem fs;
    // This call comes after the rename, so the old file can no longer be kept.
    fs.failAt(u"fsync dir"_s, EIO);
    SettingsStore failing(store().filePath(), nullptr, fs);
    EXPECT_THROW(failing.WriteSetting(u"Setup"_s, u"From"_s, u"x"_s), AppError);
    EXPECT_TRUE(errorLogText().isEmpty());
}

// A writer killed at any step, also in the middle of writing its bytes, leaves
// a store that reads whole: the old value before the rename, the new one after.
TEST_F(SettingsStoreTest, AWriterKilledAtAnyStepLeavesAWholeStore) {
    store().WriteSetting(u"Setup"_s, u"Stable"_s, u"kept"_s);
    store().WriteSetting(u"Stats"_s, u"Total"_s, u"1"_s);
    // The number of calls up to the closing of the directory, counted in a trial run that writes
    // the value already there. With the order that AWriteIsOnDiskWhenItReturns expects, "close
    // dir" is at index 14, so the kills go from 0 to 13.
    int steps = 0;
    {
        test::RecordingFileSystem fs;
        SettingsStore recorded(store().filePath(), nullptr, fs);
        recorded.WriteSetting(u"Stats"_s, u"Total"_s, u"1"_s);
        // Once the directory is synced the write is complete.
        steps = int(fs.calls.indexOf(u"close dir"_s));
    }
    // Turns true once a kill comes after the rename, and stays so, as later rounds die later
    // still.
    bool renamed = false;
    for (int step = 0; step < steps; ++step) {
        test::RecordingFileSystem fs;
        // Set before the store is built; the index counts from the calls recorded so far, which
        // are none.
        fs.killAt(step);
        {
            SettingsStore killed(store().filePath(), nullptr, fs);
            // The value step + 2 differs from the old "1" and from that of each other round, so
            // the file shows which write it holds. The store's scope ends right after, so its
            // descriptors, and the lock with them, are given up before the next store writes.
            EXPECT_THROW(killed.WriteSetting(u"Stats"_s, u"Total"_s, QString::number(step + 2)),
                         test::RecordingFileSystem::Killed);
        }
        SCOPED_TRACE(fs.calls.last().toStdString());
        // The kill strikes before the chosen call is carried out. At "rename", step 11, the file
        // still says "1"; at "open dir", step 12, the rename is done and the file says "14". A
        // kill at a close moves on to the next call, so steps 6 and 7 both end at "open tmp".
        renamed = renamed || fs.calls.last().startsWith(u"open dir"_s);
        SettingsStore after(nullptr);
        EXPECT_EQ(setup(after, "Stable"), QStringLiteral("kept"));
        const QString total = after.ReadSetting(u"Stats"_s, u"Total"_s, {});
        EXPECT_EQ(total, renamed ? QString::number(step + 2) : QStringLiteral("1"));
        // Back to the old value for the next round; this also clears away the
        // temporary file the killed writer left.
        after.WriteSetting(u"Stats"_s, u"Total"_s, u"1"_s);
        // The lock file stays, but the dead writer's temporary file is gone after the write above.
        EXPECT_EQ(settingsDirectory(), (QStringList{QStringLiteral("QuillonUtil.ini"),
                                                    QStringLiteral("QuillonUtil.ini.lock")}));
    }
    // Guards the loop itself: if no round got past the rename, the checks would have passed on the
    // old value alone.
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(errorLogText().isEmpty());
}

} // namespace

namespace {

// A file system whose fsync holds the writer until the test lets it go: a
// disk that is slow to flush.
class StallingFileSystem final : public SettingsFileSystem {
public:
    // Holds the caller before the real sync is made. In a write the first sync is that of the
    // temporary file, so a held writer has not renamed yet and the old file is still in place.
    int fsync(int fd) override {
        std::unique_lock lock(m_mutex);
        if (m_stall) {
            // Tells the test that the writer has arrived; without this the test could read before
            // the write had begun.
            m_entered = true;
            m_changed.notify_all();
            // Waiting gives up the mutex, so release() can take it, and the condition is looked at
            // again after each waking.
            m_changed.wait(lock, [this] { return !m_stall; });
        }
        // The real sync can be slow and needs none of the shared state, so the mutex is not held
        // during it.
        lock.unlock();
        return SettingsFileSystem::fsync(fd);
    }
    void stall() {
        const std::lock_guard lock(m_mutex);
        m_stall = true;
        // Forgets the arrival of an earlier stall, so that waitUntilStalled() waits for the coming
        // one.
        m_entered = false;
    }
    bool waitUntilStalled() {
        std::unique_lock lock(m_mutex);
        // Gives up after 20 seconds and returns false, so a writer that does not come cannot hang
        // the test.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_entered; });
    }
    // Stays in force until the next stall(), so the directory's sync later in the same write
    // passes without a stop.
    void release() {
        const std::lock_guard lock(m_mutex);
        m_stall = false;
        m_changed.notify_all();
    }

private:
    // Guards the two flags below, which the test's thread and the writer's thread both use.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stall = false;
    bool m_entered = false;
};

// The window's thread reads while the engine's thread writes: the read never
// waits for the writer's disk, and sees the file as it was until the new one is
// in place. The placement the store once had waits for the writer.
TEST_F(SettingsStoreTest, AReaderNeverWaitsForAWritersDisk) {
    for (const auto placement :
         {SettingsStore::Placement::SnapshotReads, SettingsStore::Placement::ReadsWaitForWriters}) {
        const bool waits = placement == SettingsStore::Placement::ReadsWaitForWriters;
        SCOPED_TRACE(waits ? "reads wait for writers" : "snapshot reads");
        StallingFileSystem disk;
        SettingsStore shared(store().filePath(), nullptr, disk);
        shared.setPlacement(placement);
        // Written before the disk is stalled, as it would otherwise hold up this very thread.
        shared.WriteSetting(u"Setup"_s, u"From"_s, u"before"_s);
        disk.stall();
        std::thread writer([&] { shared.WriteSetting(u"Setup"_s, u"From"_s, u"after"_s); });
        ASSERT_TRUE(disk.waitUntilStalled());
        // launch::async makes the read start at once on a thread of its own. A deferred one would
        // run only at get(), and the wait below would say nothing.
        auto read = std::async(std::launch::async,
                               [&] { return shared.ReadSetting(u"Setup"_s, u"From"_s, {}); });
        // A snapshot read is expected to answer within two seconds although the writer is still
        // held; in the other placement the time has to run out.
        const bool answered = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        EXPECT_EQ(answered, !waits);
        // Comes before read.get(), since a read that waits for the writer cannot end until the
        // disk lets go.
        disk.release();
        writer.join();
        // The waiting read is served after the write and sees "after"; the snapshot read answered
        // while the old file was in place and saw "before".
        EXPECT_EQ(read.get(), waits ? u"after"_s : u"before"_s);
        EXPECT_EQ(shared.ReadSetting(u"Setup"_s, u"From"_s, {}), u"after"_s);
    }
}

// During a scan the counts wait for the end of the step: one rewrite for all,
// read back at once by the scan, and none lost once the step is written.
TEST_F(SettingsStoreTest, CountsOfAScanStepAreWrittenOnce) {
    test::RecordingFileSystem disk;
    SettingsStore counted(store().filePath(), nullptr, disk);
    counted.WriteSetting(u"Stats"_s, u"Personal"_s, u"5"_s);
    const QByteArray before = fileBytes();
    {
        // While this object lives, counts are gathered in memory; its end marks the end of the
        // scan.
        const SettingsStore::Snapshot scan(counted);
        // Leaves in the list only what happens from here on.
        disk.calls.clear();
        for (int i = 0; i < 3; ++i)
            counted.IncrementStat(u"Personal"_s);
        counted.IncrementStat(u"Total"_s);
        // Four counts without a single call to the file system, not even a read or a lock.
        EXPECT_TRUE(disk.calls.isEmpty()) << disk.calls.join(u' ').toStdString();
        EXPECT_EQ(fileBytes(), before);
        // 5 from the file and 3 waiting counts make 8, though the file still says 5.
        EXPECT_EQ(counted.ReadSetting(u"Stats"_s, u"Personal"_s, {}), u"8"_s);
        // Another program's count meanwhile is kept beside this one's.
        SettingsStore(store().filePath(), nullptr).IncrementStat(u"Personal"_s);
        // Adds the waiting counts to what the file says now instead of writing the sum seen in
        // memory: the other store made 5 into 6, and 6 + 3 gives 9. Writing 8 would have lost the
        // other's count.
        counted.flushCounters();
        // One rename for two counters, Personal and Total, so both went into the same rewrite.
        EXPECT_EQ(disk.calls.count(u"rename tmp QuillonUtil.ini"_s), 1)
            << disk.calls.join(u' ').toStdString();
        EXPECT_EQ(
            SettingsStore(store().filePath(), nullptr).ReadSetting(u"Stats"_s, u"Personal"_s, {}),
            u"9"_s);
        // Counted after the flush and left waiting, so that the 10 below can come only from the
        // end of the scope.
        counted.IncrementStat(u"Personal"_s);
    }
    // The snapshot's end writes what its last step counted.
    EXPECT_EQ(store().ReadSetting(u"Stats"_s, u"Personal"_s, {}), u"10"_s);
    // Total was never stored before; its one count starts from zero and was written by the flush.
    EXPECT_EQ(store().ReadSetting(u"Stats"_s, u"Total"_s, {}), u"1"_s);
    // A counter that is no number still refuses the count at once.
    counted.WriteSetting(u"Stats"_s, u"Activity"_s, u"many"_s);
    const SettingsStore::Snapshot scan(counted);
    // The error comes from the call that counts, though nothing is to be written yet. Put off to
    // the flush, it would reach a caller that does not know which count was at fault.
    EXPECT_THROW(counted.IncrementStat(u"Activity"_s), AppError);
}

} // namespace
