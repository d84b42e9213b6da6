/*
 * Shows a record page in a fixed-size window and ties the page's database to it: the constructor
 * opens the database, and done() closes it after typed input is committed or, on discard, dropped.
 */
#include "frm_data.h"

#include "RecordPage.h"

#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

frm_data::frm_data(const SettingsStore& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_page(new RecordPage(RecordPage::Variant::Window, this)),
      m_close(new QPushButton(QStringLiteral("&Close"), this)) {
    setWindowTitle(QStringLiteral("Quillon Utils - Modify Data"));
    // Closing deletes the window, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // Keeps Enter in an input field from pressing Close.
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_page);
    layout->addLayout(closeRow);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // While no database is set, the one the setup dialog offers.
    m_page->openDatabase(
        settings.contains(QString(Settings::Setup), QString(Settings::Key::DataPath))
            ? Settings::setupValue(settings, Settings::Key::DataPath)
            : Settings::offeredOf(Settings::entryOf(Settings::Setup, Settings::Key::DataPath)));
}

frm_data::~frm_data() = default;

void frm_data::discard() {
    // Must precede close(), which runs done() before it returns.
    m_discarding = true;
    close();
}

void frm_data::done(int result) {
    // The button, Escape and the title bar all end here; a failed commit leaves the window and
    // database open.
    if (!m_discarding && !m_page->commitTyping())
        return;
    m_page->closeDatabase();
    QDialog::done(result);
}

} // namespace quillon
