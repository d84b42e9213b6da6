#include "Frm_Main.h"

#include "DeliveriesPage.h"
#include "Frm_Stats.h"
#include "GradientTitle.h"
#include "MessageBoxes.h"
#include "ProgramIcon.h"
#include "TextRoom.h"
#include "frmAbout.h"
#include "frmSplash.h"
#include "setup/frm_Setup.h"
#include "setup/frm_data.h"

#include "core/ErrorLog.h"
#include "core/StatusEcho.h"
#include "core/StatusTexts.h"
#include "core/Version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <utility>

namespace quillon::ui {
namespace {

// The window's area below the title band, 6624 by 3744 twips: the form's 3732
// would cut the last pixel row off the labels at its foot (3480 + 255 twips).
constexpr int AreaWidth = 6624 / 15;
constexpr int AreaHeight = 3744 / 15;

QRect twips(int left, int top, int width, int height) {
    return {left / 15, GradientTitle::Height + top / 15, width / 15, height / 15};
}

QString colourName(StateColour colour) {
    const Rgb rgb = rgbOf(colour);
    return QColor(rgb.red, rgb.green, rgb.blue).name();
}

QFont statusFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.4);
    return font;
}

// The smallest caption font before a button is widened instead.
constexpr qreal SmallestCaptionPoints = 7.0;

// A caption that does not fit at the button's place gets a smaller font, and
// when even that is not enough the button grows to the left, to its text.
void fitCaption(QPushButton& button) {
    QFont font = button.font();
    while (paddedCaptionWidth(button) > captionRoom(button) &&
           font.pointSizeF() - 0.5 >= SmallestCaptionPoints) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        button.setFont(font);
    }
    if (const int missing = paddedCaptionWidth(button) - captionRoom(button); missing > 0)
        button.setGeometry(button.geometry().adjusted(-missing, 0, 0, 0));
}

QLabel* borderedLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

} // namespace

Frm_Main::Frm_Main(const MainWindowServices& services, Options options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_services(services), m_options(options) {
    setObjectName(QStringLiteral("Frm_Main"));
    setWindowIcon(programIcon());
    setWindowTitle(ProgramTitle);
    setFixedSize(AreaWidth, GradientTitle::Height + AreaHeight);

    m_engineThread = std::make_unique<EngineThread>(
        EngineServices{services.settings, services.errorLog, services.library, services.smtp,
                       services.appDirectory},
        nullptr, options.enginePlacement);
    connect(&engine(), &Engine::scanStarted, this, [this] { m_scanning = true; });
    connect(&engine(), &Engine::scanFinished, this, &Frm_Main::onScanFinished);

    buildControls();
    connectFront(engine().events(), *this, this);
    buildTrayMenu();
    m_trayKind = options.trayKind ? *options.trayKind : detectTrayKind();
    loadTrayControl();
    connect(qApp, &QGuiApplication::commitDataRequest, this, &Frm_Main::sessionEnding);
}

Frm_Main::~Frm_Main() {
    // The setup dialog has no parent (it stands in for this window while
    // open), so it goes with it here.
    delete m_setup;
    m_engineThread->stop();
}

Frm_Stats* Frm_Main::statsWindow() const {
    return m_stats;
}

frmAbout* Frm_Main::aboutWindow() const {
    return m_about;
}

void Frm_Main::buildControls() {
    auto* band = new GradientTitle(this);
    band->setGeometry(0, 0, AreaWidth, GradientTitle::Height);

    m_status = new QListWidget(this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setGeometry(twips(0, 0, 5415, 2352));
    m_status->setStyleSheet(QStringLiteral("QListWidget { color: #00ffff; background: black; }"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    m_status->setSelectionMode(QAbstractItemView::SingleSelection);

    m_label2 = borderedLabel(QString(), this, "Label2");
    m_label2->setGeometry(twips(0, 2400, 5415, 975));
    m_label2->setStyleSheet(QStringLiteral("QLabel { color: #800000; }"));
    m_label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label2->setWordWrap(true);
    // Heard by its text, which changes; what it is goes in the description.
    m_label2->setAccessibleDescription(QStringLiteral("Mailer"));

    const auto makeButton = [this](const char* name, const QString& text, QRect place) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(place);
        // Enter presses the button that has the focus, as on the desktop it
        // came from.
        button->setAutoDefault(true);
        return button;
    };
    m_cmdStopn =
        makeButton("Cmd_Stopn", QStringLiteral("Stop Notify"), twips(5520, 120, 1095, 375));
    m_cmdRunn =
        makeButton("Cmd_Runn", QStringLiteral("Start &Notify"), twips(5520, 120, 1095, 375));
    m_cmdRunn->hide();
    m_cmdScan = makeButton("Cmd_Scan", QStringLiteral("&Force Scan"), twips(5520, 600, 1095, 375));
    m_cmdSetup = makeButton("Cmd_Setup", QStringLiteral("&Setup"), twips(5520, 1080, 1095, 375));
    m_cmdData = makeButton("Cmd_Data", QStringLiteral("&Database"), twips(5520, 1560, 1092, 372));
    m_cmdData->setEnabled(false);
    m_cmdStats =
        makeButton("Cmd_Stats", QStringLiteral("S&tatistics"), twips(5520, 2040, 1095, 375));
    m_cmdAbout = makeButton("Cmd_About", QStringLiteral("&About"), twips(5520, 2520, 1092, 372));
    m_cmdExit =
        makeButton("Cmd_Exit", QStringLiteral("E&xit Program"), twips(5520, 3000, 1095, 375));
    for (QPushButton* button : {m_cmdStopn, m_cmdRunn, m_cmdScan, m_cmdSetup, m_cmdData, m_cmdStats,
                                m_cmdAbout, m_cmdExit})
        fitCaption(*button);

    auto* label1 = borderedLabel(QStringLiteral("Program Status"), this, "Label1");
    label1->setGeometry(twips(0, 3480, 2175, 255));
    m_lblEmn = borderedLabel(QStringLiteral("Idle"), this, "Lbl_Emn");
    m_lblEmn->setGeometry(twips(2160, 3480, 1695, 255));
    auto* label3 = borderedLabel(QStringLiteral("Scan Interval"), this, "Label3");
    label3->setGeometry(twips(3840, 3480, 1455, 255));
    m_label4 = borderedLabel(QString(), this, "Label4");
    m_label4->setGeometry(twips(5280, 3480, 1335, 255));
    for (QLabel* label : {label1, m_lblEmn, label3, m_label4}) {
        label->setAlignment(Qt::AlignCenter);
        label->setFont(statusFont());
    }
    setStateWord(QStringLiteral("Idle"), StateColour::Green);
    // Green on the desktop's window-text colour. A style sheet, as for the
    // state word beside it: the style that draws those ignores palettes.
    m_label4->setStyleSheet(QStringLiteral("QLabel { color: #00ff00; background: %1; }")
                                .arg(palette().color(QPalette::WindowText).name()));
    // Each value is heard by its own text (no fixed name hides it, and a new
    // text is announced); the caption beside it is its label.
    label1->setBuddy(m_lblEmn);
    label3->setBuddy(m_label4);

    setTabOrder(m_cmdStopn, m_cmdRunn);
    setTabOrder(m_cmdRunn, m_cmdScan);
    setTabOrder(m_cmdScan, m_cmdSetup);
    setTabOrder(m_cmdSetup, m_cmdData);
    setTabOrder(m_cmdData, m_cmdStats);
    setTabOrder(m_cmdStats, m_cmdAbout);
    setTabOrder(m_cmdAbout, m_cmdExit);
    setTabOrder(m_cmdExit, m_status);

    // Requests, taken by the engine when it is idle or at a scan's next point
    // where events run.
    connect(m_cmdStopn, &QPushButton::clicked, this,
            [this] { m_engineThread->post([](Engine& engine) { engine.Cmd_Stopn_Click(); }); });
    connect(m_cmdRunn, &QPushButton::clicked, this,
            [this] { m_engineThread->post([](Engine& engine) { engine.Cmd_Runn_Click(); }); });
    connect(m_cmdScan, &QPushButton::clicked, this,
            [this] { m_engineThread->post([](Engine& engine) { engine.Cmd_Scan_Click(); }); });
    connect(m_cmdSetup, &QPushButton::clicked, this, &Frm_Main::Cmd_Setup_Click);
    connect(m_cmdData, &QPushButton::clicked, this, &Frm_Main::Cmd_Data_Click);
    connect(m_cmdStats, &QPushButton::clicked, this, &Frm_Main::Cmd_Stats_Click);
    connect(m_cmdAbout, &QPushButton::clicked, this, &Frm_Main::Cmd_About_Click);
    connect(m_cmdExit, &QPushButton::clicked, this, &Frm_Main::Cmd_Exit_Click);
}

void Frm_Main::buildTrayMenu() {
    m_mnuPopFrm = new QMenu(this);
    m_mnuPopFrm->setObjectName(QStringLiteral("MnuPop_frm"));
    const auto item = [this](const char* name, const QString& caption,
                             void (Frm_Main::*handler)()) {
        QAction* action = m_mnuPopFrm->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        if (handler)
            connect(action, &QAction::triggered, this, handler);
        return action;
    };
    item("MnuPop_Frm_Exit", QStringLiteral("Exit Program"), &Frm_Main::MnuPop_Frm_Exit_Click);
    item("MnuPop_frm_about", QStringLiteral("About"), &Frm_Main::MnuPop_frm_about_Click);
    item("MnuPop_Frm_Show", QStringLiteral("Show Stats"), &Frm_Main::MnuPop_Frm_Show_Click);
    item("Mnu_Pop_Unload", QStringLiteral("Cancel"), nullptr);
    m_mnuPopFrm->setDefaultAction(
        item("MnuPop_Frm_Open", QStringLiteral("Open Program"), &Frm_Main::MnuPop_Frm_Open_Click));
}

void Frm_Main::loadTrayControl() {
    QString error;
    m_cKestrin1 = m_options.makeTrayControl ? m_options.makeTrayControl(this, &error)
                                            : createTrayControl(this, &error);
    if (!m_cKestrin1) {
        m_services.errorLog.append(QStringLiteral("- The tray icon control could not be loaded: ") +
                                   error);
        return;
    }
    m_cKestrin1->setObjectName(QStringLiteral("cKestrin1"));
    // Present but not seen: it only puts the icon into the tray.
    m_cKestrin1->hide();
    connect(m_cKestrin1, SIGNAL(MouseUp(qint16&, qint32&)), this,
            SLOT(cKestrin1_MouseUp(qint16&, qint32&)));
    connect(m_cKestrin1, SIGNAL(MouseDblClick(qint16&, qint32&)), this,
            SLOT(cKestrin1_MouseDblClick(qint16&, qint32&)));
}

Engine::StartUp Frm_Main::Form_Load() {
    if (m_options.showSplash) {
        frmSplash splash(this);
        m_splash = &splash;
        splash.exec();
    }
    // Closed during the splash: the engine is not asked anything.
    if (m_closing)
        return Engine::StartUp::Stopped;
    m_cmdSetup->setEnabled(false);
    setWindowTitle(Version::mainWindowCaption());

    // Centred on the screen the first time it shows.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect place(QPoint(), frameSize());
        place.moveCenter(screen->availableGeometry().center());
        move(place.topLeft());
    }
    show();
    addStatus(StatusText::ready());
    setMailerLine(StatusText::mailerReady());
    if (m_cKestrin1)
        applyTrayDesign(*m_cKestrin1, programIcon(), QStringLiteral("Quillon Notify"));

    struct Loaded {
        Engine::StartUp result;
        QString problem;
        QString interval;
    };
    const Loaded loaded = m_engineThread->call([](Engine& engine) {
        const Engine::StartUp result = engine.startUp();
        return Loaded{result, engine.startUpProblem(), engine.scanIntervalText()};
    });
    // Closed while the engine checked the server: nothing more to load.
    if (m_closing)
        return loaded.result;
    if (loaded.result == Engine::StartUp::ServerUnreachable) {
        // Say why the program ends rather than vanish.
        ui::messageBox(this,
                       QStringLiteral("Quillon Utils must end: it ") + loaded.problem +
                           QStringLiteral(".\r\nCheck the server name in Setup (or notify --set "
                                          "Setup/WChostname) and that the server runs."),
                       MsgBox::Exclamation);
        return loaded.result;
    }
    m_label4->setText(loaded.interval);
    m_engineThread->call([](Engine& engine) { engine.Data1_Open(); });
    return loaded.result;
}

void Frm_Main::addStatus(const QString& line) {
    // The list follows the newest line, as a terminal does, unless the
    // operator has scrolled up to read an older one.
    const QScrollBar* bar = m_status->verticalScrollBar();
    const bool followingNewest = bar->value() == bar->maximum();
    m_status->addItem(line);
    if (followingNewest)
        m_status->scrollToBottom();
    // The desktop's journal (or the demo's log) gets the lines too.
    echoStatusLine(stdout, line);
}

void Frm_Main::clearStatus() {
    m_status->clear();
}

void Frm_Main::setStateWord(const QString& caption, StateColour colour) {
    m_lblEmn->setText(caption);
    if (colour != StateColour::Unchanged) {
        m_lblEmn->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: black; }").arg(colourName(colour)));
    }
}

void Frm_Main::setMailerLine(const QString& text) {
    m_label2->setText(text);
}

void Frm_Main::setExitEnabled(bool enabled) {
    m_cmdExit->setEnabled(enabled);
}

int Frm_Main::messageBox(const QString& text, int style, const QString& title) {
    return ui::messageBox(this, text, style, title.isEmpty() ? ProgramTitle : title);
}

QPushButton* Frm_Main::button(Button which) const {
    switch (which) {
    case Button::StartNotify:
        return m_cmdRunn;
    case Button::StopNotify:
        return m_cmdStopn;
    case Button::ForceScan:
        return m_cmdScan;
    case Button::Setup:
        return m_cmdSetup;
    case Button::Database:
        return m_cmdData;
    case Button::Exit:
        return m_cmdExit;
    }
    return nullptr;
}

void Frm_Main::setButtonVisible(Button which, bool visible) {
    if (QPushButton* target = button(which))
        target->setVisible(visible);
}

void Frm_Main::setButtonEnabled(Button which, bool enabled) {
    if (QPushButton* target = button(which))
        target->setEnabled(enabled);
}

void Frm_Main::beep() {
    QApplication::beep();
}

void Frm_Main::Cmd_About_Click() {
    if (!m_about) {
        m_about = new frmAbout(this);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void Frm_Main::Cmd_Data_Click() {
    if (!m_data) {
        m_data = new frm_data(m_services.settings, this);
        m_data->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_data->show();
    m_data->raise();
    m_data->activateWindow();
}

void Frm_Main::Cmd_Setup_Click() {
    if (m_setup || m_closing)
        return;
    // No scan starts while the settings change; the dialog brings this window
    // back and starts the scan timer again when it closes.
    const std::optional<bool> timerWasOn = m_engineThread->call([](Engine& engine) {
        if (!engine.isNotifyStopped())
            return std::optional<bool>();
        const bool wasOn = engine.isScanTimerEnabled();
        engine.setScanTimerEnabled(false);
        return std::optional<bool>(wasOn);
    });
    if (!timerWasOn || m_setup || m_closing)
        return;
    m_setup = new frm_Setup(m_services.settings, m_services.errorLog, m_services.library);
    m_setup->setServerWork([this](const std::function<void()>& job) {
        // Once the engine has stopped, the job runs here, where the library is again.
        m_engineThread->callBetweenScans(job);
    });
    m_setup->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_setup, &frm_Setup::closedWithSettings, this, &Frm_Main::setupClosed);
    if (!m_setup->Form_Load()) {
        // The load failed and said so: this window stays as it was.
        delete m_setup;
        if (!m_closing)
            m_engineThread->call(
                [on = *timerWasOn](Engine& engine) { engine.setScanTimerEnabled(on); });
        return;
    }
    m_setup->show();
    hide();
}

void Frm_Main::setupClosed(const QString& interval, const QString& databaseName) {
    // A closing window never comes back.
    if (m_closing)
        return;
    // Read by the engine at its next tick and its next scan.
    m_engineThread->post([interval, databaseName](Engine& engine) {
        engine.takeSetupValues(interval, databaseName);
    });
    m_label4->setText(interval);
    show();
    raise();
}

void Frm_Main::Cmd_Stats_Click() {
    if (!m_stats) {
        m_stats = new Frm_Stats(m_services.settings, this);
        m_stats->setAttribute(Qt::WA_DeleteOnClose);
        // A stopped engine records nothing more.
        if (m_engineThread->isRunning())
            connect(&engine().events(), &EngineReporter::deliveryRecorded,
                    m_stats->deliveriesPage(), &DeliveriesPage::refresh);
    }
    m_stats->show();
    m_stats->raise();
    m_stats->activateWindow();
}

void Frm_Main::Cmd_Exit_Click() {
    m_engineThread->post([](Engine& engine) { engine.releaseServerContext(); });
    unloadWithoutAsking();
}

void Frm_Main::MnuPop_Frm_Exit_Click() {
    unloadWithoutAsking();
}

void Frm_Main::MnuPop_frm_about_Click() {
    Cmd_About_Click();
}

void Frm_Main::MnuPop_Frm_Show_Click() {
    Cmd_Stats_Click();
}

void Frm_Main::MnuPop_Frm_Open_Click() {
    restoreFromTray();
}

void Frm_Main::cKestrin1_MouseUp(qint16& Button, qint32&) {
    if (Button == 2) {
        m_mnuPopFrm->popup(QCursor::pos());
        return;
    }
    // A status-notifier tray reports no double click: its activation click
    // is the way back.
    if (Button == 1 && m_trayKind == TrayKind::StatusNotifier)
        restoreFromTray();
}

void Frm_Main::cKestrin1_MouseDblClick(qint16&, qint32&) {
    restoreFromTray();
}

void Frm_Main::bringToFront() {
    if (m_closing)
        return;
    if (m_setup) {
        m_setup->show();
        m_setup->raise();
        m_setup->activateWindow();
        return;
    }
    restoreFromTray();
}

void Frm_Main::sessionEnding() {
    m_askOnClose = false;
    // The desktop closes the windows within its request; when it does not,
    // the logout was cancelled.
    QTimer::singleShot(0, this, [this] { m_askOnClose = true; });
}

void Frm_Main::restoreFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void Frm_Main::unloadWithoutAsking() {
    beginUnload(false);
}

void Frm_Main::closeEvent(QCloseEvent* event) {
    // The window goes through Form_Unload only; until then Qt's close is refused.
    if (!m_unloaded)
        beginUnload(std::exchange(m_askOnClose, true));
    event->setAccepted(m_unloaded);
}

void Frm_Main::beginUnload(bool ask) {
    // A close asked twice is one close.
    if (m_closing)
        return;
    if (ask) {
        if (m_asking)
            return;
        m_asking = true;
        const int answer = messageBox(QStringLiteral("Are you sure you want to Exit?"),
                                      MsgBox::YesNo, ProgramTitle);
        m_asking = false;
        // Another close decided meanwhile (a signal, the tray's Exit) goes on alone.
        if (m_closing || answer != MsgBox::Yes)
            return;
    }
    m_closing = true;
    // The engine sees it at once: a box it waits on is answered as if
    // cancelled, a running scan ends at its next point where events run.
    m_engineThread->requestStop();
    // Nobody may be there to answer a box: each open one counts as cancelled.
    closeMessageBoxes();
    if (m_splash)
        m_splash->reject();
    if (m_scanning) {
        // The engine lets go of the server and the database first; the
        // unload follows the scan's end.
        addStatus(closingText());
        return;
    }
    Form_Unload();
}

QString Frm_Main::closingText() {
    return QStringLiteral("Closing: the scan ends at its next step...");
}

void Frm_Main::onScanFinished() {
    m_scanning = false;
    if (!m_closing || m_unloaded)
        return;
    // After the scan's own calls have returned.
    QTimer::singleShot(0, this, [this] {
        if (!m_unloaded)
            Form_Unload();
    });
}

void Frm_Main::Form_Unload() {
    m_unloaded = true;
    m_closing = true;
    closeMessageBoxes();
    closeOpenDialogs();
    // The server context released and the database closed, on the engine's
    // thread, before the window goes.
    m_engineThread->stop();
    if (m_cKestrin1)
        m_cKestrin1->setProperty("InTray", false);
    hide();
    Q_EMIT unloaded();
}

void Frm_Main::closeOpenDialogs() {
    // Each is only closed: one may be inside its own handler, under a box
    // that has just been told to close, and must outlive it. They go with this
    // window.
    if (m_setup) {
        disconnect(m_setup, nullptr, this, nullptr);
        m_setup->setAttribute(Qt::WA_DeleteOnClose, false);
        m_setup->discard();
    }
    if (m_data) {
        m_data->setAttribute(Qt::WA_DeleteOnClose, false);
        m_data->discard();
    }
    for (QWidget* window : {static_cast<QWidget*>(m_stats), static_cast<QWidget*>(m_about)}) {
        if (window) {
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->close();
        }
    }
}

void Frm_Main::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (!(windowState() & Qt::WindowMinimized))
        return;
    if (const QString reason = noTrayReason(); !reason.isEmpty()) {
        // Hidden, it could not come back: it stays minimised in the taskbar.
        if (!std::exchange(m_saidNoTray, true))
            addStatus(reason);
        return;
    }
    // Hidden once the minimise has finished, so the window system sees it go.
    QTimer::singleShot(0, this, [this] {
        if (windowState() & Qt::WindowMinimized)
            hide();
    });
}

QString Frm_Main::noTrayReason() const {
    if (m_trayKind == TrayKind::None)
        return QStringLiteral("No notification area: the window stays in the taskbar.");
    if (!m_cKestrin1)
        return QStringLiteral(
            "The tray icon control could not be loaded: the window stays in the taskbar.");
    return QString();
}

void Frm_Main::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter elsewhere than on a button presses the window's default button.
    if (enter && m_cmdStopn->isVisible() && m_cmdStopn->isEnabled()) {
        m_cmdStopn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quillon::ui
