// The setup dialog against a live bbsd: loading, writing, closing, the notify
// account's creation, the pager warning and the test mail.
#include "SetupFixture.h"

#include "SmtpSink.h"

#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsStore.h"
#include "mail/MailSender.h"
#include "mail/SmtpComponent.h"
#include "server/WildcatLibrary.h"
#include "store/DeliveryLedger.h"
#include "store/DeliveryQuery.h"
#include "store/SubscriberTable.h"
#include "ui/setup/RecordPage.h"
#include "ui/setup/frm_Setup.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace quillon::test {
namespace {

using namespace Qt::StringLiterals;

// Drives a real frm_Setup against the fixture's settings and its bbsd. A test writes the settings
// it wants, calls Form_Load, edits the controls and presses a button; the outcome is then read
// from the texts in boxes, from the stored settings and from the closed spy, which counts
// closedWithSettings. Since the dialog reads its settings and server lists in Form_Load, whatever
// it should find must be in place before that call.
class SetupDialogTest : public SetupTest {
protected:
    // Stops short of Form_Load so that each test can prepare settings and server first. The spy is
    // attached at once and so misses no close.
    void SetUp() override {
        SetupTest::SetUp();
        dialog = std::make_unique<frm_Setup>(*m_settings, *m_errorLog, WildcatLibrary::shared());
        closed = std::make_unique<QSignalSpy>(dialog.get(), &frm_Setup::closedWithSettings);
    }
    // Runs SetUp backwards: the spy goes before the dialog it watches, and the dialog before the
    // settings and error log it was built on.
    void TearDown() override {
        closed.reset();
        dialog.reset();
        SetupTest::TearDown();
    }
    // A set-up that has been through the dialog before.
    void setUpBefore() {
        // NoUse is what a successful "Create User" stores, so with it the dialog may close
        // although the server has no notify account. The host name points at the test's bbsd,
        // which keeps the load free of the box about an unreachable server.
        setSetting("Numerics", u"1"_s);
        setSetting("NoUse", u"1"_s);
        setSetting("WChostname", m_bbs.address());
    }
    // Gives the raw file, so a rewrite that keeps the values but alters layout or order shows too.
    // "(missing)" tells an unreadable file from an empty one.
    QByteArray settingsBytes() const {
        QFile file(m_settings->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    QLineEdit* field(const char* name) { return dialog->field(QString::fromLatin1(name)); }
    QByteArray messageFile() {
        QFile file(appFile(u"message.txt"_s));
        // Opened without the Text flag, so line ends arrive as they are stored and a test can
        // check for CR LF.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    std::unique_ptr<frm_Setup> dialog;
    std::unique_ptr<QSignalSpy> closed;
};

TEST_F(SetupDialogTest, AFirstSetupOffersTheDefaultsAndClosesOnlyAfterCreateUser) {
    // No setting has been written yet, so everything shown below is a default.
    dialog->Form_Load();
    // The lists come from the server the General tab names, here the one offered.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(u"The BBS server LOCALHOST cannot be reached"_s))
        << boxes[0].toStdString();
    // The checks further down compare the whole list, so the message from the load has to go
    // first.
    boxes.clear();

    EXPECT_FALSE(dialog->button(u"Cmd_Cancel"_s)->isEnabled());
    const std::pair<const char*, QString> shown[] = {
        {"Txt_Hn", u"Localhost"_s},
        {"Txt_Node", u"0"_s},
        {"Txt_AdminEmail", u""_s},
        {"Txt_DBpath", u"notify.mdb"_s},
        {"Txt_Time", u"60"_s},
        {"Txt_AS", u"7"_s},
        {"Txt_mtn", u"Quillon Notify"_s},
        {"Txt_passwd", u"BRAMBLE"_s},
        {"Txt_PgSubject", u"HIT ME!!"_s},
        {"Txt_PgEmail", u"0"_s},
        {"Txt_Mh", u"Localhost"_s},
        {"Txt_Ha", u"127.0.0.1"_s},
        {"Txt_From", u"Quillon Notify"_s},
        {"Txt_Subject", u"You have Mail waiting!"_s},
        {"Txt_MailPort", u"25"_s},
        {"Txt_MailUser", u""_s},
    };
    for (const auto& [name, text] : shown)
        EXPECT_EQ(field(name)->text(), text) << name;
    const std::pair<const char*, bool> ticked[] = {{"Chk_Notify", true},
                                                   {"Chk_Fwd", false},
                                                   {"Chk_Mail", true},
                                                   {"Chk_Pager", false},
                                                   {"Chk_ActivityScan", false}};
    for (const auto& [name, checked] : ticked)
        EXPECT_EQ(dialog->check(QString::fromLatin1(name))->isChecked(), checked) << name;
    EXPECT_EQ(dialog->Cmb_SecLev()->currentText(), u"< SELECT >"_s);
    EXPECT_EQ(dialog->Cmb_Conf()->currentText(), u"0"_s);
    EXPECT_EQ(dialog->Label5()->text(),
              QLocale::system().toString(QDate::currentDate(), u"dddd, MMM d yyyy"_s));
    const QStringList tabs{u"General"_s, u"Notify "_s,  u"Pager Setup"_s,
                           u"Mail"_s,    u"Database"_s, u"Notify Message"_s};
    // Compared exactly, including the blank at the end of "Notify ".
    for (int index = 0; index < tabs.size(); ++index)
        EXPECT_EQ(dialog->SSTab1()->tabText(index), tabs[index]);
    // The load alone creates the message file; no button has been pressed yet.
    EXPECT_EQ(QFile::exists(appFile(u"message.txt"_s)), true);

    // Ok writes what was offered, then refuses to close.
    dialog->Cmd_Ok_Click();
    EXPECT_EQ(boxes, QStringList{u"You MUST create the Default User on the Notify Tab!!"_s});
    // The values are stored even though the dialog refuses to close. Numerics is among them.
    EXPECT_EQ(setting("Numerics"), u"1"_s);
    // "(none)" stands for a key that is not in the file. NInterval is one of these although its
    // box shows 60: the default is on show but not stored.
    const std::pair<const char*, QString> offered[] = {
        {"WChostname", u"Localhost"_s},
        {"DataPath", u"notify.mdb"_s},
        {"HostAddress", u"127.0.0.1"_s},
        {"From", u"Quillon Notify"_s},
        {"MailPasswd", u"BRAMBLE"_s},
        {"PgSubject", u"HIT ME!!"_s},
        // What the program reads while never written is not written.
        {"NInterval", u"(none)"_s},
        {"MailHost", u"(none)"_s},
        {"UseMail", u"(none)"_s},
        {"MailSecLev", u"(none)"_s},
        {"ActivityTimer", u"(none)"_s},
        {"ScanForActivity", u"(none)"_s},
    };
    for (const auto& [key, value] : offered)
        EXPECT_EQ(setting(key), value) << key;
    EXPECT_EQ(closed->count(), 0);

    // Escape is not Cancel on a first setup.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(closed->count(), 0);

    // Any attempt past the server name lets it close, even a refused one.
    boxes.clear();
    // This server can be reached but was given no profile, unlike the one in the next test, and
    // the account is not added.
    field("Txt_Hn")->setText(m_bbs.address());
    dialog->Cmd_Create_Click();
    EXPECT_EQ(boxes, (QStringList{u"No Quillon Notify User Present, Adding User Quillon Notify"_s,
                                  u"FATAL ERROR!  User could not be added!\r\n"
                                  u"Make sure all fields are filled out and retry!"_s}));
    // The failed attempt leaves NoUse unwritten, and yet the Ok that follows closes the dialog. So
    // the attempt is remembered apart from the setting.
    EXPECT_EQ(setting("NoUse"), u"(none)"_s);
    dialog->Cmd_Ok_Click();
    ASSERT_EQ(closed->count(), 1);
    // The signal carries the interval and the database path. The 60 is the default, since
    // NInterval was never written.
    EXPECT_EQ(closed->at(0), (QVariantList{u"60"_s, u"notify.mdb"_s}));
}

TEST_F(SetupDialogTest, CreateUserAddsTheAccountOnceWithTheChosenProfile) {
    // Must come before Form_Load, which fills the profile list that index 0 is picked from.
    ASSERT_TRUE(m_bbs.addProfile(u"NORMAL"_s));
    setSetting("WChostname", m_bbs.address());
    dialog->Form_Load();
    dialog->Cmb_SecLev()->setCurrentIndex(0);
    // Lower case on purpose: the spelling of the host name must not matter for reaching the
    // server.
    field("Txt_Hn")->setText(m_bbs.address().toLower());
    field("Txt_passwd")->setText(u"bramble2"_s);

    dialog->Cmd_Create_Click();
    EXPECT_EQ(boxes, (QStringList{u"No Quillon Notify User Present, Adding User Quillon Notify"_s,
                                  u"User added successfully!"_s}));
    EXPECT_TRUE(dialog->accountCreated());
    EXPECT_EQ(setting("NoUse"), u"1"_s);
    EXPECT_EQ(setting("MailPasswd"), u"bramble2"_s); // the setting keeps the case as typed
    const QString users = m_bbs.bbsctl({u"list-users"_s}).out;
    // The server lists the account in upper case, followed by a tab and the profile picked above.
    EXPECT_TRUE(users.contains(u"QUILLON NOTIFY\tNORMAL"_s)) << users.toStdString();

    boxes.clear();
    // The second press finds the account on the server and stops at that one message; it makes no
    // second attempt to add it.
    dialog->Cmd_Create_Click();
    EXPECT_EQ(boxes, QStringList{u"User already there!"_s});
}

TEST_F(SetupDialogTest, CreateUserWithoutAServerNameChangesNothingButTheTwoSettings) {
    // The stored name is good, but the box is emptied below. The refusal shows that the box
    // decides and the setting does not step in for it.
    setSetting("WChostname", m_bbs.address());
    dialog->Form_Load();
    field("Txt_Hn")->clear();
    field("Txt_passwd")->setText(u"other"_s);
    dialog->Cmd_Create_Click();
    EXPECT_EQ(boxes,
              QStringList{u"Need to enter Wildcat Server Hostname on the \"General\" tab"_s});
    EXPECT_FALSE(dialog->accountCreated());
    // The password is stored before the host name is found missing, so it changes although no
    // account is made.
    EXPECT_EQ(setting("MailPasswd"), u"other"_s);
    EXPECT_FALSE(m_bbs.bbsctl({u"list-users"_s}).out.contains(u"QUILLON NOTIFY"_s));
}

TEST_F(SetupDialogTest, ApplyKeepsItOpenAndCancelSavesOnlyTheMessageText) {
    setUpBefore();
    dialog->Form_Load();
    EXPECT_TRUE(dialog->button(u"Cmd_Cancel"_s)->isEnabled());

    field("Txt_Time")->setText(u"15"_s);
    dialog->Cmd_Apply_Click();
    EXPECT_EQ(setting("NInterval"), u"15"_s);
    EXPECT_EQ(closed->count(), 0);

    // Typed after Apply and never applied, so Cancel has to drop it: the setting stays at 15.
    field("Txt_Time")->setText(u"30"_s);
    dialog->RTB_1()->setPlainText(u"Log in soon.\nThe sysop"_s);
    dialog->Cmd_Cancel_Click();
    EXPECT_EQ(setting("NInterval"), u"15"_s);
    // The line feed in the editor becomes CR LF in the file, and no line end is added after the
    // last line.
    EXPECT_EQ(messageFile(), QByteArray("Log in soon.\r\nThe sysop"));
    ASSERT_EQ(closed->count(), 1);
    // Carries the stored 15, not the 30 still standing in the box.
    EXPECT_EQ(closed->at(0).at(0), u"15"_s);
}

TEST_F(SetupDialogTest, OkWritesWhatTheOperatorChangedAndNothingElse) {
    setUpBefore();
    setSetting("Subject", u"stored"_s);
    dialog->Form_Load();
    field("Txt_Subject")->setText(u"  padded  "_s);
    field("Txt_MailPort")->setText(u"587"_s);
    dialog->Cmb_MailSecurity()->setCurrentIndex(1);
    dialog->check(u"Chk_Fwd"_s)->setChecked(true);
    dialog->check(u"Chk_Mail"_s)->setChecked(false);
    dialog->Cmd_Ok_Click();

    // The first rows are the edits made above, then come the keys the set-up wrote, which must
    // survive. The "(none)" rows belong to controls nobody touched: they show a value, but Ok must
    // not put it in the file.
    const std::pair<const char*, QString> written[] = {
        {"Subject", u"  padded  "_s}, // as shown: text is not trimmed
        {"MailPort", u"587"_s},        {"MailSecurity", u"starttls"_s},
        {"MailForward", u"1"_s},       {"UseMail", u"0"_s},
        {"Numerics", u"1"_s},          {"WChostname", m_bbs.address()},
        {"NInterval", u"(none)"_s},    {"MailHost", u"(none)"_s},
        {"MailNotify", u"(none)"_s},   {"Pager", u"(none)"_s},
        {"MailSecLev", u"(none)"_s},   {"SubConf", u"(none)"_s},
        {"MailAuthPass", u"(none)"_s},
    };
    for (const auto& [key, value] : written)
        EXPECT_EQ(setting(key), value) << key;
    EXPECT_EQ(closed->count(), 1);
}

// A configured file, hand edits and values the program reads by its own rules
// included, is not touched by an Ok that changed nothing: not one byte.
TEST_F(SetupDialogTest, OkWithoutAChangeLeavesTheSettingsFileByteForByte) {
    setUpBefore();
    // Several of these would not survive a plain write-back of the controls. A tick box writes "0"
    // or "1", so the "2" of MailForward would change; and "abc" for NInterval is refused when
    // typed, so an untouched field must not be checked either.
    const std::pair<const char*, QString> stored[] = {
        {"ScanForActivity", u"7"_s}, {"MailNotify", u"off"_s},        {"MailForward", u"2"_s},
        {"MailSecLev", u"NORMAL"_s}, {"HostAddress", u"192.0.2.1"_s}, {"NInterval", u"abc"_s},
        {"ActivityTimer", u"3"_s},   {"Subject", u" padded "_s},      {"SubConf", u"0"_s},
        {"MailSecurity", u"TLS"_s},  {"MailPasswd", u"secret"_s},     {"DataPath", u"notify.mdb"_s},
    };
    for (const auto& [key, value] : stored)
        setSetting(key, value);
    // Taken before Form_Load, so a write during the load would be caught as well as one by Ok.
    const QByteArray before = settingsBytes();
    dialog->Form_Load();
    dialog->Cmd_Ok_Click();
    EXPECT_EQ(closed->count(), 1);
    EXPECT_EQ(settingsBytes(), before);
}

// The dialog shows each switch as the engine reads it, whatever the file holds.
TEST_F(SetupDialogTest, EachSwitchReadsTheSameInTheDialogAndTheEngine) {
    const std::pair<const char*, const char*> switches[] = {
        {"Chk_Notify", "MailNotify"},
        {"Chk_Fwd", "MailForward"},
        {"Chk_Mail", "UseMail"},
        {"Chk_Pager", "Pager"},
        {"Chk_ActivityScan", "ScanForActivity"},
    };
    // The texts cover the plain values, other numbers, a word, the empty string and a negative
    // number. Which of them mean "on" is left to Settings::isOn; the test only demands that the
    // dialog agrees with it.
    for (const char* text : {"0", "1", "2", "off", "", "-1"}) {
        SCOPED_TRACE(text);
        setUpBefore();
        for (const auto& [control, key] : switches)
            setSetting(key, QString::fromLatin1(text));
        // A new dialog for each text, since the switches are read when the form loads.
        frm_Setup shown(*m_settings, *m_errorLog, WildcatLibrary::shared());
        shown.Form_Load();
        for (const auto& [control, key] : switches)
            EXPECT_EQ(shown.check(QString::fromLatin1(control))->isChecked(),
                      Settings::isOn(*m_settings, QLatin1StringView(key)))
                << control;
    }
}

// The hidden activity controls show their settings and never write them.
TEST_F(SetupDialogTest, HiddenAndDisabledControlsNeverWrite) {
    setUpBefore();
    setSetting("ScanForActivity", u"7"_s);
    dialog->Form_Load();
    EXPECT_TRUE(dialog->check(u"Chk_ActivityScan"_s)->isChecked());
    // Changed from code, as an operator cannot reach these controls. Apply must still leave the 7
    // in place rather than store a "0", and the 99 below must not create ActivityTimer.
    dialog->check(u"Chk_ActivityScan"_s)->setChecked(false);
    field("Txt_AS")->setText(u"99"_s);
    dialog->Cmd_Apply_Click();
    EXPECT_EQ(setting("ScanForActivity"), u"7"_s);
    EXPECT_EQ(setting("ActivityTimer"), u"(none)"_s);
}

// A value its type refuses is named with what the key takes; nothing of the
// Ok is written and the dialog stays open with what was typed.
TEST_F(SetupDialogTest, AValueItsTypeRefusesWritesNothing) {
    setUpBefore();
    dialog->Form_Load();
    const QByteArray before = settingsBytes();
    // The one acceptable change among the bad ones. It must stay unwritten too, because a single
    // refused value holds back the whole Ok.
    field("Txt_From")->setText(u"Changed BBS"_s);
    field("Txt_Time")->setText(u"abc"_s);
    field("Txt_MailPort")->setText(u"99999"_s);
    field("Txt_AdminEmail")->setText(u"not an address"_s);
    dialog->Cmd_Ok_Click();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(u"Nothing was saved:"_s));
    // All three complaints have to be in the same box, so the operator learns of every bad field
    // at once.
    for (const char* said : {"Setup/NInterval takes a whole number from 0 to 32767",
                             "Setup/MailPort takes a port number from 1 to 65535",
                             "Setup/AdminEmail takes a mail address"})
        EXPECT_TRUE(boxes[0].contains(QString::fromLatin1(said))) << boxes[0].toStdString();
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_EQ(closed->count(), 0);
    EXPECT_EQ(field("Txt_Time")->text(), u"abc"_s);
}

// The account check asks the server: an account made with bbsctl lets the
// dialog close without "Create User", found at load or at the close.
TEST_F(SetupDialogTest, ANotifyAccountMadeElsewhereLetsTheDialogClose) {
    ASSERT_GT(m_bbs.addUser(u"Quillon Notify"_s, u"BRAMBLE"_s), 0) << m_bbs.error().toStdString();
    // NoUse is left out, unlike in setUpBefore, so only the server's answer can let this dialog
    // close.
    setSetting("Numerics", u"1"_s);
    setSetting("WChostname", m_bbs.address());
    dialog->Form_Load();
    EXPECT_TRUE(dialog->accountCreated());
    dialog->Cmd_Cancel_Click();
    EXPECT_EQ(closed->count(), 1);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();

    // Loaded against a server that cannot be reached, then pointed at the BBS.
    UnservedPort nobody(UnservedPort::RefusesConnections);
    setSetting("WChostname", nobody.address());
    frm_Setup again(*m_settings, *m_errorLog, WildcatLibrary::shared());
    QSignalSpy againClosed(&again, &frm_Setup::closedWithSettings);
    again.Form_Load();
    EXPECT_FALSE(again.accountCreated());
    again.field(u"Txt_Hn"_s)->setText(m_bbs.address());
    // Ok has to ask the server typed in the box, not the unreachable one that was stored at load.
    again.Cmd_Ok_Click();
    EXPECT_EQ(againClosed.count(), 1);
    EXPECT_EQ(setting("WChostname"), m_bbs.address());
    // Looks for this one text only, because boxes still holds what the load said about the
    // unreachable server.
    EXPECT_FALSE(boxes.contains(u"You MUST create the Default User on the Notify Tab!!"_s));
}

TEST_F(SetupDialogTest, TheConferenceIsStoredAsTheNumberBeforeTheFirstDash) {
    setUpBefore();
    // Traced for " 12 - Sci-Fi ": cut at the first dash it leaves " 12 ", trimmed to "12", while
    // the last dash would give "12 - Sci". "0" has no dash and is taken whole; coming after "3" it
    // is a real change and so gets written.
    const std::pair<QString, QString> cases[] = {
        {u"3 - Games"_s, u"3"_s},
        {u"0"_s, u"0"_s},
        {u" 12 - Sci-Fi "_s, u"12"_s},
    };
    dialog->Form_Load();
    for (const auto& [shown, stored] : cases) {
        dialog->Cmb_Conf()->setEditText(shown);
        dialog->Cmd_Apply_Click();
        EXPECT_EQ(setting("SubConf"), stored) << shown.toStdString();
    }
}

TEST_F(SetupDialogTest, TheServerListsShowItsProfilesAndConferences) {
    setSetting("WChostname", m_bbs.address());
    dialog->Form_Load();
    const int emptyProfiles = dialog->Cmb_SecLev()->count();
    // The server may bring conferences of its own. Their count serves as the number of the next
    // one, as numbering starts at 0.
    const int conferencesBefore = dialog->Cmb_Conf()->count();
    EXPECT_EQ(emptyProfiles, 0);

    ASSERT_TRUE(m_bbs.addProfile(u"NORMAL"_s));
    ASSERT_TRUE(m_bbs.addConference(conferencesBefore, u"  Games  "_s));
    // The first dialog loaded its lists before the additions, so a second one is made to read
    // them.
    frm_Setup again(*m_settings, *m_errorLog, WildcatLibrary::shared());
    again.Form_Load();
    ASSERT_EQ(again.Cmb_SecLev()->count(), 1);
    // The profile name keeps the blanks that pad it to 24 characters, whereas the conference name
    // below loses those around "Games". With one conference there before, its entry would read "1
    // - Games".
    EXPECT_EQ(again.Cmb_SecLev()->itemText(0), u"NORMAL"_s.leftJustified(24)); // as read
    ASSERT_EQ(again.Cmb_Conf()->count(), conferencesBefore + 1);
    EXPECT_EQ(again.Cmb_Conf()->itemText(conferencesBefore),
              QString::number(conferencesBefore) + u" - Games"_s);
}

// The dialog's server calls go where the scans go, Setup/WChostname; the
// library's own default (WCSRV_SERVER) plays no part.
TEST_F(SetupDialogTest, AnUnreachableServerIsNamedAndTheDialogStaysUsable) {
    setUpBefore();
    UnservedPort nobody(UnservedPort::RefusesConnections);
    setSetting("WChostname", nobody.address());
    dialog->Form_Load();
    // Two lists fail to load, but the operator is told only once.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(nobody.address())) << boxes[0].toStdString();
    EXPECT_EQ(dialog->Cmb_SecLev()->count(), 0);
    EXPECT_EQ(dialog->Cmb_Conf()->count(), 0);

    // The dialog recovers without a reload: the typed name is stored and Ok closes.
    field("Txt_Hn")->setText(m_bbs.address());
    dialog->Cmd_Ok_Click();
    EXPECT_EQ(setting("WChostname"), m_bbs.address());
    EXPECT_EQ(closed->count(), 1);

    // The library's default names nobody; the named server is asked.
    ASSERT_TRUE(m_bbs.addProfile(u"NORMAL"_s));
    // Holds until the end of the test. If the dialog went by the variable, the load below would
    // meet the refusing port, show a box and list no profile.
    const ScopedEnvironment libraryDefault("WCSRV_SERVER", nobody.address().toUtf8());
    boxes.clear();
    frm_Setup again(*m_settings, *m_errorLog, WildcatLibrary::shared());
    again.Form_Load();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    EXPECT_EQ(again.Cmb_SecLev()->count(), 1);
}

TEST_F(SetupDialogTest, ThePagerWarningFollowsAMouseReleaseThatTicksTheBox) {
    setUpBefore();
    dialog->Form_Load();
    dialog->show();
    // The clicks need a window that is really on the screen, so the test stops here if it never
    // appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QCheckBox* pager = dialog->check(u"Chk_Pager"_s);
    dialog->SSTab1()->setCurrentIndex(0);
    // A check box reacts only on its mark and label. The default click goes to the middle of the
    // widget, which can lie beyond the label when the layout stretches the box.
    const QPoint onTheBox(8, pager->height() / 2);

    QTest::mouseClick(pager, Qt::LeftButton, {}, onTheBox);
    EXPECT_TRUE(pager->isChecked());
    EXPECT_EQ(
        boxes,
        QStringList{u"You must have a Pager that can be accessed via EMail for this to work!"_s});

    boxes.clear();
    QTest::mouseClick(pager, Qt::LeftButton, {}, onTheBox); // unticking
    EXPECT_FALSE(pager->isChecked());
    pager->setFocus();
    QTest::keyClick(pager, Qt::Key_Space); // ticking by keyboard
    EXPECT_TRUE(pager->isChecked());
    // Lets the event loop run for a moment, so a warning that was merely delayed would still be
    // caught.
    QTest::qWait(10);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

TEST_F(SetupDialogTest, TheTestMailGoesOutWithTheFieldsAsShownAndSavesNothing) {
    setUpBefore();
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    dialog->Form_Load();
    // These fields are typed and never applied, so the mail can reach the sink only if it is built
    // from what the dialog shows.
    field("Txt_Mh")->setText(u"127.0.0.1"_s);
    field("Txt_MailPort")->setText(QString::number(sink.port()));
    field("Txt_AdminEmail")->setText(u"admin@example.org"_s);

    dialog->Cmd_TestMail_Click();
    EXPECT_EQ(boxes, QStringList{u"- Mail Sent! -"_s});
    const QList<StoredMail> mails = sink.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringList{u"admin@example.org"_s});
    // Neither key was stored before, and sending must not store them.
    EXPECT_EQ(setting("MailPort"), u"(none)"_s);
    EXPECT_EQ(setting("AdminEmail"), u"(none)"_s);
}

// The test mail goes where the dialog's server calls go (in the program, the
// engine's thread between scans), so the window never waits on a mail server.
TEST_F(SetupDialogTest, TheTestMailIsSentOnTheThreadOfTheServerCalls) {
    setUpBefore();
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    dialog->Form_Load();
    QThread worker;
    worker.start();
    QObject anchor;
    // invokeMethod runs its function in the thread its context object lives in. The anchor exists
    // for nothing else than to name the worker.
    anchor.moveToThread(&worker);
    QThread* ranOn = nullptr;
    // Takes the place of the dialog's own way of running server calls. The call blocks until the
    // job is done, which is why the lambda may capture job by reference. It has to come from a
    // thread other than the worker, or it would wait for itself.
    dialog->setServerWork([&](const std::function<void()>& job) {
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                ranOn = QThread::currentThread();
                job();
            },
            Qt::BlockingQueuedConnection);
    });
    field("Txt_Mh")->setText(u"127.0.0.1"_s);
    field("Txt_MailPort")->setText(QString::number(sink.port()));
    field("Txt_AdminEmail")->setText(u"admin@example.org"_s);
    dialog->Cmd_TestMail_Click();
    // The worker must have ended before its QThread is destroyed, which would otherwise abort the
    // program.
    worker.quit();
    worker.wait();
    EXPECT_EQ(ranOn, &worker);
    EXPECT_EQ(boxes, QStringList{u"- Mail Sent! -"_s});
    EXPECT_EQ(sink.mails().size(), 1u);
    // The button has to be usable again once the mail is out.
    EXPECT_TRUE(dialog->button(u"Cmd_TestMail"_s)->isEnabled());
}

// The dialog's test mail needs no copy of the settings on disk: it goes out
// where no temporary file can be made, and what it sends is the shown fields.
TEST_F(SetupDialogTest, TheTestMailKeepsTheShownSettingsInMemory) {
    setUpBefore();
    SmtpSink sink;
    ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
    dialog->Form_Load();
    field("Txt_Mh")->setText(u"127.0.0.1"_s);
    field("Txt_MailPort")->setText(QString::number(sink.port()));
    field("Txt_AdminEmail")->setText(u"admin@example.org"_s);
    {
        // Points temporary files at a directory that does not exist, so making one fails. The
        // inner block limits this to the send and restores the variable for the rest of the test.
        const ScopedEnvironment noTemporaryFiles("TMPDIR", "/nonexistent/tmp");
        dialog->Cmd_TestMail_Click();
    }
    EXPECT_EQ(boxes, QStringList{u"- Mail Sent! -"_s});
    EXPECT_EQ(sink.mails().size(), 1);
}

// The test mail goes in the delivery ledger with the server's answer; a ledger
// that cannot be written costs the mail nothing and the error log says why.
TEST_F(SetupDialogTest, TheTestMailIsInTheDeliveryLedgerWithTheServersAnswer) {
    struct Case {
        const char* name;
        QString refuseWith;
        bool ledgerBlocked;
        QString box;
        QString outcome; // empty: no entry
        QString reasonStart;
    };
    // An accepted mail is entered with the server's 250 reply and a refused one with the text of
    // its 550. The third case blocks the ledger but expects the same box as the first: the mail
    // must not suffer from it.
    const Case cases[] = {
        {"accepted", {}, false, u"- Mail Sent! -"_s, u"sent"_s, u"250"_s},
        {"refused", u"550 5.1.1 No such mailbox"_s, false, u"RCPT method Error"_s,
         u"refused: permanent"_s, u"550 5.1.1 No such mailbox"_s},
        {"ledger blocked", {}, true, u"- Mail Sent! -"_s, {}, {}},
    };
    setUpBefore();
    dialog->Form_Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SQLite may keep "-wal" and "-shm" files next to the database. All three go, so that each
        // case starts with no entries and can expect exactly one.
        for (const QString& suffix : {QString(), u"-wal"_s, u"-shm"_s})
            QFile::remove(deliveryLedgerPath() + suffix);
        // The log starts empty in every case too, so the count of ledger errors belongs to this
        // case alone.
        QFile::remove(appFile(u"QNError.log"_s));
        if (c.ledgerBlocked) {
            // A directory in the ledger's place cannot be opened as a database file.
            ASSERT_TRUE(QDir().mkpath(deliveryLedgerPath()));
        }
        SmtpSink::Options options;
        options.refuseAllWith = c.refuseWith;
        SmtpSink sink(options);
        ASSERT_TRUE(sink.isRunning()) << sink.startupProblem().toStdString();
        field("Txt_Mh")->setText(u"127.0.0.1"_s);
        field("Txt_MailPort")->setText(QString::number(sink.port()));
        field("Txt_AdminEmail")->setText(u"admin@example.org"_s);
        boxes.clear();

        dialog->Cmd_TestMail_Click();
        EXPECT_EQ(boxes, QStringList{c.box});
        if (c.ledgerBlocked) {
            EXPECT_EQ(errorLogText().count(u"Delivery ledger error"_s), 1)
                << errorLogText().toStdString();
            // Clears the way again. QFile::remove at the top of the loop does not remove
            // directories.
            ASSERT_TRUE(QDir(deliveryLedgerPath()).removeRecursively());
            continue;
        }
        EXPECT_FALSE(errorLogText().contains(u"Delivery ledger"_s));
        const std::vector<DeliveryEntry> entries = DeliveryQuery(deliveryLedgerPath()).entries({});
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, DeliveryKind::TestMail);
        EXPECT_EQ(entries[0].recipient, u"admin@example.org"_s);
        EXPECT_EQ(deliveryOutcomeText(entries[0].outcome), c.outcome);
        // Only the start is compared, since the rest of the 250 line is the sink's own wording.
        EXPECT_TRUE(entries[0].reason.startsWith(c.reasonStart)) << entries[0].reason.toStdString();
    }
}

// Every property the mail sender takes from a setting reaches the client as
// the dialog shows it (a settings value in memory), the stored values never.
TEST(ShownSettingsTest, EverySettingOfTheMailComesFromTheFields) {
    // Stands in for the SMTP client: it keeps the last value put under each id and sends nothing.
    class Recorder final : public SmtpComponent {
    public:
        void PutProperty(int dispId, const QVariant& value) override { put[dispId] = value; }
        int Invoke(int) override { return 0; }
        QMap<int, QVariant> put;
    };
    QTemporaryDir config;
    SettingsStore stored(config.filePath(u"stored.ini"_s), nullptr);
    // Every key gets the same telltale text, so a value taken from the file instead of the fields
    // would show at once.
    for (const char* key : {"MailHost", "HostAddress", "MailPort", "MailSecurity", "MailUser",
                            "MailAuthPass", "MailFromAddress", "AdminEmail"})
        stored.WriteSetting(u"Setup"_s, QString::fromLatin1(key), u"stored"_s);
    Recorder client;
    const MailSettings shown{u"smtp.example.org"_s,
                             u"192.0.2.7"_s,
                             u"587"_s,
                             u"starttls"_s,
                             u"bbs"_s,
                             u"pass word"_s,
                             u"bbs@example.org"_s,
                             u"admin@example.org"_s};
    // Building the sender is enough to hand over the properties; nothing is sent here.
    MailSender(client, shown,
               OutgoingMail{u"to@example.org"_s, u"Example BBS"_s, u"s"_s, u"b"_s, true});
    namespace Id = SmtpDispId;
    // Two values arrive in another shape than they were given: the port text "587" as a number,
    // and the administrator's address inside the additional headers.
    const std::pair<int, QVariant> expected[] = {
        {Id::HostName, u"smtp.example.org"_s},
        {Id::HostAddress, u"192.0.2.7"_s},
        {Id::Port, 587},
        {Id::Security, u"starttls"_s},
        {Id::AuthUser, u"bbs"_s},
        {Id::AuthPassword, u"pass word"_s},
        {Id::SenderAddress, u"bbs@example.org"_s},
        {Id::AdditionalHeaders, additionalHeaderText(u"admin@example.org"_s)},
        {Id::Sender, u"Example BBS"_s},
        {Id::Recipient, u"to@example.org"_s},
    };
    for (const auto& [id, value] : expected)
        EXPECT_EQ(client.put.value(id), value) << id;
}

// The settings file can no longer be written, not even by root: a plain file
// stands where its directory was.
void blockSettingsFile(const SettingsStore& store) {
    // Deletes the settings directory with all it holds, then puts a file under its name, so
    // nothing can be created beneath that path. Permission bits would not do, as root ignores
    // them. A failed ASSERT leaves only this function; the calling test runs on.
    const QFileInfo file(store.filePath());
    ASSERT_TRUE(QDir(file.path()).removeRecursively());
    QFile blocker(file.path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
}

TEST_F(SetupDialogTest, ASettingsStoreThatCannotBeWrittenKeepsTheDialogOpenWithItsValues) {
    setUpBefore();
    dialog->Form_Load();
    dialog->show();
    field("Txt_Time")->setText(u"15"_s);
    field("Txt_passwd")->setText(u"NEWPASS"_s);
    // Comes after the load and the typing, so that only the writes by the two buttons fail.
    blockSettingsFile(*m_settings);

    struct Step {
        const char* button;
        std::function<void()> press;
    };
    // Both steps use the same dialog, so the second also shows that the first left it open with
    // its values in place.
    const Step steps[] = {
        {"Create User", [&] { dialog->Cmd_Create_Click(); }},
        {"Ok", [&] { dialog->Cmd_Ok_Click(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        boxes.clear();
        step.press();
        ASSERT_FALSE(boxes.isEmpty());
        // Looks at the last box only, as a button may have shown others before it.
        EXPECT_TRUE(boxes.last().contains(u"cannot"_s)) << boxes.join(u'|').toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(closed->count(), 0);
        EXPECT_EQ(field("Txt_Time")->text(), u"15"_s);
        EXPECT_EQ(field("Txt_passwd")->text(), u"NEWPASS"_s);
    }
}

TEST_F(SetupDialogTest, RecordTypingIsStoredByOkAndByEnterWhichDoesNotClose) {
    setUpBefore();
    // The row must be there before Form_Load so that the record page opens on Ann.
    SubscriberTable seed;
    seed.setDatabaseName(u"notify.mdb"_s);
    seed.Refresh();
    seed.AddNew();
    seed.setField(u"Name", u"Ann"_s);
    seed.setField(u"Password", u"PW"_s);
    seed.setField(u"Email", u"ann@example.org"_s);
    seed.Update();
    dialog->Form_Load();
    dialog->show();
    dialog->SSTab1()->setCurrentWidget(&dialog->recordPage());
    // Opens the table afresh on every call, so it sees what is in the file. After Refresh the
    // first row is current, here the only one.
    const auto storedEmail = [] {
        SubscriberTable table;
        table.setDatabaseName(u"notify.mdb"_s);
        table.Refresh();
        return table.field(u"Email");
    };
    QLineEdit* email = dialog->recordPage().txtFields(2);

    email->setFocus();
    email->clear();
    QTest::keyClicks(email, u"enter@example.org"_s);
    // In a dialog, Return often presses the default button. Here it has to store the record and
    // leave the window open.
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(closed->count(), 0);
    EXPECT_EQ(storedEmail(), u"enter@example.org"_s);

    email->clear();
    QTest::keyClicks(email, u"ok@example.org"_s);
    // Nothing on the record page is pressed this time: Ok itself has to store the pending typing
    // before it closes.
    dialog->Cmd_Ok_Click();
    EXPECT_EQ(closed->count(), 1);
    EXPECT_EQ(storedEmail(), u"ok@example.org"_s);
}

TEST_F(SetupDialogTest, ThePagerTabsReadOnlyNoteHasAName) {
    auto* note = dialog->findChild<QPlainTextEdit*>(u"Txt_PagerNote"_s);
    ASSERT_NE(note, nullptr);
    // Qt owns the returned interface, so it must not be deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(note);
    ASSERT_NE(accessible, nullptr);
    // The name is what a screen reader announces for the control, apart from the text it holds.
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
}

} // namespace
} // namespace quillon::test
