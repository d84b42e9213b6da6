#pragma once

#include <QWidget>

#include <array>
#include <memory>

class QComboBox;
class QDataWidgetMapper;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillon {

class SubscriberTable;
class SubscriberTableModel;

// The subscriber record page: one row of Names at a time in bound fields, the
// navigation arrows with the "Record: " caption, and Add, Delete, Find and
// Update. It lives as the database window and as the setup dialog's
// "Database" tab, which differ in captions, limits and layout.
class RecordPage final : public QWidget {
    Q_OBJECT

public:
    enum class Variant { Window, SetupTab };

    explicit RecordPage(Variant variant, QWidget* parent = nullptr);
    ~RecordPage() override;
    Q_DISABLE_COPY_MOVE(RecordPage)

    // datPrimaryRS: opens the named database and stands on the first record.
    // A database that cannot be opened shows its error and leaves the page empty.
    void openDatabase(const QString& databaseName);
    void closeDatabase();

    // Validate: what was typed into the current record is stored before the
    // page moves on or closes. False, after the database's text was shown,
    // when the database refused it; the page then stays where it is.
    bool commitTyping();

    SubscriberTable& table() { return *m_table; }
    QString recordCaption() const;

    // The buttons, by what they do (captions differ between the variants).
    void cmdAdd_Click();
    void cmdDelete_Click();
    void cmdRefresh_Click();
    void cmdUpdate_Click();
    // The arrows: first, previous, next, last; pending typing is stored first.
    void moveFirst();
    void movePrevious();
    void moveNext();
    void moveLast();

    // The controls, by their names.
    QLineEdit* txtFields(int index) const { return m_fields[size_t(index)]; }
    QComboBox* scanCombo() const { return m_scanCombo; }       // Combo2
    QComboBox* forwardCombo() const { return m_forwardCombo; } // Combo1
    QPushButton* button(int index) const { return m_buttons[size_t(index)]; }

private:
    void buildFields();
    QWidget* buildNavigation();
    QWidget* buildButtons();
    void layOutWindow(QWidget* navigation, QWidget* buttons);
    void layOutSetupTab(QWidget* navigation, QWidget* buttons);
    void showRecord();
    void showRefusal(int number, const QString& description);
    void setBusy(bool busy);

    const Variant m_variant;
    std::unique_ptr<SubscriberTable> m_table;
    std::unique_ptr<SubscriberTableModel> m_model;
    QDataWidgetMapper* m_mapper = nullptr;
    // txtFields(0..9): Name, Password, Email, Fwd_Mail (3), Conf1..Conf6 (4..9).
    std::array<QLineEdit*, 10> m_fields{};
    std::array<QLabel*, 10> m_labels{};
    QComboBox* m_scanCombo = nullptr;
    QComboBox* m_forwardCombo = nullptr;
    QLabel* m_scanLabel = nullptr;
    QLabel* m_forwardLabel = nullptr;
    QLabel* m_caption = nullptr;
    std::array<QPushButton*, 4> m_buttons{}; // add, delete, find, update
    bool m_busy = false;
};

} // namespace quillon
