#include "TestEnvironment.h"

#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace quillon;

namespace {

const QString SetupSection = QStringLiteral("Setup");
const QString MailHost = QStringLiteral("MailHost");

// Counts how often the settings file is opened, through inotify.
class OpenCounter final {
public:
    explicit OpenCounter(const QString& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN)) {}
    ~OpenCounter() { ::close(m_fd); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool isWatching() const { return m_fd >= 0 && m_watch >= 0; }

    int opens() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_opens += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_watch;
    int m_opens = 0;
};

class SettingsCacheTest : public test::TestEnvironment {
protected:
    // Past the moment a change could still hide in the same tick of the file
    // system's clock; the store trusts only a file that has settled.
    static void letTheFileSettle() { QThread::msleep(120); }

    // Rewrites the file in place, as an editor that keeps the inode does.
    static void rewriteInPlace(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
};

TEST_F(SettingsCacheTest, AnUnchangedFileIsReadOnceForManyReads) {
    SettingsStore store(nullptr);
    store.WriteSetting(SetupSection, MailHost, QStringLiteral("relay.example.org"));
    letTheFileSettle();
    OpenCounter counter(store.filePath());
    ASSERT_TRUE(counter.isWatching());
    // Drained after each read: the kernel merges an event with an unread twin.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
                  QStringLiteral("relay.example.org"));
        counter.opens();
    }
    EXPECT_LE(counter.opens(), 1);
}

TEST_F(SettingsCacheTest, EveryChangeIsSeenAtTheNextRead) {
    SettingsStore store(nullptr);
    SettingsStore other(nullptr); // notify --set, or a second process
    store.WriteSetting(SetupSection, MailHost, QStringLiteral("first.example.org"));
    letTheFileSettle();
    ASSERT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("first.example.org"));

    // Written by another store: a new file under the name.
    other.WriteSetting(SetupSection, MailHost, QStringLiteral("other.example.org"));
    EXPECT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("other.example.org"));

    // Written by this store, at once after a read it could have kept.
    letTheFileSettle();
    ASSERT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("other.example.org"));
    store.WriteSetting(SetupSection, MailHost, QStringLiteral("mine.example.org"));
    EXPECT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("mine.example.org"));

    // Edited in place to a value of the same length, twice within one tick.
    const QByteArray before = "[Setup]\nMailHost=\"aaaa.example.org\"\n";
    const QByteArray after = "[Setup]\nMailHost=\"bbbb.example.org\"\n";
    rewriteInPlace(store.filePath(), before);
    letTheFileSettle();
    ASSERT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("aaaa.example.org"));
    rewriteInPlace(store.filePath(), after);
    EXPECT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("bbbb.example.org"));
    rewriteInPlace(store.filePath(), before);
    EXPECT_EQ(store.ReadSetting(SetupSection, MailHost, QString()),
              QStringLiteral("aaaa.example.org"));

    // Removed: back to the defaults.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    EXPECT_EQ(store.ReadSetting(SetupSection, MailHost, QStringLiteral("Localhost")),
              QStringLiteral("Localhost"));
}

} // namespace
