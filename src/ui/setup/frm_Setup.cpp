#include "frm_Setup.h"

#include "RecordPage.h"
#include "ui/MessageBoxes.h"

#include "RecordText.h"

#include "core/AppDirectory.h"
#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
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

namespace quillon {
namespace {

namespace Key = Settings::Key;

const QString MessageFile = QStringLiteral("message.txt");

// The settings the dialog shows, with the defaults it loads them with.
struct TextSetting {
    const char* control;
    QLatin1StringView key;
    const char* loadDefault;
};

// In the order the dialog loads them.
constexpr TextSetting LoadedTexts[] = {
    {"Txt_DBpath", Key::DataPath, "notify.mdb"},
    {"Txt_Time", Key::NInterval, "60"},
    {"Txt_Node", Key::ReserveNode, "0"},
    {"Txt_Mh", Key::MailHost, "Localhost"},
    {"Txt_Ha", Key::HostAddress, "127.0.0.1"},
    {"Txt_From", Key::From, "Quillon Notify"},
    {"Txt_Subject", Key::Subject, "You have Mail waiting!"},
    {"Txt_Hn", Key::WChostname, "Localhost"},
};
constexpr TextSetting LoadedTexts2[] = {
    {"Txt_AS", Key::ActivityTimer, "7"},
};
constexpr TextSetting LoadedTexts3[] = {
    {"Txt_mtn", Key::MailTo, "Quillon Notify"},
    {"Txt_passwd", Key::MailPasswd, "BRAMBLE"},
    {"Txt_AdminEmail", Key::AdminEmail, ""},
};
constexpr TextSetting LoadedPager[] = {
    {"Txt_PgSubject", Key::PgSubject, "HIT ME!!"},
    {"Txt_PgEmail", Key::PgEmail, "0"},
};
// The relay settings the program added, on the "Mail" tab.
constexpr TextSetting LoadedRelay[] = {
    {"Txt_MailPort", Key::MailPort, "25"},
    {"Txt_MailUser", Key::MailUser, ""},
    {"Txt_MailAuthPass", Key::MailAuthPass, ""},
    {"Txt_MailFromAddress", Key::MailFromAddress, ""},
};

const QStringList SecurityValues{QStringLiteral("none"), QStringLiteral("starttls"),
                                 QStringLiteral("tls")};

QString serverOfLibrary() {
    const QString named = qEnvironmentVariable("WCSRV_SERVER");
    return named.isEmpty() ? QStringLiteral("localhost") : named;
}

// Today as "dddd, mmm d yyyy": weekday, abbreviated month, day, four-digit year.
QString todayText() {
    return QLocale::system().toString(QDate::currentDate(), QStringLiteral("dddd, MMM d yyyy"));
}

} // namespace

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
        button->setAutoDefault(false);
        if (slot)
            connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        return button;
    };
    addButton("Cmd_Ok", QStringLiteral("&Ok"), &frm_Setup::Cmd_Ok_Click)->setDefault(true);
    addButton("Cmd_Help", QStringLiteral("&Help"), nullptr);
    connect(addButton("Cmd_Apply", QStringLiteral("&Apply"), nullptr), &QPushButton::clicked, this,
            [this] { Cmd_Apply_Click(); });
    addButton("Cmd_Cancel", QStringLiteral("&Cancel"), &frm_Setup::Cmd_Cancel_Click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

frm_Setup::~frm_Setup() {
    QApplication::restoreOverrideCursor();
}

QLineEdit* frm_Setup::addField(const QString& name, const QString& caption, QWidget* page,
                               QGridLayout* grid, int row) {
    auto* field = new QLineEdit(page);
    field->setObjectName(name);
    auto* label = new QLabel(caption, page);
    label->setBuddy(field);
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
    addField(QStringLiteral("Txt_Node"), QStringLiteral("Node to Use"), page, grid, 1)
        ->setText(QStringLiteral("0"));
    addField(QStringLiteral("Txt_AdminEmail"), QStringLiteral("Administrators Email Address"), page,
             grid, 2);
    QLineEdit* database =
        addField(QStringLiteral("Txt_DBpath"), QStringLiteral("Database Name"), page, grid, 3);
    database->setReadOnly(true);
    database->setText(QStringLiteral("Notify.mdb"));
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
    pager->installEventFilter(this);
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
             notifyGrid, 1)
        ->setText(QStringLiteral("60"));
    // The activity interval in days is kept but not offered.
    auto* activityHeading = new QLabel(QStringLiteral("ACTIVITY"), page);
    notifyGrid->addWidget(activityHeading, 2, 0);
    QLineEdit* activityDays = addField(
        QStringLiteral("Txt_AS"), QStringLiteral("Scan Interval in Days"), page, notifyGrid, 3);
    activityDays->setText(QStringLiteral("1"));
    activityHeading->setVisible(false);
    activityDays->setVisible(false);
    qobject_cast<QLabel*>(notifyGrid->itemAtPosition(3, 0)->widget())->setVisible(false);

    auto* subscribe = new QGroupBox(QStringLiteral("Subscribe Email Setup"), page);
    auto* grid = new QGridLayout(subscribe);
    addField(QStringLiteral("Txt_mtn"), QStringLiteral("Username for Subscribe Messages"),
             subscribe, grid, 0)
        ->setReadOnly(true);
    addField(QStringLiteral("Txt_passwd"), QStringLiteral("Password"), subscribe, grid, 1)
        ->setEchoMode(QLineEdit::Password);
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
    addField(QStringLiteral("Txt_Subject"), QStringLiteral("Mail \"Subject\""), page, grid, row++)
        ->setText(QStringLiteral("You have New Mail waiting!"));
    addField(QStringLiteral("Txt_MailPort"), QStringLiteral("SMTP Port"), page, grid, row++);
    m_mailSecurity = new QComboBox(page);
    m_mailSecurity->setObjectName(QStringLiteral("Cmb_MailSecurity"));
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

void frm_Setup::setCheck(const QString& name, const QString& settingText) {
    check(name)->setChecked(settingText.trimmed().toInt() != 0);
}

QString frm_Setup::checkText(const QString& name) const {
    return check(name)->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

bool frm_Setup::Form_Load() {
    m_accountCreated = false;
    m_date->setText(todayText());
    try {
        loadSettings();
        if (m_settings.ReadSetting(QString(Settings::Setup), QString(Key::NoUse),
                                   QStringLiteral("0")) == QLatin1String("1"))
            m_accountCreated = true;
        loadMessageText();
        button(QStringLiteral("Cmd_Cancel"))
            ->setEnabled(m_settings.ReadSetting(QString(Settings::Setup), QString(Key::Numerics),
                                                QStringLiteral("0")) != QLatin1String("0"));
        // Filling the lists would replace the conference box's loaded text.
        const QString conference = m_conf->currentText();
        loadServerLists();
        m_conf->setEditText(conference);
        m_recordPage->openDatabase(m_settings.ReadSetting(
            QString(Settings::Setup), QString(Key::DataPath), QStringLiteral("notify.mdb")));
        m_secLev->setEditText(m_settings.ReadSetting(
            QString(Settings::Setup), QString(Key::MailSecLev), QStringLiteral("< SELECT >")));
    } catch (const AppError& error) {
        loadFailed(error.number(), error.description());
        return false;
    }
    return true;
}

void frm_Setup::loadSettings() {
    const auto load = [&](const auto& settings) {
        for (const TextSetting& setting : settings)
            field(QString::fromLatin1(setting.control))
                ->setText(m_settings.ReadSetting(QString(Settings::Setup), QString(setting.key),
                                                 QString::fromLatin1(setting.loadDefault)));
    };
    const auto read = [&](QLatin1StringView key, const char* fallback) {
        return m_settings.ReadSetting(QString(Settings::Setup), QString(key),
                                      QString::fromLatin1(fallback));
    };
    load(LoadedTexts);
    setCheck(QStringLiteral("Chk_ActivityScan"), read(Key::ScanForActivity, "0"));
    load(LoadedTexts2);
    m_conf->setEditText(read(Key::SubConf, "0"));
    setCheck(QStringLiteral("Chk_Mail"), read(Key::UseMail, "1"));
    load(LoadedTexts3);
    setCheck(QStringLiteral("Chk_Fwd"), read(Key::MailForward, "0"));
    setCheck(QStringLiteral("Chk_Notify"), read(Key::MailNotify, "1"));
    setCheck(QStringLiteral("Chk_Pager"), read(Key::Pager, "0"));
    load(LoadedPager);
    load(LoadedRelay);
    const qsizetype security =
        SecurityValues.indexOf(read(Key::MailSecurity, "none").trimmed().toLower());
    m_mailSecurity->setCurrentIndex(security < 0 ? 0 : int(security));
}

void frm_Setup::loadMessageText() {
    QFile file(applicationFilePath(MessageFile));
    if (file.open(QIODevice::Append))
        file.close();
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_message->setPlainText(text);
}

// The server's security profiles and conferences, through a system connection
// of the dialog's own to the library's default server. A server that cannot be
// reached leaves both lists empty and says so: the operator may be here to
// correct the server's name.
void frm_Setup::loadServerLists() {
    QString cause;
    QStringList profileNames;
    QStringList conferenceNames;
    onServer([&] {
        ServerConnection connection(m_library, m_settings, m_errorLog);
        try {
            if (!connection.connectToDefaultServer())
                cause = QStringLiteral("no connection (error %1)").arg(m_library.WcGetLastError());
            else if (connection.createContext() == 0)
                cause = QStringLiteral("no context (error %1)").arg(m_library.WcGetLastError());
        } catch (const AppError& error) {
            cause = error.description();
        }
        if (!cause.isEmpty()) {
            connection.release();
            return;
        }
        connection.loginSystem();
        const std::int32_t profiles = m_library.GetSecurityProfileCount();
        for (std::int32_t index = 0; index < profiles; ++index) {
            SecurityProfile profile{};
            m_library.vbGetSecurityProfileByIndex(index, profile);
            profileNames << RecordText::read(profile.name);
        }
        const std::int32_t conferences = m_library.GetConferenceCount();
        for (std::int32_t number = 0; number < conferences; ++number) {
            ConferenceDescription description{};
            m_library.vbGetConfDesc(number, description);
            conferenceNames << QString::number(number) + QStringLiteral(" - ") +
                                   RecordText::read(description.name).trimmed();
        }
        connection.logout();
        connection.release();
    });
    if (!cause.isEmpty()) {
        ui::messageBox(this,
                       QStringLiteral("The BBS server ") + serverOfLibrary() +
                           QStringLiteral(" cannot be reached: ") + cause +
                           QStringLiteral("\r\nThe lists of security levels and "
                                          "conferences stay empty."),
                       MsgBox::Exclamation);
        return;
    }
    m_secLev->addItems(profileNames);
    m_conf->addItems(conferenceNames);
}

void frm_Setup::onServer(const std::function<void()>& job) {
    if (m_serverWork)
        m_serverWork(job);
    else
        job();
}

void frm_Setup::loadFailed(int number, const QString& description) {
    onServer([&] { ServerConnection(m_library, m_settings, m_errorLog).release(); });
    ui::messageBox(this, QStringLiteral("This program has encountered an Error"), MsgBox::OkOnly);
    m_errorLog.append(ErrorRecord::setupError(currentTimestampText(), number, description));
    discard();
}

void frm_Setup::writeSettings() {
    const auto write = [&](QLatin1StringView key, const QString& value) {
        m_settings.WriteSetting(QString(Settings::Setup), QString(key), value);
    };
    const auto text = [&](const char* control) {
        return field(QString::fromLatin1(control))->text();
    };
    write(Key::DataPath, text("Txt_DBpath"));
    write(Key::NInterval, text("Txt_Time"));
    write(Key::ReserveNode, text("Txt_Node"));
    write(Key::MailHost, text("Txt_Mh"));
    write(Key::HostAddress, text("Txt_Ha"));
    write(Key::From, text("Txt_From"));
    write(Key::Subject, text("Txt_Subject"));
    write(Key::Numerics, QStringLiteral("1"));
    write(Key::WChostname, text("Txt_Hn"));
    write(Key::ScanForActivity, checkText(QStringLiteral("Chk_ActivityScan")));
    write(Key::ActivityTimer, text("Txt_AS"));
    write(Key::UseMail, checkText(QStringLiteral("Chk_Mail")));
    write(Key::MailTo, text("Txt_mtn"));
    write(Key::MailPasswd, text("Txt_passwd"));
    write(Key::AdminEmail, text("Txt_AdminEmail"));
    write(Key::MailForward, checkText(QStringLiteral("Chk_Fwd")));
    write(Key::MailNotify, checkText(QStringLiteral("Chk_Notify")));
    write(Key::Pager, checkText(QStringLiteral("Chk_Pager")));
    write(Key::MailSecLev, m_secLev->currentText());
    write(Key::PgSubject, text("Txt_PgSubject"));
    write(Key::PgEmail, text("Txt_PgEmail"));
    write(Key::MailPort, text("Txt_MailPort"));
    write(Key::MailSecurity, SecurityValues[m_mailSecurity->currentIndex()]);
    write(Key::MailUser, text("Txt_MailUser"));
    write(Key::MailAuthPass, text("Txt_MailAuthPass"));
    write(Key::MailFromAddress, text("Txt_MailFromAddress"));
}

bool frm_Setup::saveMessageText() {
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

bool frm_Setup::Cmd_Apply_Click() {
    bool written = false;
    try {
        writeSettings();
        QString conference = m_conf->currentText();
        if (conference.contains(QLatin1Char('-')))
            conference = conference.section(QLatin1Char('-'), 0, 0).trimmed();
        m_settings.WriteSetting(QString(Settings::Setup), QString(Key::SubConf), conference);
        written = true;
    } catch (const AppError& error) {
        ui::messageBox(this, error.description(), MsgBox::Exclamation);
    }
    written = saveMessageText() && written;
    QApplication::restoreOverrideCursor();
    return written;
}

// What could not be stored keeps the dialog open with what was typed.
void frm_Setup::Cmd_Ok_Click() {
    if (!m_recordPage->commitTyping() || !Cmd_Apply_Click())
        return;
    done(QDialog::Accepted);
}

void frm_Setup::discard() {
    m_discarding = true;
    hide();
    m_recordPage->closeDatabase();
    QApplication::restoreOverrideCursor();
    QDialog::done(QDialog::Rejected);
    // With the main window gone nothing else closes it.
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

void frm_Setup::Cmd_Cancel_Click() {
    QApplication::restoreOverrideCursor();
    done(QDialog::Rejected);
}

void frm_Setup::done(int result) {
    if (m_discarding)
        return QDialog::done(result);
    if (!m_accountCreated) {
        ui::messageBox(this, QStringLiteral("You MUST create the Default User on the Notify Tab!!"),
                       MsgBox::OkOnly);
        return;
    }
    saveMessageText();
    hide();
    Q_EMIT closedWithSettings(m_settings.ReadSetting(QString(Settings::Setup),
                                                     QString(Key::NInterval), QStringLiteral("60")),
                              m_settings.ReadSetting(QString(Settings::Setup),
                                                     QString(Key::DataPath), QStringLiteral("x")));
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
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_recordPage->isAncestorOf(focusWidget())) {
        m_recordPage->cmdUpdate_Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The pager warning follows a mouse release on the box only, not the keyboard.
bool frm_Setup::eventFilter(QObject* watched, QEvent* event) {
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

void frm_Setup::createUser() {
    const auto write = [&](QLatin1StringView key, const QString& value) {
        m_settings.WriteSetting(QString(Settings::Setup), QString(key), value);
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
    const QString accountName = m_settings.ReadSetting(
        QString(Settings::Setup), QString(Key::MailTo), QStringLiteral("Quillon Notify"));

    ServerConnection connection(m_library, m_settings, m_errorLog);
    try {
        bool found = false;
        onServer([&] {
            if (connection.connect(serverName)) {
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
            const QString password = m_settings.ReadSetting(
                QString(Settings::Setup), QString(Key::MailPasswd), QStringLiteral("BRAMBLE"));
            const UserRecord record = newAccountRecord(accountName.toUpper(), password.toUpper(),
                                                       m_secLev->currentText());
            std::int16_t added = 0;
            onServer([&] { added = m_library.vbAddNewUser(record); });
            if (added != 0) {
                ui::messageBox(this, QStringLiteral("User added successfully!"), MsgBox::OkOnly);
                write(Key::NoUse, QStringLiteral("1"));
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
    onServer([&] {
        connection.logout();
        connection.release();
    });
}

// The test mail goes out with the mail settings as the fields show them; nothing
// is saved before Ok or Apply, and the password is written nowhere.
void frm_Setup::Cmd_TestMail_Click() {
    const auto text = [&](const char* control) {
        return field(QString::fromLatin1(control))->text();
    };
    const MailSettings shown{text("Txt_Mh"),
                             text("Txt_Ha"),
                             text("Txt_MailPort"),
                             SecurityValues[m_mailSecurity->currentIndex()],
                             text("Txt_MailUser"),
                             text("Txt_MailAuthPass"),
                             text("Txt_MailFromAddress"),
                             text("Txt_AdminEmail")};
    QString answer;
    try {
        SmtpClient client;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const MailOutcome outcome =
            MailSender(client, shown,
                       OutgoingMail{text("Txt_AdminEmail"), text("Txt_From"),
                                    QStringLiteral("Quillon Utils test mail"),
                                    QStringLiteral("This test mail was sent from the setup dialog "
                                                   "of Quillon Utils.\r\n"),
                                    true},
                       {[] { QCoreApplication::processEvents(); }, {}});
        answer = mailOutcomeLine(outcome);
        if (const auto problem =
                recordTestMail(m_settings, text("Txt_AdminEmail"), outcome, shown.authPassword))
            m_errorLog.append(ledgerProblemLine(*problem));
    } catch (const AppError& error) {
        answer = error.description();
    }
    QApplication::restoreOverrideCursor();
    ui::messageBox(this, answer, MsgBox::Information);
}

} // namespace quillon
