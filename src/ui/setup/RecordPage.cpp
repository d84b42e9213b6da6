/*
 * Shows and edits one subscriber record at a time. A QDataWidgetMapper ties the edit fields and
 * combo boxes to the current row of m_model, which works on m_table; when the table moves, its
 * Reposition signal leads to showRecord, which refills the fields and the caption. Typing stays in
 * the widgets until commitTyping submits it, so the buttons and arrows, Delete excepted, call that
 * first and stop when it returns false. A refused value arrives through the model's Error signal,
 * and showRefusal puts the stored record back. All these paths share one wait cursor, counted by
 * setBusy.
 */
#include "RecordPage.h"

#include "ui/MessageBoxes.h"

#include "core/AppError.h"
#include "core/MainWindowInterface.h"
#include "store/SubscriberRecord.h"
#include "store/SubscriberTable.h"
#include "store/SubscriberTableModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDataWidgetMapper>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {
namespace {

constexpr int FwdMailField = 3; // txtFields(3)

// Gives the SubscriberField ordinal that the mapper binds to a field position. From position 4 on
// it is computed, so Conf1 to Conf6 must stay consecutive in the enum: position 7 gives Conf1 + 7
// - 4, the third value after Conf1.
int ordinalOfField(int index) {
    switch (index) {
    case 0:
        return int(SubscriberField::Name);
    case 1:
        return int(SubscriberField::Password);
    case 2:
        return int(SubscriberField::Email);
    case FwdMailField:
        return int(SubscriberField::Fwd_Mail);
    default:
        return int(SubscriberField::Conf1) + index - 4;
    }
}

// Being editable, the box can also show empty text, which a NULL field needs because neither "No"
// nor "Yes" stands for it.
QComboBox* yesNoCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true); // free text allowed, as the field is text
    combo->addItems({QStringLiteral("No"), QStringLiteral("Yes")});
    return combo;
}

// A NULL field (edited outside the program) shows as an empty box, and an
// empty box goes back as NULL: no field of Names takes the zero-length text.
class EmptyAsNullDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The mapper calls this for its mapped widgets when it submits. An emptied box hands the model
    // an invalid QVariant, while "12" goes in as the text "12". An editor that is neither a line
    // edit nor a combo box falls back to the standard handling.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        QString text;
        if (const auto* line = qobject_cast<QLineEdit*>(editor))
            text = line->text();
        else if (const auto* combo = qobject_cast<QComboBox*>(editor))
            text = combo->currentText();
        else
            return QStyledItemDelegate::setModelData(editor, model, index);
        model->setData(index, text.isEmpty() ? QVariant() : QVariant(text), Qt::EditRole);
    }
};

// Runs a record action whose errors the page ignores.
template <typename Action> void ignoringErrors(Action action) {
    // Only AppError is swallowed; other exceptions pass through. Whatever the action still had to
    // do after the throwing call is skipped, so callers look at the table's state afterwards
    // instead of expecting success.
    try {
        action();
    } catch (const AppError&) {
    }
}

} // namespace

// Prepares the page without opening a database; the record source set here is what Refresh uses
// later in openDatabase. m_model is built on *m_table, so the table must be created before the
// model and destroyed after it, which the order of the members in the class ensures.
RecordPage::RecordPage(Variant variant, QWidget* parent)
    : QWidget(parent), m_variant(variant), m_table(std::make_unique<SubscriberTable>()),
      m_model(std::make_unique<SubscriberTableModel>(*m_table)) {
    m_table->setRecordSource(variant == Variant::Window ? QStringLiteral("select * from [Names]")
                                                        : QStringLiteral("Names"));
    m_mapper = new QDataWidgetMapper(this);
    m_mapper->setModel(m_model.get());
    // With the manual policy nothing is written when the focus leaves a field. The whole record
    // goes in together when commitTyping calls submit.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    m_mapper->setItemDelegate(new EmptyAsNullDelegate(m_mapper));
    buildFields();
    QWidget* navigation = buildNavigation();
    QWidget* buttons = buildButtons();
    if (variant == Variant::Window)
        layOutWindow(navigation, buttons);
    else
        layOutSetupTab(navigation, buttons);

    connect(m_table.get(), &SubscriberTable::Reposition, this, &RecordPage::showRecord);
    // Validate turns the wait cursor on. It goes off again in showRecord or showRefusal, or
    // through the setBusy(false) that ends the click and move handlers when no Reposition follows.
    connect(m_table.get(), &SubscriberTable::Validate, this, [this] { setBusy(true); });
    connect(m_model.get(), &SubscriberTableModel::Error, this, &RecordPage::showRefusal);
}

// The override cursor belongs to the whole application, so a page destroyed while busy would leave
// it behind. The mapper is a child object and is deleted only after the unique_ptr members, so it
// has to let go of the model while the model still exists.
RecordPage::~RecordPage() {
    setBusy(false);
    m_mapper->setModel(nullptr);
}

void RecordPage::buildFields() {
    const bool window = m_variant == Variant::Window;
    const QStringList captions =
        window ? QStringList{QStringLiteral("Name:"), QStringLiteral("Password:"),
                             QStringLiteral("Notify Email Address"),
                             QStringLiteral("Forward Email Address")}
               : QStringList{QStringLiteral("Subscribers Name"), QStringLiteral("Password"),
                             QStringLiteral("Notify Email Address"),
                             QStringLiteral("Forward Email Address")};
    for (int index = 0; index < 10; ++index) {
        auto* field = new QLineEdit(this);
        // Positions 4 to 9 are captioned "1" to "6". A bare digit says little to a screen reader,
        // so the accessible name of position 4 becomes "Conference 1".
        const QString caption = index < 4 ? captions[index] : QString::number(index - 3);
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        field->setAccessibleName(index < 4 ? caption : QStringLiteral("Conference ") + caption);
        m_fields[size_t(index)] = field;
        m_labels[size_t(index)] = label;
        m_mapper->addMapping(field, ordinalOfField(index));
    }
    // The name starts out locked, so browsing cannot rename a subscriber; cmdAdd_Click unlocks it
    // for typing a new one.
    m_fields[0]->setReadOnly(true);
    m_fields[1]->setEchoMode(QLineEdit::Password);
    // Lengths are limited in the window variant only, where the forward address has no limit set.
    // The setup tab locks the conference fields instead. Read-only stops typing, but the fields
    // stay mapped and are submitted with the rest of the record.
    if (window) {
        m_fields[0]->setMaxLength(50);
        m_fields[1]->setMaxLength(16);
        m_fields[2]->setMaxLength(100);
        for (int index = 4; index < 10; ++index)
            m_fields[size_t(index)]->setMaxLength(8);
    } else {
        for (int index = 4; index < 10; ++index)
            m_fields[size_t(index)]->setReadOnly(true);
    }

    m_scanCombo = yesNoCombo(this);
    m_forwardCombo = yesNoCombo(this);
    m_scanLabel = new QLabel(window ? QStringLiteral("Scan For Conf Activity")
                                    : QStringLiteral("Scan for Conf Activity"),
                             this);
    m_forwardLabel = new QLabel(QStringLiteral("Forward Email"), this);
    m_scanLabel->setBuddy(m_scanCombo);
    m_forwardLabel->setBuddy(m_forwardCombo);
    m_scanCombo->setAccessibleName(m_scanLabel->text());
    m_forwardCombo->setAccessibleName(m_forwardLabel->text());
    m_mapper->addMapping(m_scanCombo, int(SubscriberField::Scan_For_Newmail));
    m_mapper->addMapping(m_forwardCombo, int(SubscriberField::Forward));
}

QWidget* RecordPage::buildNavigation() {
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto arrow = [&](const QString& text, const QString& name, void (RecordPage::*move)()) {
        auto* button = new QToolButton(bar);
        button->setText(text);
        button->setAccessibleName(name);
        button->setToolTip(name);
        connect(button, &QToolButton::clicked, this, move);
        layout->addWidget(button);
    };
    arrow(QStringLiteral("|<"), QStringLiteral("First record"), &RecordPage::moveFirst);
    arrow(QStringLiteral("<"), QStringLiteral("Previous record"), &RecordPage::movePrevious);
    m_caption = new QLabel(QStringLiteral(" "), bar);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFrameShape(QFrame::Panel);
    m_caption->setFrameShadow(QFrame::Sunken);
    // The caption alone gets a stretch factor, so it takes the spare width and the arrows stay at
    // the two ends.
    layout->addWidget(m_caption, 1);
    arrow(QStringLiteral(">"), QStringLiteral("Next record"), &RecordPage::moveNext);
    arrow(QStringLiteral(">|"), QStringLiteral("Last record"), &RecordPage::moveLast);
    return bar;
}

// The box is returned without a layout, because the window puts the buttons in a row and the setup
// tab in a column. Captions, actions and m_buttons share one order and must be changed together;
// the third button, Find, runs cmdRefresh_Click.
QWidget* RecordPage::buildButtons() {
    auto* box = new QWidget(this);
    const bool window = m_variant == Variant::Window;
    const QStringList captions =
        window ? QStringList{QStringLiteral("&Add"), QStringLiteral("&Delete"),
                             QStringLiteral("&Find"), QStringLiteral("&Update")}
               : QStringList{QStringLiteral("Add New"), QStringLiteral("Delete Rec."),
                             QStringLiteral("Find User"), QStringLiteral("Update Info.")};
    const std::array<void (RecordPage::*)(), 4> actions{
        &RecordPage::cmdAdd_Click, &RecordPage::cmdDelete_Click, &RecordPage::cmdRefresh_Click,
        &RecordPage::cmdUpdate_Click};
    for (int index = 0; index < 4; ++index) {
        auto* button = new QPushButton(captions[index], box);
        // An auto-default button would become the dialog's default while it has the focus and so
        // take the Enter key.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, actions[size_t(index)]);
        m_buttons[size_t(index)] = button;
    }
    return box;
}

// A label and its field share a grid row, so the row counter advances only with the second widget
// of a pair.
void RecordPage::layOutWindow(QWidget* navigation, QWidget* buttons) {
    auto* grid = new QGridLayout;
    int row = 0;
    for (int index : {0, 1, 2}) {
        grid->addWidget(m_labels[size_t(index)], row, 0);
        grid->addWidget(m_fields[size_t(index)], row++, 1, 1, 3);
    }
    grid->addWidget(m_scanLabel, row, 0);
    grid->addWidget(m_scanCombo, row++, 1);
    grid->addWidget(m_forwardLabel, row, 0);
    grid->addWidget(m_forwardCombo, row++, 1);
    grid->addWidget(m_labels[FwdMailField], row, 0);
    grid->addWidget(m_fields[FwdMailField], row++, 1, 1, 3);

    auto* conferences = new QGroupBox(QStringLiteral("Conferences"), this);
    auto* confGrid = new QGridLayout(conferences);
    // Conferences fill two rows of three label and field pairs. Index 8 is the fifth: (8 - 4) / 3
    // gives row 1, and ((8 - 4) % 3) * 2 gives column 2 for the label and 3 for the field.
    for (int index = 4; index < 10; ++index) {
        confGrid->addWidget(m_labels[size_t(index)], (index - 4) / 3, ((index - 4) % 3) * 2);
        confGrid->addWidget(m_fields[size_t(index)], (index - 4) / 3, ((index - 4) % 3) * 2 + 1);
    }
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* button : m_buttons)
        buttonRow->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(conferences);
    layout->addWidget(buttons);
    layout->addWidget(navigation);
}

void RecordPage::layOutSetupTab(QWidget* navigation, QWidget* buttons) {
    auto* grid = new QGridLayout;
    int row = 0;
    const auto addRow = [&](QLabel* label, QWidget* field) {
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row++, 1);
    };
    addRow(m_labels[0], m_fields[0]);
    addRow(m_labels[1], m_fields[1]);
    addRow(m_labels[2], m_fields[2]);
    addRow(m_forwardLabel, m_forwardCombo);
    addRow(m_labels[FwdMailField], m_fields[FwdMailField]);
    addRow(m_scanLabel, m_scanCombo);

    auto* conferences = new QGroupBox(QStringLiteral("Conference Numbers"), this);
    auto* confRow = new QHBoxLayout(conferences);
    for (int index = 4; index < 10; ++index) {
        confRow->addWidget(m_labels[size_t(index)]);
        confRow->addWidget(m_fields[size_t(index)]);
    }

    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* button : m_buttons)
        buttonColumn->addWidget(button);
    // The stretch takes the spare height, so the buttons stay together at the top.
    buttonColumn->addStretch();

    auto* note = new QGroupBox(this);
    auto* noteLayout = new QVBoxLayout(note);
    auto* heading = new QLabel(QStringLiteral("NOTE!"), note);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setStyleSheet(QStringLiteral("color: red;"));
    noteLayout->addWidget(heading);
    for (const char* line : {"You MUST press the \"ADD NEW\" button",
                             "to add a new record! If not, an error WILL", "Occur!"})
        noteLayout->addWidget(new QLabel(QString::fromLatin1(line), note));

    auto* side = new QVBoxLayout;
    side->addWidget(buttons);
    side->addWidget(note);
    auto* top = new QHBoxLayout;
    top->addLayout(grid, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(conferences);
    layout->addWidget(navigation);
}

// showRecord runs after a failure as well: with no current row it empties the fields. The wait
// cursor is taken off before the message box, which waits for the operator.
void RecordPage::openDatabase(const QString& databaseName) {
    m_table->setDatabaseName(databaseName);
    try {
        m_table->Refresh();
    } catch (const AppError& error) {
        setBusy(false);
        ui::messageBox(this, error.description(), MsgBox::Exclamation);
    }
    showRecord();
}

// Pending typing is not submitted here; a caller that wants it kept calls commitTyping first.
void RecordPage::closeDatabase() {
    m_table->Close();
    setBusy(false);
}

QString RecordPage::recordCaption() const {
    return m_caption->text();
}

// Runs on each Reposition and also directly after steps that may not send one, such as a failed
// Refresh.
void RecordPage::showRecord() {
    setBusy(false);
    m_mapper->setCurrentIndex(m_model->currentRow());
    // The mapper ignores a negative index and would leave the previous record's text standing, so
    // the fields are cleared by hand.
    if (m_model->currentRow() < 0)
        for (QLineEdit* field : m_fields)
            field->clear();
    // AbsolutePosition counts from 0 and the caption from 1, so position 0 reads "Record: 1". A
    // record being added has no position yet and is shown as the next number: with 12 stored,
    // "Record: 13". Without a position the caption keeps its text.
    const int position = m_table->isOpen() ? m_table->AbsolutePosition() : -1;
    if (m_table->EditMode() == SubscriberTable::Editing::AddNew)
        m_caption->setText(QStringLiteral("Record: ") +
                           QString::number(m_table->RecordCount() + 1));
    else if (position >= 0)
        m_caption->setText(QStringLiteral("Record: ") + QString::number(position + 1));
}

// A closed table or a missing row has nothing to store and counts as success, so callers are not
// held up on an empty page.
bool RecordPage::commitTyping() {
    if (!m_table->isOpen() || m_model->currentRow() < 0)
        return true;
    return m_mapper->submit();
}

void RecordPage::showRefusal(int, const QString& description) {
    setBusy(false);
    ui::messageBox(this, description, MsgBox::Exclamation);
    // The record stays as stored; the operator may type again.
    m_table->CancelUpdate();
    m_mapper->revert();
    showRecord();
}

// Qt keeps override cursors on a stack. Acting only on a change of m_busy keeps one push matched
// by one pop, however many times in a row a caller passes the same value.
void RecordPage::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void RecordPage::cmdAdd_Click() {
    if (!m_table->isOpen() || !commitTyping())
        return;
    m_fields[0]->setReadOnly(false);
    ignoringErrors([&] { m_table->AddNew(); });
    showRecord();
    m_fields[0]->setFocus();
}

// Typing is not committed, since the record it belongs to is going away. Each step has its own
// error guard, so a failure in one does not keep the next from running.
void RecordPage::cmdDelete_Click() {
    ignoringErrors([&] { m_table->Delete(); });
    ignoringErrors([&] { m_table->MoveNext(); });
    // Deleting the last record sends MoveNext past the end; MoveLast then returns to the last one
    // that remains.
    if (m_table->Eof())
        ignoringErrors([&] { m_table->MoveLast(); });
    showRecord();
    setBusy(false);
}

void RecordPage::cmdRefresh_Click() {
    if (!commitTyping())
        return;
    const QString name = ui::inputBox(this, QStringLiteral("Enter Name")).trimmed();
    ignoringErrors([&] { m_table->FindFirst(name); });
    setBusy(false);
    // A closed table is reported as no match too, and is tested first so that NoMatch is asked
    // only of an open one.
    if (!m_table->isOpen() || m_table->NoMatch())
        ui::messageBox(this, QStringLiteral("Name not Found!"), MsgBox::OkOnly);
}

void RecordPage::cmdUpdate_Click() {
    if (!commitTyping())
        return;
    // Going back to the record just written keeps it on the page, which matters after an add. An
    // invalid bookmark means there is none to return to.
    const SubscriberBookmark last = m_table->LastModified();
    if (last.isValid())
        ignoringErrors([&] { m_table->setBookmark(last); });
    setBusy(false);
}

void RecordPage::moveFirst() {
    if (commitTyping())
        ignoringErrors([&] { m_table->MoveFirst(); });
    setBusy(false);
}

void RecordPage::movePrevious() {
    if (!commitTyping())
        return;
    // Steps back by counting forward from the first record. From position 4, MoveFirst gives 0 and
    // the loop runs for steps 1, 2 and 3, ending at 3. From 1 or 0 the loop does not run and the
    // first record is shown.
    const int position = m_table->AbsolutePosition();
    ignoringErrors([&] {
        m_table->MoveFirst();
        for (int step = 1; step < position; ++step)
            m_table->MoveNext();
    });
    setBusy(false);
}

// Running past the end returns to the last record, so the arrow stops there rather than leaving
// the page without a row.
void RecordPage::moveNext() {
    if (commitTyping())
        ignoringErrors([&] {
            m_table->MoveNext();
            if (m_table->Eof())
                m_table->MoveLast();
        });
    setBusy(false);
}

void RecordPage::moveLast() {
    if (commitTyping())
        ignoringErrors([&] { m_table->MoveLast(); });
    setBusy(false);
}

} // namespace quillon
