#pragma once

#include "TrayControl.h"

#include "core/MainWindowInterface.h"
#include "engine/Engine.h"
#include "engine/EngineThread.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace quillon {
class ErrorLog;
class frm_Setup;
class frm_data;
class SettingsStore;
class SmtpComponent;
class WildcatLibrary;
} // namespace quillon

namespace quillon::ui {

class Frm_Stats;
class frmAbout;

// What the main window works with; the program makes them once.
struct MainWindowServices {
    SettingsStore& settings;
    const ErrorLog& errorLog;
    WildcatLibrary& library;
    SmtpComponent& smtp; // CISMTP1
    QString appDirectory;
};

struct MainWindowOptions {
    // The modal splash at the start of the load.
    bool showSplash = true;
    // The kind of tray the desktop has; asked of the desktop when not given.
    std::optional<TrayKind> trayKind;
    // Where the engine runs; its own thread but for measuring.
    EngineThread::Placement enginePlacement = EngineThread::Placement::OwnThread;
    // Makes the tray icon control; createTrayControl when not given.
    std::function<QWidget*(QWidget* parent, QString* error)> makeTrayControl;
};

// The program's one permanent window: the status list, the state word, the
// buttons, the engine and the tray icon control.
// Minimised, it lives on as the tray icon.
class Frm_Main final : public QWidget, public MainWindowInterface {
    Q_OBJECT

public:
    using Options = MainWindowOptions;

    explicit Frm_Main(const MainWindowServices& services, Options options = {},
                      QWidget* parent = nullptr);
    ~Frm_Main() override;
    Q_DISABLE_COPY_MOVE(Frm_Main)

    // The load: splash, caption, the window shown with its ready lines, the
    // engine's checks, the binding's database. ServerUnreachable means the
    // program must end.
    Engine::StartUp Form_Load();

    // The engine lives on a thread of its own: read it while it is idle, and
    // change it through engineThread().
    Engine& engine() { return m_engineThread->engine(); }
    EngineThread& engineThread() { return *m_engineThread; }
    // Whether a scan runs, as the engine last said.
    bool isScanning() const { return m_scanning; }
    TrayKind trayKind() const { return m_trayKind; }
    // The tray icon control; null when its library could not be loaded.
    QWidget* trayControl() const { return m_cKestrin1; }
    QMenu& trayMenu() const { return *m_mnuPopFrm; }
    // The windows opened from here, while open.
    Frm_Stats* statsWindow() const;
    frmAbout* aboutWindow() const;
    // The status line of a close that waits for the running scan to end.
    static QString closingText();
    // Whether Form_Unload ran.
    bool isUnloaded() const { return m_unloaded; }

    // Closes without the close box's question: "E&xit Program", the tray's
    // "Exit Program", the desktop ending, a signal. During a scan the close
    // waits for the scan to end at its next point where events run. Open
    // dialogs close without writing; open message boxes count as cancelled.
    void unloadWithoutAsking();

    // A second start knocked: this window (or the setup dialog that stands in
    // for it) shows and comes to the front.
    void bringToFront();

    // The desktop asks to save the session before it ends: its closes come
    // without the question. A cancelled logout switches the question back on.
    void sessionEnding();

    // MainWindowInterface: what the engine reports.
    void addStatus(const QString& line) override;
    void clearStatus() override;
    using MainWindowInterface::setStateWord;
    void setStateWord(const QString& caption, StateColour colour) override;
    void setMailerLine(const QString& text) override;
    void setExitEnabled(bool enabled) override;
    int messageBox(const QString& text, int style, const QString& title) override;
    void setButtonVisible(Button button, bool visible) override;
    void setButtonEnabled(Button button, bool enabled) override;
    void beep() override;

Q_SIGNALS:
    // Form_Unload ran: the program ends.
    void unloaded();

public Q_SLOTS:
    // The tray icon control's events, bound by name.
    void cKestrin1_MouseUp(qint16& Button, qint32& Id);
    void cKestrin1_MouseDblClick(qint16& Button, qint32& Id);

public:
    void Cmd_About_Click();
    void Cmd_Data_Click();
    void Cmd_Setup_Click();
    // The setup dialog closed: the scan interval and the database name it
    // hands back, the scan timer on, this window shown.
    void setupClosed(const QString& interval, const QString& databaseName);
    void Cmd_Stats_Click();
    void Cmd_Exit_Click();
    void MnuPop_Frm_Exit_Click();
    void MnuPop_frm_about_Click();
    void MnuPop_Frm_Show_Click();
    void MnuPop_Frm_Open_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void buildTrayMenu();
    void loadTrayControl();
    QPushButton* button(Button which) const;
    void restoreFromTray();
    // Why minimising cannot hide this window into the tray; empty when it can.
    QString noTrayReason() const;
    void closeOpenDialogs();
    // One close, whoever asks and however often: asked (the close box) or not,
    // it stops the engine at once and unloads once no scan runs.
    void beginUnload(bool ask);
    void Form_Unload();
    void onScanFinished();

    const MainWindowServices m_services;
    const Options m_options;
    TrayKind m_trayKind = TrayKind::None;
    std::unique_ptr<EngineThread> m_engineThread;

    QListWidget* m_status = nullptr;
    QLabel* m_label2 = nullptr;
    QLabel* m_lblEmn = nullptr;
    QLabel* m_label4 = nullptr;
    QPushButton* m_cmdStopn = nullptr;
    QPushButton* m_cmdRunn = nullptr;
    QPushButton* m_cmdScan = nullptr;
    QPushButton* m_cmdSetup = nullptr;
    QPushButton* m_cmdData = nullptr;
    QPushButton* m_cmdStats = nullptr;
    QPushButton* m_cmdAbout = nullptr;
    QPushButton* m_cmdExit = nullptr;
    QMenu* m_mnuPopFrm = nullptr;
    QWidget* m_cKestrin1 = nullptr;
    QPointer<Frm_Stats> m_stats;
    QPointer<frmAbout> m_about;
    QPointer<frm_Setup> m_setup;
    QPointer<frm_data> m_data;

    QPointer<QDialog> m_splash;

    bool m_askOnClose = true;
    bool m_asking = false;  // the exit question is open
    bool m_closing = false; // a close is decided: it ends in Form_Unload
    bool m_scanning = false;
    bool m_unloaded = false;
    bool m_saidNoTray = false;
};

} // namespace quillon::ui
