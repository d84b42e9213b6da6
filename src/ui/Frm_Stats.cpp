/*
 * Builds the statistics dialog, whose two tabs hold the counters from the settings store and the
 * delivery ledger. The constructor reads each counter once into a label, so later changes in the
 * store do not show while the dialog is open. Clearing goes the other way: Cmd_Clear_Click resets
 * the labels first, then writes their text back to the store. fitToPage runs once at the end of
 * the constructor and again at each tab change, and pins the window to the size the shown page
 * needs.
 */
#include "Frm_Stats.h"

#include "DeliveriesPage.h"
#include "MessageBoxes.h"
#include "ProgramIcon.h"
#include "TextRoom.h"

#include "core/AppError.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "store/DeliveryLedger.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillon::ui {
namespace {

// Cmd_Clear_Click writes to this section, while the constructor reads through Settings::Stats;
// both must name the same one.
const QString Stats = QStringLiteral("Stats");

QLabel* borderedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(150);
    label->setMinimumHeight(22);
    return label;
}

} // namespace

Frm_Stats::Frm_Stats(SettingsStore& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("Frm_Stats"));
    setWindowTitle(QStringLiteral("Quillon Utils - Stats"));
    setWindowIcon(programIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* counters = new QWidget(this);
    auto* countersLayout = new QVBoxLayout(counters);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(6);
    m_grid->setVerticalSpacing(4);
    countersLayout->addLayout(m_grid);
    countersLayout->setAlignment(m_grid, Qt::AlignHCenter);
    countersLayout->addStretch(1);
    m_deliveries = new DeliveriesPage(deliveryLedgerPath(), this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("Tab_Stats"));
    pages->addTab(counters, QStringLiteral("&Counters"));
    pages->addTab(m_deliveries, QStringLiteral("&Deliveries"));
    setLayout(new QVBoxLayout);
    layout()->addWidget(pages);

    // Through the catalogue: a counter that is no number shows its default.
    const auto read = [this](QLatin1StringView key) {
        return Settings::value(m_settings, Settings::Stats, key);
    };
    m_lblDate = addRow(QStringLiteral("Statistics Since"), "Lbl_Date");
    m_lblTotal = addRow(QStringLiteral("Total Scans"), "Lbl_Total");
    m_lblPm = addRow(QStringLiteral("Notify Messages Sent"), "Lbl_Pm");
    m_lblAm = addRow(QStringLiteral("Activity Messages Sent"), "Lbl_Am");
    m_lblMfwd = addRow(QStringLiteral("Messages Forwarded"), "Lbl_Mfwd");
    m_lblNsub = addRow(QStringLiteral("New Subscribers"), "Lbl_Nsub");
    m_lblTsub = addRow(QStringLiteral("Total Subscribers"), "Lbl_Tsub");
    using namespace Settings::Key;
    m_lblDate->setText(read(Since));
    m_lblTotal->setText(read(Total));
    m_lblPm->setText(read(Personal));
    m_lblAm->setText(read(Activity));
    m_lblMfwd->setText(read(MessagesFwd));
    m_lblNsub->setText(read(Subscribers));
    m_lblTsub->setText(read(TotalSubscribers));

    auto* cmdClear = new QPushButton(QStringLiteral("Clear Stats"), this);
    cmdClear->setObjectName(QStringLiteral("Cmd_Clear"));
    auto* cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    cmdExit->setObjectName(QStringLiteral("Cmd_Exit"));
    cmdExit->setDefault(true);
    connect(cmdClear, &QPushButton::clicked, this, &Frm_Stats::Cmd_Clear_Click);
    connect(cmdExit, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdClear);
    buttons->addStretch(1);
    buttons->addWidget(cmdExit);
    static_cast<QVBoxLayout*>(layout())->addSpacing(8);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    giveCaptionsRoom(*this);
    // Each page gets the window's size it needs: the counters are not shown
    // in the room the ledger's table takes.
    connect(pages, &QTabWidget::currentChanged, this,
            [this, pages](int index) { fitToPage(*pages, index); });
    // The tabs were added before the connection was made, so the first page's currentChanged went
    // unheard; it is fitted by hand.
    fitToPage(*pages, pages->currentIndex());
    // With Exit both default and focused, Enter closes the window instead of clearing the
    // counters.
    cmdExit->setFocus();
}

void Frm_Stats::fitToPage(QTabWidget& pages, int index) {
    // A page that is not shown asks for no room (see DeliveriesPage::sizeHint).
    for (int page = 0; page < pages.count(); ++page)
        pages.widget(page)->updateGeometry();
    Q_UNUSED(index)
    setMinimumSize(0, 0);
    // The previous call's setFixedSize() pinned both limits to the old page's size; they are
    // lifted before measuring anew.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Drops the cached sizes and lays out at once; otherwise sizeHint() could still answer for the
    // page just left.
    layout()->invalidate();
    layout()->activate();
    setFixedSize(sizeHint());
}

QLabel* Frm_Stats::addRow(const QString& caption, const char* valueName) {
    // Taken before the labels go in, so the pair lands on a fresh row and rows stand in the order
    // of the calls.
    const int row = m_grid->rowCount();
    auto* captionLabel = borderedLabel(caption, this);
    captionLabel->setMinimumWidth(170);
    auto* value = borderedLabel(QString(), this);
    value->setObjectName(QString::fromLatin1(valueName));
    // The value is heard by its own text; its caption is its label.
    captionLabel->setBuddy(value);
    m_grid->addWidget(captionLabel, row, 0);
    m_grid->addWidget(value, row, 1);
    return value;
}

QString Frm_Stats::today() {
    // Qt reads capital MM as the month, padded to two digits, so 5 March starts with "03/05/"
    // whatever the locale.
    return QDate::currentDate().toString(QStringLiteral("MM/dd/yyyy"));
}

void Frm_Stats::Cmd_Clear_Click() {
    m_lblDate->setText(today());
    // Runs before the writes, which take their values from these labels. m_lblTsub is left out, so
    // the subscriber total stays on screen as it stays in the store.
    for (QLabel* counter : {m_lblTotal, m_lblPm, m_lblAm, m_lblNsub, m_lblMfwd})
        counter->setText(QStringLiteral("0"));
    const std::pair<const char*, QLabel*> writes[] = {
        {"Since", m_lblDate},  {"Total", m_lblTotal},      {"Personal", m_lblPm},
        {"Activity", m_lblAm}, {"Subscribers", m_lblNsub}, {"MessagesFwd", m_lblMfwd},
    };
    try {
        // The first AppError ends the loop and goes to a message box, because an exception must
        // not escape a slot into Qt's event loop.
        for (const auto& [key, label] : writes)
            m_settings.WriteSetting(Stats, QString::fromLatin1(key), label->text());
    } catch (const AppError& error) {
        messageBox(this, error.description(), MsgBox::Exclamation);
    }
}

} // namespace quillon::ui
