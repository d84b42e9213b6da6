#include "TestEnvironment.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillon;

namespace {

class SettingsStoreTest : public test::TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        m_log = std::make_unique<ErrorLog>(appDir());
        m_store = std::make_unique<SettingsStore>(m_log.get());
    }

    SettingsStore& store() { return *m_store; }

    void writeRawFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(store().filePath()).absolutePath());
        QFile file(store().filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    std::unique_ptr<ErrorLog> m_log;
    std::unique_ptr<SettingsStore> m_store;
};

TEST_F(SettingsStoreTest, LivesUnderTheConfigDirectoryReadableByOwnerOnly) {
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("MailPasswd"),
                         QStringLiteral("X"));
    EXPECT_EQ(store().filePath(), configDir() + QStringLiteral("/QuillonUtil/QuillonUtil.ini"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store().filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, AwkwardValuesSurviveARoundTrip) {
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

TEST_F(SettingsStoreTest, ReadsAreNotCachedAcrossStores) {
    SettingsStore other(nullptr);
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"),
                         QStringLiteral("60"));
    EXPECT_EQ(other.ReadSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"), {}),
              QStringLiteral("60"));
    other.WriteSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"), QStringLiteral("15"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("NInterval"), {}),
              QStringLiteral("15"));
}

TEST_F(SettingsStoreTest, IncrementStatCases) {
    struct Case {
        const char* name;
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
        const QString key = QString::fromLatin1(c.name);
        if (c.stored)
            store().WriteSetting(QStringLiteral("Stats"), key, *c.stored);
        if (c.throws) {
            try {
                store().IncrementStat(key);
                ADD_FAILURE() << "no error raised";
            } catch (const AppError& error) {
                EXPECT_EQ(error.number(), ErrorNumber::TypeMismatch);
                EXPECT_FALSE(error.description().isEmpty());
            }
        } else {
            store().IncrementStat(key);
        }
        EXPECT_EQ(store().ReadSetting(QStringLiteral("Stats"), key, QStringLiteral("<missing>")),
                  c.expected);
    }
}

TEST_F(SettingsStoreTest, CorruptFileGivesDefaultsReportsOnceAndIsKeptAside) {
    writeRawFile("[Setup]\nMailHost=\"smtp.example.org\"\nthis line is garbage\n");
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("MailHost"),
                                  QStringLiteral("Localhost")),
              QStringLiteral("Localhost"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("MailHost"),
                                  QStringLiteral("Localhost")),
              QStringLiteral("Localhost"));
    EXPECT_FALSE(store().contains(QStringLiteral("Setup"), QStringLiteral("MailHost")));
    EXPECT_EQ(errorLogText().count(QStringLiteral("SETTINGS UNREADABLE")), 1);

    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                         QStringLiteral("Quillon Notify"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {}),
              QStringLiteral("Quillon Notify"));
    const QStringList aside = QDir(QFileInfo(store().filePath()).absolutePath())
                                  .entryList({QStringLiteral("QuillonUtil.ini.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(store().filePath()).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().contains("smtp.example.org"));

    // A later, new corruption is news again.
    writeRawFile("garbage\n");
    store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {});
    EXPECT_EQ(errorLogText().count(QStringLiteral("SETTINGS UNREADABLE")), 2);
}

TEST_F(SettingsStoreTest, InvalidUtf8CountsAsCorrupt) {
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
    EXPECT_EQ(
        store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("d")),
        QStringLiteral("d"));
}

TEST_F(SettingsStoreTest, InvalidKeyNamesAreRefused) {
    for (const QString& key : {QString(), QStringLiteral("a=b"), QStringLiteral(" lead"),
                               QStringLiteral("[x]"), QStringLiteral("new\nline")}) {
        EXPECT_THROW(store().WriteSetting(QStringLiteral("Setup"), key, QStringLiteral("v")),
                     AppError);
    }
}

// Whatever sits where the settings file belongs: the read gives the caller's
// default at once, reports once, and the next write keeps that thing aside.
TEST_F(SettingsStoreTest, HostileFilesGiveDefaultsAtOnceAndAreKeptAside) {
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
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"symlink to an endless device",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"five megabytes", huge},
        {"binary",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray("[Setup]\nFrom=\"\0\x01\x80\"\n", 19));
         }},
    };
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = configDir() + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString path = directory + QStringLiteral("/QuillonUtil.ini");
        c.make(path);
        SettingsStore hostile(path, m_log.get());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(hostile.ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                                          QStringLiteral("default")),
                      QStringLiteral("default"));
        }
        EXPECT_EQ(errorLogText().count(QStringLiteral("SETTINGS UNREADABLE")), ++reports);

        hostile.WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"),
                             QStringLiteral("new"));
        EXPECT_EQ(hostile.ReadSetting(QStringLiteral("Setup"), QStringLiteral("From"), {}),
                  QStringLiteral("new"));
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
    const QByteArray before = original.readAll();
    original.close();
    QDir().mkpath(QFileInfo(store().filePath()).absolutePath());
    ASSERT_TRUE(QFile::link(target, store().filePath()));

    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Kept"), {}),
              QStringLiteral("k"));
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("From"), QStringLiteral("x"));
    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Kept"), {}),
              QStringLiteral("k"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
}

// A process killed at any moment after a write returned leaves a whole store
// holding that write.
TEST_F(SettingsStoreTest, StoreIsWholeAfterTheWriterIsKilled) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes until it is killed; it never returns into the test.
        try {
            SettingsStore writer(nullptr);
            writer.WriteSetting(QStringLiteral("Setup"), QStringLiteral("Stable"),
                                QStringLiteral("kept"));
            (void)!::write(ready[1], "x", 1);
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
    const ssize_t signalled = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (signalled == 1)
        ::usleep(30000); // let it write a while; any moment will do for the kill
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(signalled, 1) << "the writer failed before its first write returned";

    EXPECT_EQ(store().ReadSetting(QStringLiteral("Setup"), QStringLiteral("Stable"),
                                  QStringLiteral("lost")),
              QStringLiteral("kept"));
    bool isNumber = false;
    store()
        .ReadSetting(QStringLiteral("Stats"), QStringLiteral("Total"), QStringLiteral("0"))
        .toInt(&isNumber);
    EXPECT_TRUE(isNumber);
    EXPECT_TRUE(errorLogText().isEmpty());

    // The next writer is not held up by the dead one's lock, and clears away
    // the temporary file it may have left (made sure of here).
    QFile leftover(store().filePath() + QStringLiteral(".tmp-") + QString::number(child));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly | QIODevice::Append));
    leftover.close();
    store().WriteSetting(QStringLiteral("Setup"), QStringLiteral("After"), QStringLiteral("ok"));
    EXPECT_EQ(QDir(QFileInfo(store().filePath()).absolutePath()).entryList(QDir::Files),
              QStringList{QStringLiteral("QuillonUtil.ini")});
}

} // namespace
