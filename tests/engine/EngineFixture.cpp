/*
 * Builds the surroundings in which the engine tests run: a live BBS, a mail sink, settings, an
 * error log, an SMTP client and an engine that is handed all of these. The settings join the parts
 * by naming the addresses of the BBS and the sink, and a few values are also put straight into the
 * engine's state, so both must be kept in step. Tests then change settings, accounts or rows of
 * notify.mdb and call scan(), which runs the engine in the test's own process. The library object
 * is shared by the whole process, so whatever a test hooks into it has to be undone at the end.
 */
#include "EngineFixture.h"

#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "engine/MailReport.h"
#include "engine/ProgramStart.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"

#include <QFile>

namespace quillon::test {

// The order matters: the settings store takes a pointer to the error log, the engine takes
// references to the services made before it, and configure() needs the sink's port, the server's
// address and the engine's state.
void EngineTest::SetUp() {
    BbsServerTest::SetUp();
    m_sink = std::make_unique<SmtpSink>();
    ASSERT_TRUE(m_sink->isRunning()) << m_sink->startupProblem().toStdString();
    m_errorLog = std::make_unique<ErrorLog>(appDir());
    m_settings = std::make_unique<SettingsStore>(m_errorLog.get());
    m_smtp = std::make_unique<SmtpClient>();
    m_smtp->setStepTimeout(std::chrono::milliseconds(5000));
    makeEngine();
    configure();
}

// The observer goes first, since the shared library object outlives the test and the action may
// refer to the test's locals. The engine goes before the SMTP client it refers to, and the BBS
// comes down last.
void EngineTest::TearDown() {
    WildcatLibrary::shared().setCallObserver(nullptr);
    m_engine.reset();
    m_smtp.reset();
    m_sink.reset();
    BbsServerTest::TearDown();
}

void EngineTest::configure() {
    setSetting(QString(Settings::Key::WChostname), m_bbs.address());
    setSetting(QString(Settings::Key::MailHost), QStringLiteral("127.0.0.1"));
    setSetting(QString(Settings::Key::MailPort), QString::number(m_sink->port()));
    setSetting(QString(Settings::Key::AdminEmail), QStringLiteral("sysop@example.org"));
    setSetting(QString(Settings::Key::From), QStringLiteral("Quillon Utils"));
    setSetting(QString(Settings::Key::DataPath), QStringLiteral("notify.mdb"));
    // The notify account's password as the setup dialog stores it; there is no
    // built-in one.
    setSetting(QString(Settings::Key::MailPasswd), QStringLiteral("BRAMBLE"));
    // notify.mdb and the data files, as the program's start makes them.
    ASSERT_EQ(prepareApplicationFiles(appDir()), QString());
    // A new engine does not have these values yet. restartEngine() sets the same three fields, so
    // a change here belongs there too.
    auto& state = m_engine->state();
    state.Text3 = m_bbs.address().toUpper().trimmed();
    state.Txt_DBpath = QStringLiteral("notify.mdb");
    state.Txt_IV = QStringLiteral("60");
}

void EngineTest::setSetting(const QString& key, const QString& value) {
    m_settings->WriteSetting(QString(Settings::Setup), key, value);
}

QString EngineTest::setting(const QString& key, const QString& fallback) const {
    return m_settings->ReadSetting(QString(Settings::Setup), key, fallback);
}

// Counters come back as text, and one that was never written reads as \"0\".
QString EngineTest::stat(const QString& key) const {
    return m_settings->ReadSetting(QString(Settings::Stats), key, QStringLiteral("0"));
}

// Edits the settings file itself: parse, drop the key, write everything back. The file is
// truncated only after it parsed, so an unreadable one is left as it was. The last check makes
// sure that the store notices the change.
void EngineTest::removeSetting(const QString& key) {
    QFile file(m_settings->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto contents = SettingsFile::parse(file.readAll());
    file.close();
    ASSERT_TRUE(contents.has_value());
    contents->contents[QString(Settings::Setup)].remove(key);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(SettingsFile::serialize(contents->contents));
    file.close();
    ASSERT_FALSE(m_settings->contains(QString(Settings::Setup), key));
}

void EngineTest::addSubscriber(const Subscriber& subscriber) {
    if (subscriber.onServer) {
        ASSERT_GT(m_bbs.addUser(subscriber.name, subscriber.password), 0)
            << m_bbs.error().toStdString();
    }
    // A table object of its own, not the engine's, closed again at the end so that the engine
    // finds the finished row in the file.
    SubscriberTable table;
    table.setDatabaseName(QStringLiteral("notify.mdb"));
    table.Refresh();
    table.AddNew();
    table.setField(int(SubscriberField::Name), subscriber.name);
    table.setField(int(SubscriberField::Password), subscriber.password);
    const QString email = subscriber.email.isEmpty()
                              ? QString(subscriber.name).remove(QLatin1Char(' ')).toLower() +
                                    QStringLiteral("@example.org")
                              : subscriber.email;
    table.setField(int(SubscriberField::Email), email);
    table.setField(int(SubscriberField::Scan_For_Newmail), subscriber.scanForNewmail);
    // Relies on the six conference fields following Conf1 without a gap. A seventh conference in
    // the list is ignored.
    for (int i = 0; i < subscriber.conferences.size() && i < 6; ++i)
        table.setField(int(SubscriberField::Conf1) + i, subscriber.conferences[i]);
    table.setField(int(SubscriberField::Forward), subscriber.forward);
    if (!subscriber.fwdMail.isEmpty())
        table.setField(int(SubscriberField::Fwd_Mail), subscriber.fwdMail);
    table.Update();
    table.Close();
}

QList<SubscriberRecord> EngineTest::subscriberRows() {
    QList<SubscriberRecord> rows;
    SubscriberTable table;
    table.setDatabaseName(QStringLiteral("notify.mdb"));
    table.Refresh();
    for (; !table.Eof(); table.MoveNext())
        rows.append(table.currentRecord());
    table.Close();
    return rows;
}

void EngineTest::openTable() {
    m_engine->table().setDatabaseName(m_engine->state().Txt_DBpath);
    m_engine->table().Refresh();
}

// The engine keeps to the services it is given here, so they must exist already. Each new engine
// has its own events and is connected to the same m_window.
void EngineTest::makeEngine() {
    m_engine = std::make_unique<Engine>(
        EngineServices{*m_settings, *m_errorLog, WildcatLibrary::shared(), *m_smtp, appDir()});
    connectFront(m_engine->events(), m_window);
}

void EngineTest::restartEngine() {
    // Dropped before the new one is made; assigning alone would build the second engine while the
    // first still exists.
    m_engine.reset();
    makeEngine();
    auto& state = m_engine->state();
    state.Text3 = m_bbs.address().toUpper().trimmed();
    state.Txt_DBpath = QStringLiteral("notify.mdb");
    state.Txt_IV = QStringLiteral("60");
}

void EngineTest::addNotifyAccount() {
    // The password must equal the MailPasswd setting that configure() stores.
    ASSERT_GT(m_bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")), 0)
        << m_bbs.error().toStdString();
}

ScanOutcome EngineTest::scan() {
    return m_engine->runScan();
}

void EngineTest::setMailPort(quint16 port) {
    setSetting(QString(Settings::Key::MailPort), QString::number(port));
}

void EngineTest::onLibraryCall(const QString& function, std::function<void()> action,
                               int occurrence) {
    // The count is shared through a pointer because a std::function may be copied, and all copies
    // must go on counting together.
    auto seen = std::make_shared<int>(0);
    WildcatLibrary::shared().setCallObserver(
        [function, action = std::move(action), occurrence, seen](const char* name) {
            // Only calls of the named function are counted, and the action runs at exactly one of
            // them. With occurrence 2 the first call makes 1, the second makes 2 and runs it, and
            // the third does nothing.
            if (function == QLatin1String(name) && ++*seen == occurrence)
                action();
        });
}

QByteArray EngineTest::appFileBytes(const QString& name) const {
    QFile file(appFile(name));
    // A file that cannot be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quillon::test
