/*
 * Runs the setup dialog: it fills the tabs from the settings store, the message file and the
 * server, and writes back what changed. Bindings links control names to setting keys; loadBinding
 * notes in m_loaded what a control showed, and changedSettings compares against that. Form_Load
 * must run before the dialog is used, since it fills m_loaded and looks for the notify account. Ok
 * goes through commitTyping and Cmd_Apply_Click to done, which keeps the dialog open while no
 * account is known. Server calls go through onServer, which may hand them to another runner.
 */
#include "frm_Setup.h"

#include "RecordPage.h"
#include "ui/MessageBoxes.h"

#include "RecordText.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/Blanks.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/Timestamp.h"
#include "engine/MailReport.h"
#include "mail/MailSender.h"
#include "mail/SmtpClient.h"
#include "server/AccountRecord.h"
#include "server/ServerConnection.h"
#include "server/WildcatLibrary.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace quillon {
namespace {

namespace Key = Settings::Key;

const QString MessageFile = QStringLiteral("message.txt");

// The controls bound to settings, in the order the dialog loads them. Each
// shows what the program reads (or, while the key was never written, what the
// catalogue offers), and writes only when it shows something else than it
// loaded. The hidden activity controls show their settings and never write.
struct Binding {
    // The object name given to the control when its tab is built. Controls are looked up by this
    // name, so the two must be renamed together.
    const char* control;
    QLatin1StringView key;
    bool writes = true;
};

constexpr Binding Bindings[] = {
    {"Txt_DBpath", Key::DataPath},
    {"Txt_Time", Key::NInterval},
    {"Txt_Node", Key::ReserveNode},
    {"Txt_Mh", Key::MailHost},
    {"Txt_Ha", Key::HostAddress},
    {"Txt_From", Key::From},
    {"Txt_Subject", Key::Subject},
    {"Txt_Hn", Key::WChostname},
    {"Chk_ActivityScan", Key::ScanForActivity, false},
    {"Txt_AS", Key::ActivityTimer, false},
    {"Cmb_Conf", Key::SubConf},
    {"Chk_Mail", Key::UseMail},
    {"Txt_mtn", Key::MailTo},
    {"Txt_passwd", Key::MailPasswd},
    {"Txt_AdminEmail", Key::AdminEmail},
    {"Chk_Fwd", Key::MailForward},
    {"Chk_Notify", Key::MailNotify},
    {"Chk_Pager", Key::Pager},
    {"Txt_PgSubject", Key::PgSubject},
    {"Txt_PgEmail", Key::PgEmail},
    {"Txt_MailPort", Key::MailPort},
    {"Cmb_MailSecurity", Key::MailSecurity},
    {"Txt_MailUser", Key::MailUser},
    {"Txt_MailAuthPass", Key::MailAuthPass},
    {"Txt_MailFromAddress", Key::MailFromAddress},
    // Filled from the server's list, so loaded after it.
    {"Cmb_SecLev", Key::MailSecLev},
};

// Stored values in the order of the entries in the Cmb_MailSecurity box, which is read and set by
// index: 0 is "none", 1 "starttls", 2 "tls". A new entry needs the same place in both lists.
const QStringList SecurityValues{QStringLiteral("none"), QStringLiteral("starttls"),
                                 QStringLiteral("tls")};

const Settings::CatalogueEntry& entryOf(QLatin1StringView key) {
    return Settings::entryOf(Settings::Setup, key);
}

// The conference box shows "number - name"; the setting keeps the number.
QString conferenceNumber(QString text) {
    // Only the text before the first hyphen counts, so "12 - Sales-East" gives "12" although the
    // name has a hyphen too. Text without a hyphen, such as a number loaded from the settings,
    // comes back unchanged.
    if (text.contains(QLatin1Char('-')))
        text = text.section(QLatin1Char('-'), 0, 0).trimmed();
    return text;
}

// Today as "dddd, mmm d yyyy": weekday, abbreviated month, day, four-digit year.
QString todayText() {
    return QLocale::system().toString(QDate::currentDate(), QStringLiteral("dddd, MMM d yyyy"));
}

} // namespace

// Builds the controls only; their values arrive with Form_Load. The window flags ask for a title
// without the usual buttons, so the dialog is left through its own buttons or keys.
frm_Setup::frm_Setup(SettingsStore& settings, const ErrorLog& errorLog, WildcatLibrary& library,
                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_settings(settings), m_errorLog(errorLog), m_library(library) {
    setWindowTitle(QStringLiteral("Quillon Utils - Setup"));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    m_tabs->addTab(buildGeneralTab(), QStringLiteral("General"));
    m_tabs->addTab(buildNotifyTab(), QStringLiteral("Notify "));
    m_tabs->addTab(buildPagerTab(), QStringLiteral("Pager Setup"));
    m_tabs->addTab(buildMailTab(), QStringLiteral("Mail"));
    m_recordPage = new RecordPage(RecordPage::Variant::SetupTab, this);
    m_tabs->addTab(m_recordPage, QStringLiteral("Database"));
    m_tabs->addTab(buildMessageTab(), QStringLiteral("Notify Message"));

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const char* name, const QString& caption,
                               void (frm_Setup::*slot)()) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::fromLatin1(name));
        // Without this a focused button would become the default and take Enter away from Ok.
        button->setAutoDefault(false);
        if (slot)
            connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        return button;
    };
    addButton("Cmd_Ok", QStringLiteral("&Ok"), &frm_Setup::Cmd_Ok_Click)->setDefault(true);
    addButton("Cmd_Help", QStringLiteral("&Help"), nullptr);
    // Cmd_Apply_Click returns a bool and does not fit the slot type addButton takes, so it is
    // connected through a lambda that drops the result.
    connect(addButton("Cmd_Apply", QStringLiteral("&Apply"), nullptr), &QPushButton::clicked, this,
            [this] { Cmd_Apply_Click(); });
    addButton("Cmd_Cancel", QStringLiteral("&Cancel"), &frm_Setup::Cmd_Cancel_Click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    // Ties the dialog's size to what its contents need, so it cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The cursor override is application-wide and would outlive the dialog. With no override active
// the call does nothing.
frm_Setup::~frm_Setup() {
    QApplication::restoreOverrideCursor();
}

// Adds a captioned line edit in one grid row. The object name is what field(), the Bindings table
// and the key handlers search for, so it must be unique within the dialog.
QLineEdit* frm_Setup::addField(const QString& name, const QString& caption, QWidget* page,
                               QGridLayout* grid, int row) {
    auto* field = new QLineEdit(page);
    field->setObjectName(name);
    auto* label = new QLabel(caption, page);
    label->setBuddy(field);
    // In a label the ampersand marks the shortcut letter; it is left out of the name that
    // assistive tools read.
    field->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    return field;
}

QCheckBox* frm_Setup::addCheck(const QString& name, const QString& caption, QWidget* page) {
    auto* box = new QCheckBox(caption, page);
    box->setObjectName(name);
    return box;
}

QWidget* frm_Setup::buildGeneralTab() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout;
    addField(QStringLiteral("Txt_Hn"), QStringLiteral("Wildcat Server Machine name"), page, grid,
             0);
    addField(QStringLiteral("Txt_Node"), QStringLiteral("Node to Use"), page, grid, 1);
    addField(QStringLiteral("Txt_AdminEmail"), QStringLiteral("Administrators Email Address"), page,
             grid, 2);
    QLineEdit* database =
        addField(QStringLiteral("Txt_DBpath"), QStringLiteral("Database Name"), page, grid, 3);
    // Read-only and not disabled: changedSettings skips disabled controls, and the offered
    // database name still has to be written from here.
    database->setReadOnly(true);
    auto* browse = new QPushButton(QStringLiteral("&Browse"), page);
    browse->setObjectName(QStringLiteral("Cmd_Browse"));
    browse->setEnabled(false);
    grid->addWidget(browse, 3, 2);

    m_date = new QLabel(page);
    m_date->setObjectName(QStringLiteral("Label5"));
    QFont bold = m_date->font();
    bold.setBold(true);
    m_date->setFont(bold);
    m_date->setFrameShape(QFrame::Box);
    m_date->setAlignment(Qt::AlignCenter);

    // The switches, under a gradient title band.
    auto* switches = new QGroupBox(page);
    auto* switchLayout = new QVBoxLayout(switches);
    auto* band = new QLabel(QStringLiteral("Options"), switches);
    band->setObjectName(QStringLiteral("graTitle1"));
    band->setStyleSheet(QStringLiteral(
        "QLabel { color: white; font-weight: bold; padding: 2px 6px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0a246a, stop:1 #a6caf0); }"));
    switchLayout->addWidget(band);
    switchLayout->addWidget(
        addCheck(QStringLiteral("Chk_Notify"), QStringLiteral("Notify of New Mail"), switches));
    switchLayout->addWidget(
        addCheck(QStringLiteral("Chk_Fwd"), QStringLiteral("Do Email Forwarding"), switches));
    switchLayout->addWidget(
        addCheck(QStringLiteral("Chk_Mail"), QStringLiteral("Use Email Subscribe"), switches));
    QCheckBox* pager = addCheck(QStringLiteral("Chk_Pager"),
                                QStringLiteral("Use Admin Pager Notification"), switches);
    // The filter sees the mouse release before the box does, so m_pagerMouseRelease is already set
    // when clicked arrives.
    pager->installEventFilter(this);
    // Uses clicked because setChecked does not emit it: loading a stored "on" into the box shows
    // no warning. Switching the box off shows none either.
    connect(pager, &QCheckBox::clicked, this, [this, pager] {
        if (m_pagerMouseRelease && pager->isChecked())
            ui::messageBox(this,
                           QStringLiteral("You must have a Pager that can be accessed via "
                                          "EMail for this to work!"),
                           MsgBox::OkOnly);
        m_pagerMouseRelease = false;
    });
    switchLayout->addWidget(pager);
    QCheckBox* activity =
        addCheck(QStringLiteral("Chk_ActivityScan"), QStringLiteral("Do Activity Scan"), switches);
    // A disabled control is passed over by changedSettings, and hiding it takes it from the
    // operator's sight. It still exists, so its binding can be loaded like the others.
    activity->setEnabled(false);
    activity->setVisible(false);
    switchLayout->addWidget(activity);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(grid);
    layout->addWidget(m_date);
    layout->addWidget(switches);
    layout->addStretch();
    return page;
}

QWidget* frm_Setup::buildNotifyTab() {
    auto* page = new QWidget;
    auto* notifyGrid = new QGridLayout;
    notifyGrid->addWidget(new QLabel(QStringLiteral("NOTIFY"), page), 0, 0);
    addField(QStringLiteral("Txt_Time"), QStringLiteral("Scan Interval in Minutes"), page,
             notifyGrid, 1);
    // The activity interval in days is kept but not offered.
    auto* activityHeading = new QLabel(QStringLiteral("ACTIVITY"), page);
    notifyGrid->addWidget(activityHeading, 2, 0);
    QLineEdit* activityDays = addField(
        QStringLiteral("Txt_AS"), QStringLiteral("Scan Interval in Days"), page, notifyGrid, 3);
    activityHeading->setVisible(false);
    activityDays->setVisible(false);
    // addField returns only the field, so its label is fetched back from column 0 of the same grid
    // row to be hidden along with it.
    qobject_cast<QLabel*>(notifyGrid->itemAtPosition(3, 0)->widget())->setVisible(false);

    auto* subscribe = new QGroupBox(QStringLiteral("Subscribe Email Setup"), page);
    auto* grid = new QGridLayout(subscribe);
    addField(QStringLiteral("Txt_mtn"), QStringLiteral("Username for Subscribe Messages"),
             subscribe, grid, 0)
        ->setReadOnly(true);
    addField(QStringLiteral("Txt_passwd"), QStringLiteral("Password"), subscribe, grid, 1)
        ->setEchoMode(QLineEdit::Password);
    // The boxes are editable so that showValue can put in text that is not in the list, as happens
    // while the server's lists are empty.
    const auto addCombo = [&](const char* name, const QString& caption, int row) {
        auto* combo = new QComboBox(subscribe);
        combo->setObjectName(QString::fromLatin1(name));
        combo->setEditable(true);
        combo->setAccessibleName(caption);
        auto* label = new QLabel(caption, subscribe);
        label->setBuddy(combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row, 1);
        return combo;
    };
    m_secLev = addCombo("Cmb_SecLev", QStringLiteral("Security Level"), 2);
    m_conf = addCombo("Cmb_Conf", QStringLiteral("Conference for Messages"), 3);
    // The operator can only choose from the list, yet setEditText still works, so a stored
    // conference number shows without a matching entry.
    m_conf->lineEdit()->setReadOnly(true);
    auto* create = new QPushButton(QStringLiteral("Create User"), subscribe);
    create->setObjectName(QStringLiteral("Cmd_Create"));
    create->setAutoDefault(false);
    connect(create, &QPushButton::clicked, this, &frm_Setup::Cmd_Create_Click);
    grid->addWidget(create, 4, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(notifyGrid);
    layout->addWidget(subscribe);
    layout->addStretch();
    return page;
}

QWidget* frm_Setup::buildPagerTab() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout;
    // The limit also cuts a longer stored subject when it is shown. loadBinding remembers the cut
    // text, so the stored one is left alone until the operator edits it.
    addField(QStringLiteral("Txt_PgSubject"), QStringLiteral("Message Subject (MUST BE 8 Chars.)"),
             page, grid, 0)
        ->setMaxLength(8);
    addField(QStringLiteral("Txt_PgEmail"),
             QStringLiteral("Pager Email address (5551234567@pager.example.net)"), page, grid, 1);
    auto* note = new QGroupBox(QStringLiteral("NOTE:"), page);
    auto* noteText = new QPlainTextEdit(note);
    noteText->setObjectName(QStringLiteral("Txt_PagerNote"));
    noteText->setAccessibleName(QStringLiteral("Pager note"));
    noteText->setReadOnly(true);
    noteText->setPlainText(QStringLiteral(
        "This option works best with Alpha-Numeric Pagers that can be accessed via Email \n"
        "such as those of pager.example.net.\n"
        "You could also use this to send messages to another Email Address other than a \n"
        "Pager Email address.\n"
        "HOWEVER, this will strip out the carriage returns and line feeds!"));
    auto* noteLayout = new QVBoxLayout(note);
    noteLayout->addWidget(noteText);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(grid);
    layout->addWidget(note);
    return page;
}

QWidget* frm_Setup::buildMailTab() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout;
    int row = 0;
    addField(QStringLiteral("Txt_Mh"), QStringLiteral("SMTP Mail Host Name"), page, grid, row++);
    addField(QStringLiteral("Txt_Ha"), QStringLiteral("SMTP Host IP Address"), page, grid, row++);
    addField(QStringLiteral("Txt_From"), QStringLiteral("Mail \"From\" (System Name)"), page, grid,
             row++);
    addField(QStringLiteral("Txt_Subject"), QStringLiteral("Mail \"Subject\""), page, grid, row++);
    addField(QStringLiteral("Txt_MailPort"), QStringLiteral("SMTP Port"), page, grid, row++);
    m_mailSecurity = new QComboBox(page);
    m_mailSecurity->setObjectName(QStringLiteral("Cmb_MailSecurity"));
    // The order must match SecurityValues, since only the index links a caption to its stored
    // value.
    m_mailSecurity->addItems(
        {QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    m_mailSecurity->setAccessibleName(QStringLiteral("Connection Security"));
    auto* securityLabel = new QLabel(QStringLiteral("Connection Security"), page);
    securityLabel->setBuddy(m_mailSecurity);
    grid->addWidget(securityLabel, row, 0);
    grid->addWidget(m_mailSecurity, row++, 1);
    addField(QStringLiteral("Txt_MailUser"), QStringLiteral("SMTP User Name"), page, grid, row++);
    addField(QStringLiteral("Txt_MailAuthPass"), QStringLiteral("SMTP Password"), page, grid, row++)
        ->setEchoMode(QLineEdit::Password);
    addField(QStringLiteral("Txt_MailFromAddress"), QStringLiteral("Mail \"From\" Address"), page,
             grid, row++);
    auto* test = new QPushButton(QStringLiteral("Send Test Mail"), page);
    test->setObjectName(QStringLiteral("Cmd_TestMail"));
    test->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, &frm_Setup::Cmd_TestMail_Click);
    grid->addWidget(test, row, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(grid);
    layout->addStretch();
    return page;
}

QWidget* frm_Setup::buildMessageTab() {
    auto* page = new QWidget;
    m_message = new QPlainTextEdit(page);
    m_message->setObjectName(QStringLiteral("RTB_1"));
    auto* label = new QLabel(QStringLiteral("Edit Message sent to Notify User of New Mail"), page);
    label->setBuddy(m_message);
    m_message->setAccessibleName(label->text());
    // Tab moves on to the next control instead of putting a tab character into the message.
    m_message->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    layout->addWidget(m_message);
    return page;
}

QLineEdit* frm_Setup::field(const QString& name) const {
    return findChild<QLineEdit*>(name);
}
QCheckBox* frm_Setup::check(const QString& name) const {
    return findChild<QCheckBox*>(name);
}
QPushButton* frm_Setup::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}

// Gives a control's value in the form the settings use: the bare conference number, the security
// word, or "1" and "0" for a check box. Comparing and saving both use this form.
QString frm_Setup::shownValue(const QString& control) const {
    if (control == QLatin1String("Cmb_Conf"))
        return conferenceNumber(m_conf->currentText());
    if (control == QLatin1String("Cmb_SecLev"))
        return m_secLev->currentText();
    if (control == QLatin1String("Cmb_MailSecurity"))
        return SecurityValues.value(m_mailSecurity->currentIndex());
    if (const QCheckBox* box = check(control))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    // What is left must be a line edit. A name in Bindings that no control carries would give a
    // null pointer here.
    return field(control)->text();
}

// The counterpart of shownValue. A security word not in SecurityValues has index -1, which is
// raised to 0 and shows "None"; as loadBinding then remembers "none", the stored word is not
// replaced until another entry is chosen.
void frm_Setup::showValue(const QString& control, const Settings::CatalogueEntry& entry,
                          const QString& value) {
    if (control == QLatin1String("Cmb_Conf"))
        m_conf->setEditText(value);
    else if (control == QLatin1String("Cmb_SecLev"))
        m_secLev->setEditText(value);
    else if (control == QLatin1String("Cmb_MailSecurity"))
        m_mailSecurity->setCurrentIndex(std::max(0, int(SecurityValues.indexOf(value))));
    else if (QCheckBox* box = check(control))
        box->setChecked(Settings::switchIsOn(entry, value));
    else
        field(control)->setText(value);
}

QWidget* frm_Setup::controlOf(const QString& control) const {
    return findChild<QWidget*>(control);
}

// Shows one setting and remembers how it looked, so that changedSettings can tell later whether
// the operator touched it.
void frm_Setup::loadBinding(const char* control, QLatin1StringView key) {
    const QString name = QString::fromLatin1(control);
    const Settings::CatalogueEntry& entry = entryOf(key);
    const bool stored = m_settings.contains(QString(Settings::Setup), QString(key));
    // A first setup offers values to start from; later the dialog shows what
    // the program reads. The database name cannot be typed here, so the
    // database the dialog opens is offered until one is stored.
    const bool offer = m_firstSetup || key == Key::DataPath;
    // For a key never written, say with default "" and offer "5", a first setup shows "5" and a
    // later one "".
    const QString unset = offer ? Settings::offeredOf(entry) : Settings::defaultOf(entry);
    showValue(name, entry, stored ? Settings::setupValue(m_settings, key) : unset);
    // The value is read back from the control instead of being taken from the store, because a
    // control may show it in another form: a check box answers only "1" or "0". Comparing with the
    // raw setting would report changes nobody made.
    const QString shown = shownValue(name);
    m_loaded.insert(QString(key), shown);
    // What a first setup offers for a key never written becomes the setting at Ok.
    if (!stored && shown != Settings::defaultOf(entry))
        m_offeredOnly.insert(QString(key));
}

// Returns false after a failed load, when the dialog has already been discarded and must not be
// shown. The order matters: m_firstSetup steers loadBinding, and the server lists need the server
// and account names that loadSettings puts into the fields.
bool frm_Setup::Form_Load() {
    m_accountCreated = false;
    m_date->setText(todayText());
    m_loaded.clear();
    m_offeredOnly.clear();
    try {
        m_firstSetup = !Settings::isOn(m_settings, Key::Numerics);
        loadSettings();
        if (Settings::isOn(m_settings, Key::NoUse))
            m_accountCreated = true;
        loadMessageText();
        // A first setup has no way out through Cancel; the Escape key looks at this same button.
        button(QStringLiteral("Cmd_Cancel"))->setEnabled(!m_firstSetup);
        // Filling the lists would replace the conference box's loaded text.
        const QString conference = m_conf->currentText();
        loadServerLists();
        m_conf->setEditText(conference);
        m_recordPage->openDatabase(field(QStringLiteral("Txt_DBpath"))->text());
        // Loaded last because adding items to an empty box selects the first one and would replace
        // the stored level.
        loadBinding("Cmb_SecLev", Key::MailSecLev);
    } catch (const AppError& error) {
        loadFailed(error.number(), error.description());
        return false;
    }
    return true;
}

void frm_Setup::loadSettings() {
    for (const Binding& binding : Bindings) {
        if (binding.key != Key::MailSecLev)
            loadBinding(binding.control, binding.key);
    }
}

void frm_Setup::loadMessageText() {
    QFile file(applicationFilePath(MessageFile));
    // Opening for append creates the file when it does not exist yet and leaves existing text as
    // it is.
    if (file.open(QIODevice::Append))
        file.close();
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    // The editor works with single line feeds; saveMessageText turns them back, so "a\r\nb" is
    // edited as "a\nb" and stored in its first form.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_message->setPlainText(text);
}

// The server's security profiles and conferences, through a system connection
// of the dialog's own to the server the General tab names. A server that
// cannot be reached leaves both lists empty and says so: the operator may be
// here to correct the server's name. The same connection tells whether the
// notify account is there already.
void frm_Setup::loadServerLists() {
    // The fields are read before the job and the boxes filled after it, so the job itself touches
    // no widget and can run on another thread.
    const QString serverName = shownServerName();
    QString cause;
    QStringList profileNames;
    QStringList conferenceNames;
    bool accountFound = false;
    const QString accountName = field(QStringLiteral("Txt_mtn"))->text();
    // The job fills locals by reference that are read right after this call, so onServer must not
    // return before the job has finished.
    onServer([&] {
        ServerConnection connection(m_library, m_settings, m_errorLog);
        // The steps build on each other: connection, then context, then system login. The first
        // one to fail sets cause, and the WcGetLastError number is taken at once, before further
        // library calls.
        try {
            if (serverName.isEmpty())
                cause = QStringLiteral("no server name is set on the \"General\" tab");
            else if (!connection.connect(serverName))
                cause = QStringLiteral("no connection (error %1)").arg(m_library.WcGetLastError());
            else if (connection.createContext() == 0)
                cause = QStringLiteral("no context (error %1)").arg(m_library.WcGetLastError());
            else
                connection.loginSystem();
        } catch (const AppError& error) {
            cause = error.description();
        }
        // Leaves only the job; the message about the cause is shown after onServer has returned.
        if (!cause.isEmpty()) {
            connection.release();
            return;
        }
        const std::int32_t profiles = m_library.GetSecurityProfileCount();
        for (std::int32_t index = 0; index < profiles; ++index) {
            SecurityProfile profile{};
            m_library.vbGetSecurityProfileByIndex(index, profile);
            profileNames << RecordText::read(profile.name);
        }
        const std::int32_t conferences = m_library.GetConferenceCount();
        // Conferences are numbered from 0, and the loop counter is the number itself. An entry
        // such as "3 - General" is what conferenceNumber later takes apart.
        for (std::int32_t number = 0; number < conferences; ++number) {
            ConferenceDescription description{};
            m_library.vbGetConfDesc(number, description);
            conferenceNames << QString::number(number) + QStringLiteral(" - ") +
                                   RecordText::read(description.name).trimmed();
        }
        UserEntry entry{};
        accountFound = connection.findUser(accountName, entry);
        connection.logout();
        connection.release();
    });
    if (!cause.isEmpty()) {
        ui::messageBox(this,
                       QStringLiteral("The BBS server ") + serverName +
                           QStringLiteral(" cannot be reached: ") + cause +
                           QStringLiteral("\r\nThe lists of security levels and "
                                          "conferences stay empty."),
                       MsgBox::Exclamation);
        return;
    }
    if (accountFound)
        m_accountCreated = true;
    m_secLev->addItems(profileNames);
    m_conf->addItems(conferenceNames);
}

// The server name as the scans use it: upper-cased, without blanks at either end.
QString frm_Setup::shownServerName() const {
    return trimBlanks(field(QStringLiteral("Txt_Hn"))->text().toUpper());
}

// Asks the server with a short connection of its own. An empty server name, a failed connection or
// an error all give false, so "could not ask" counts the same as "not there".
bool frm_Setup::notifyAccountExists() {
    const QString serverName = shownServerName();
    const QString accountName = field(QStringLiteral("Txt_mtn"))->text();
    if (serverName.isEmpty())
        return false;
    bool found = false;
    try {
        onServer([&] {
            ServerConnection connection(m_library, m_settings, m_errorLog);
            // The inner handler lets release run after an error in the lookup; the outer one takes
            // errors that come out of onServer itself.
            try {
                if (connection.connect(serverName) && connection.createContext() != 0) {
                    connection.loginSystem();
                    UserEntry entry{};
                    found = connection.findUser(accountName, entry);
                    connection.logout();
                }
            } catch (const AppError&) {
                found = false;
            }
            connection.release();
        });
    } catch (const AppError&) {
        return false;
    }
    return found;
}

// Runs a server job through m_serverWork when one is set, otherwise directly in the caller.
// Callers use the job's results straight away, so a runner has to finish the job before it
// returns.
void frm_Setup::onServer(const std::function<void()>& job) {
    if (m_serverWork)
        m_serverWork(job);
    else
        job();
}

// Ends a load that failed: the server connection is released, the operator told, the error logged
// and the dialog discarded without the account check in done.
void frm_Setup::loadFailed(int number, const QString& description) {
    onServer([&] { ServerConnection(m_library, m_settings, m_errorLog).release(); });
    ui::messageBox(this, QStringLiteral("This program has encountered an Error"), MsgBox::OkOnly);
    m_errorLog.append(ErrorRecord::setupError(currentTimestampText(), number, description));
    discard();
}

// Every control whose value the operator changed (and every value offered for
// a key never written), checked by its type before anything is written: one
// refused value writes nothing. Hidden and disabled controls never write.
QList<std::pair<QLatin1StringView, QString>>
frm_Setup::changedSettings(QStringList& refusals) const {
    QList<std::pair<QLatin1StringView, QString>> changes;
    for (const Binding& binding : Bindings) {
        const QString control = QString::fromLatin1(binding.control);
        const QWidget* widget = controlOf(control);
        if (!binding.writes || !widget->isEnabled())
            continue;
        const QString key(binding.key);
        const QString shown = shownValue(control);
        // Skips what still shows its loaded text, unless that text was only offered and has yet to
        // become a setting.
        if (shown == m_loaded.value(key) && !m_offeredOnly.contains(key))
            continue;
        // Problems are collected instead of stopping at the first, so one message can name every
        // refused field.
        const Settings::Checked checked = Settings::check(entryOf(binding.key), shown);
        if (checked.value)
            changes.append({binding.key, *checked.value});
        else
            refusals.append(checked.problem);
    }
    // Form_Load takes a missing Numerics switch as a first setup; writing it with the first save
    // ends that state.
    if (m_settings.stored(QString(Settings::Setup), QString(Key::Numerics)) != QStringLiteral("1"))
        changes.append({Key::Numerics, QStringLiteral("1")});
    return changes;
}

// Checks everything first and writes only when there was no refusal. The notes in m_loaded are
// brought up to date after all writes, so if WriteSetting throws partway, the next attempt writes
// the whole set again.
bool frm_Setup::writeSettings() {
    QStringList refusals;
    const auto changes = changedSettings(refusals);
    if (!refusals.isEmpty()) {
        ui::messageBox(this,
                       QStringLiteral("Nothing was saved:\r\n") +
                           refusals.join(QStringLiteral(".\r\n")) + QLatin1Char('.'),
                       MsgBox::Exclamation);
        return false;
    }
    for (const auto& [key, value] : changes)
        m_settings.WriteSetting(QString(Settings::Setup), QString(key), value);
    // Saved: what is shown now is what is stored.
    for (const auto& [key, value] : changes) {
        m_loaded.insert(QString(key), value);
        m_offeredOnly.remove(QString(key));
    }
    // Overwrites the checked values noted above with the text as shown. If the check changed the
    // form of a value, the field would otherwise count as edited at the next Apply.
    for (const Binding& binding : Bindings)
        m_loaded.insert(QString(binding.key), shownValue(QString::fromLatin1(binding.control)));
    return true;
}

bool frm_Setup::saveMessageText() {
    // QSaveFile writes to a temporary file that replaces the real one only at commit, so a failed
    // save leaves the earlier message in place.
    QSaveFile file(applicationFilePath(MessageFile));
    QString text = m_message->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        if (file.commit())
            return true;
    }
    ui::messageBox(this,
                   QStringLiteral("The notification text could not be saved to ") +
                       file.fileName() + QStringLiteral(": ") + file.errorString(),
                   MsgBox::Exclamation);
    return false;
}

// Saves the settings and the message text and returns true only if both went through, which is
// what Cmd_Ok_Click needs to know before closing.
bool frm_Setup::Cmd_Apply_Click() {
    bool written = false;
    try {
        written = writeSettings();
    } catch (const AppError& error) {
        ui::messageBox(this, error.description(), MsgBox::Exclamation);
    }
    // saveMessageText stands first so that it runs even when the settings were refused; with the
    // operands swapped, && would skip it.
    written = saveMessageText() && written;
    QApplication::restoreOverrideCursor();
    return written;
}

// What could not be stored keeps the dialog open with what was typed.
void frm_Setup::Cmd_Ok_Click() {
    // The record is committed first, and a refusal there leaves the settings unwritten. Either
    // function has shown its own message by the time it returns false.
    if (!m_recordPage->commitTyping() || !Cmd_Apply_Click())
        return;
    done(QDialog::Accepted);
}

// Closes without saving, without asking for the account and without sending closedWithSettings,
// for a dialog that could not be loaded.
void frm_Setup::discard() {
    // Set before anything else, so that a call of done from here on goes straight to QDialog.
    m_discarding = true;
    hide();
    m_recordPage->closeDatabase();
    QApplication::restoreOverrideCursor();
    QDialog::done(QDialog::Rejected);
    // With the main window gone nothing else closes it.
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

// Goes through done like Ok, so cancelling is also held back while no notify account is known.
void frm_Setup::Cmd_Cancel_Click() {
    QApplication::restoreOverrideCursor();
    done(QDialog::Rejected);
}

// The way out for both Ok and Cancel. It may return with the dialog still open, so callers cannot
// take the dialog as closed afterwards.
void frm_Setup::done(int result) {
    if (m_discarding)
        return QDialog::done(result);
    // An account made another way (bbsctl) counts: the server is asked.
    if (!m_accountCreated && notifyAccountExists())
        m_accountCreated = true;
    if (!m_accountCreated) {
        ui::messageBox(this, QStringLiteral("You MUST create the Default User on the Notify Tab!!"),
                       MsgBox::OkOnly);
        return;
    }
    saveMessageText();
    hide();
    // Both values come from the store and not from the fields, so after Cancel the receivers get
    // what was last saved and not what was typed.
    Q_EMIT closedWithSettings(Settings::setupValue(m_settings, Key::NInterval),
                              Settings::setupValue(m_settings, Key::DataPath));
    m_recordPage->closeDatabase();
    QApplication::restoreOverrideCursor();
    QDialog::done(result);
}

// Escape is Cancel, and like Cancel is not offered on a first setup. Enter in
// a record field stores the record, as Update does, rather than pressing Ok.
void frm_Setup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (button(QStringLiteral("Cmd_Cancel"))->isEnabled())
            Cmd_Cancel_Click();
        // Returns even when Cancel is disabled, because QDialog would otherwise handle Escape
        // itself and reject the dialog.
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Passed on to QDialog, Enter would press the default button, Ok, in the middle of editing a
    // record.
    if (enter && m_recordPage->isAncestorOf(focusWidget())) {
        m_recordPage->cmdUpdate_Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The pager warning follows a mouse release on the box only, not the keyboard.
bool frm_Setup::eventFilter(QObject* watched, QEvent* event) {
    // The click follows within the handling of this release, so it finds the flag set. When the
    // mouse is let go beside the box no click comes, and the zero timer clears the flag once
    // control is back in the event loop; a later press of the space bar is then not taken for the
    // mouse.
    if (event->type() == QEvent::MouseButtonRelease) {
        m_pagerMouseRelease = true;
        QTimer::singleShot(0, this, [this] { m_pagerMouseRelease = false; });
    }
    return QDialog::eventFilter(watched, event);
}

void frm_Setup::Cmd_Create_Click() {
    // A settings store that cannot be written is said, and the dialog stays.
    try {
        createUser();
    } catch (const AppError& error) {
        ui::messageBox(this, error.description(), MsgBox::Exclamation);
    }
}

// Stores an account field the operator changed, checked by its type.
void frm_Setup::writeAccountField(QLatin1StringView key, const QString& value) {
    // Compares with the store and not with m_loaded, so a value that was only offered is written
    // here as well.
    if (m_settings.stored(QString(Settings::Setup), QString(key)) == value)
        return;
    const Settings::Checked checked = Settings::check(entryOf(key), value);
    // Cmd_Create_Click shows the text of this exception, and createUser goes no further.
    if (!checked.value)
        throw AppError(ErrorNumber::TypeMismatch, checked.problem);
    m_settings.WriteSetting(QString(Settings::Setup), QString(key), *checked.value);
    // Noting the value as loaded keeps the next Apply from writing it a second time.
    m_loaded.insert(QString(key), *checked.value);
    m_offeredOnly.remove(QString(key));
}

// Looks for the notify account on the server and adds it if it is missing. The name and password
// are stored first, because they are read back from the settings for the lookup and the new
// record.
void frm_Setup::createUser() {
    const auto write = [&](QLatin1StringView key, const QString& value) {
        writeAccountField(key, value);
    };
    write(Key::MailTo, field(QStringLiteral("Txt_mtn"))->text());
    write(Key::MailPasswd, field(QStringLiteral("Txt_passwd"))->text());
    const QString serverName = field(QStringLiteral("Txt_Hn"))->text().toUpper();
    if (field(QStringLiteral("Txt_Hn"))->text().isEmpty()) {
        ui::messageBox(
            this, QStringLiteral("Need to enter Wildcat Server Hostname on the \"General\" tab"),
            MsgBox::OkOnly);
        return;
    }
    const QString accountName = Settings::setupValue(m_settings, Key::MailTo);

    // Declared outside the jobs because the lookup, the adding and the final logout share one
    // session, while the message boxes between them run in the dialog and not in a server job.
    ServerConnection connection(m_library, m_settings, m_errorLog);
    try {
        bool found = false;
        onServer([&] {
            if (connection.connect(trimBlanks(serverName))) {
                connection.createContext();
                connection.loginSystem();
            }
            UserEntry entry{};
            found = connection.findUser(accountName, entry);
        });
        if (found) {
            ui::messageBox(this, QStringLiteral("User already there!"), MsgBox::OkOnly);
        } else {
            ui::messageBox(
                this, QStringLiteral("No Quillon Notify User Present, Adding User Quillon Notify"),
                MsgBox::OkOnly);
            const QString password = Settings::setupValue(m_settings, Key::MailPasswd);
            // The name and password go into the account upper-cased, whatever their case in the
            // fields. The security level is taken as shown, so it need not be saved beforehand.
            const UserRecord record = newAccountRecord(accountName.toUpper(), password.toUpper(),
                                                       m_secLev->currentText());
            std::int16_t added = 0;
            onServer([&] { added = m_library.vbAddNewUser(record); });
            // vbAddNewUser answers with a nonzero value on success. NoUse is then stored as "1",
            // from which Form_Load knows next time that the account exists.
            if (added != 0) {
                ui::messageBox(this, QStringLiteral("User added successfully!"), MsgBox::OkOnly);
                m_settings.WriteSetting(QString(Settings::Setup), QString(Key::NoUse),
                                        QStringLiteral("1"));
            } else {
                ui::messageBox(this,
                               QStringLiteral("FATAL ERROR!  User could not be added!\r\n"
                                              "Make sure all fields are filled out and retry!"),
                               MsgBox::OkOnly);
            }
        }
        write(Key::MailTo, field(QStringLiteral("Txt_mtn"))->text());
    } catch (const AppError& error) {
        ui::messageBox(this, error.description(), MsgBox::Exclamation);
    }
    m_accountCreated = true;
    // Stands after the handler so that the session is closed after an error too.
    onServer([&] {
        connection.logout();
        connection.release();
    });
}

// The test mail goes out with the mail settings as the fields show them; nothing
// is saved before Ok or Apply, and the password is written nowhere. It runs
// where the other server calls run, between scans on the engine's thread, so
// the window keeps answering while the mail server takes its time.
void frm_Setup::Cmd_TestMail_Click() {
    const auto text = [&](const char* control) {
        return field(QString::fromLatin1(control))->text();
    };
    // The values are matched to MailSettings by position, so their order must follow the order of
    // its members.
    const MailSettings shown{text("Txt_Mh"),
                             text("Txt_Ha"),
                             text("Txt_MailPort"),
                             SecurityValues[m_mailSecurity->currentIndex()],
                             text("Txt_MailUser"),
                             text("Txt_MailAuthPass"),
                             text("Txt_MailFromAddress"),
                             text("Txt_AdminEmail")};
    const OutgoingMail mail{text("Txt_AdminEmail"), text("Txt_From"),
                            QStringLiteral("Quillon Utils test mail"),
                            QStringLiteral("This test mail was sent from the setup dialog "
                                           "of Quillon Utils.\r\n"),
                            true};
    QPushButton* testButton = button(QStringLiteral("Cmd_TestMail"));
    // When onServer runs the job right here, the processEvents call handed to the sender would
    // deliver another click while the mail is under way, and a second test would start inside the
    // first.
    testButton->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString answer;
    std::optional<QString> ledgerProblem;
    try {
        onServer([&] {
            SmtpClient client;
            const MailOutcome outcome =
                MailSender(client, shown, mail, {[] { QCoreApplication::processEvents(); }, {}});
            answer = mailOutcomeLine(outcome);
            // A problem with recording the mail does not change the answer shown to the operator;
            // it is kept aside and logged once the job is over.
            if (const auto problem =
                    recordTestMail(m_settings, mail.recipient, outcome, shown.authPassword))
                ledgerProblem = ledgerProblemLine(*problem);
        });
    } catch (const AppError& error) {
        answer = error.description();
    }
    if (ledgerProblem)
        m_errorLog.append(*ledgerProblem);
    // The cursor and the button are restored before the box opens, and since AppError is caught
    // above, this happens after a failed test as well.
    QApplication::restoreOverrideCursor();
    testButton->setEnabled(true);
    ui::messageBox(this, answer, MsgBox::Information);
}

} // namespace quillon
