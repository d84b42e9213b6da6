#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>

class QCheckBox;
class QGridLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace quillon {

namespace Settings {
struct CatalogueEntry;
}

class ErrorLog;
class RecordPage;
class SettingsStore;
class WildcatLibrary;

// "Quillon Utils - Setup": every setting of the program in six tabs, the
// notification text, the subscriber record page and "Create User".
class frm_Setup final : public QDialog {
    Q_OBJECT

public:
    frm_Setup(SettingsStore& settings, const ErrorLog& errorLog, WildcatLibrary& library,
              QWidget* parent = nullptr);
    ~frm_Setup() override;
    Q_DISABLE_COPY_MOVE(frm_Setup)

    // Runs a job that calls the server library on the thread that may call it,
    // and waits for it; the job's exception comes back. Without one, the job
    // runs here (the first setup, before the engine exists).
    using ServerWork = std::function<void(const std::function<void()>& job)>;
    void setServerWork(ServerWork work) { m_serverWork = std::move(work); }

    // Fills the fields from the settings and the server (the form's load).
    // False when the load failed: the error was shown and logged, and the
    // dialog is not to be shown.
    bool Form_Load();

    // Closes without writing anything and without the closedWithSettings
    // signal: the program is ending.
    void discard();

    // Writes what the dialog shows; false, after the error box, when a
    // setting or the notification text could not be written.
    bool Cmd_Apply_Click();
    void Cmd_Ok_Click();
    void Cmd_Cancel_Click();
    void Cmd_Create_Click();
    // Sends one mail to the administrator with the mail fields as shown.
    void Cmd_TestMail_Click();

    bool accountCreated() const { return m_accountCreated; }

    // The controls, by their names.
    QTabWidget* SSTab1() const { return m_tabs; }
    QLineEdit* field(const QString& name) const;
    QCheckBox* check(const QString& name) const;
    QComboBox* Cmb_SecLev() const { return m_secLev; }
    QComboBox* Cmb_Conf() const { return m_conf; }
    QComboBox* Cmb_MailSecurity() const { return m_mailSecurity; }
    QPlainTextEdit* RTB_1() const { return m_message; }
    QLabel* Label5() const { return m_date; }
    QPushButton* button(const QString& name) const;
    RecordPage& recordPage() { return *m_recordPage; }

Q_SIGNALS:
    // The dialog closed: the main window takes the scan interval and the
    // database name, enables its scan timer and shows itself again.
    void closedWithSettings(const QString& interval, const QString& databaseName);

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildGeneralTab();
    QWidget* buildNotifyTab();
    QWidget* buildPagerTab();
    QWidget* buildMailTab();
    QWidget* buildMessageTab();
    QLineEdit* addField(const QString& name, const QString& caption, QWidget* page,
                        QGridLayout* grid, int row);
    QCheckBox* addCheck(const QString& name, const QString& caption, QWidget* page);
    void loadSettings();
    void loadBinding(const char* control, QLatin1StringView key);
    void loadServerLists();
    void onServer(const std::function<void()>& job);
    // What a bound control shows, in the form its setting stores it.
    QString shownValue(const QString& control) const;
    void showValue(const QString& control, const Settings::CatalogueEntry& entry,
                   const QString& value);
    QWidget* controlOf(const QString& control) const;
    QList<std::pair<QLatin1StringView, QString>> changedSettings(QStringList& refusals) const;
    bool writeSettings();
    void writeAccountField(QLatin1StringView key, const QString& value);
    QString shownServerName() const;
    // Whether the server the General tab names knows the notify account.
    bool notifyAccountExists();
    void loadMessageText();
    bool saveMessageText();
    void loadFailed(int number, const QString& description);
    void createUser();

    SettingsStore& m_settings;
    const ErrorLog& m_errorLog;
    WildcatLibrary& m_library;
    ServerWork m_serverWork;
    bool m_accountCreated = false;
    bool m_pagerMouseRelease = false;
    bool m_discarding = false;
    // Numerics was not set when the dialog loaded.
    bool m_firstSetup = true;
    // What each setting's control showed when it was loaded or last saved.
    QHash<QString, QString> m_loaded;
    // Keys never written whose control offers a value other than the default.
    QSet<QString> m_offeredOnly;

    QTabWidget* m_tabs = nullptr;
    QLabel* m_date = nullptr;
    QComboBox* m_secLev = nullptr;
    QComboBox* m_conf = nullptr;
    QComboBox* m_mailSecurity = nullptr;
    QPlainTextEdit* m_message = nullptr;
    RecordPage* m_recordPage = nullptr;
};

} // namespace quillon
