// Every text of the windows fits the widget that shows it. ctest runs these at
// 100% and again at 200% scale (QT_SCALE_FACTOR=2), offscreen.

#include "TextFit.h"
#include "UiFixture.h"

#include "store/DeliveryLedger.h"
#include "ui/DeliveriesPage.h"
#include "ui/Frm_Stats.h"
#include "ui/MessageBoxes.h"
#include "ui/frmAbout.h"
#include "ui/setup/frm_Setup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace quillon::test {
namespace {

// Runs the fit check on real windows built from the fixture's settings. The windows are shown and
// settled before they are measured, since the check reads their final geometry.
class TextFitTest : public UiTest {
protected:
    // An empty result means that everything fits. Otherwise the faults stand one per line, so a
    // failed comparison with "" prints them all.
    static std::string faultsOf(QWidget* window) {
        return textsThatDoNotFit(window).join(u'\n').toStdString();
    }
    // Writes one delivery to the ledger on disk. The assertion inside ends this helper, not the
    // calling test, which is also why the helper must return void.
    void record(const QString& name, const QString& recipient, DeliveryOutcome outcome,
                const QString& reason) {
        DeliveryEntry entry;
        entry.time = QDateTime::currentDateTimeUtc();
        entry.kind = DeliveryKind::ForwardedCopy;
        entry.subscriber = name;
        entry.recipient = recipient;
        entry.messages = {{0, 12}, {3, 4711}};
        entry.outcome = outcome;
        entry.reason = reason;
        ASSERT_TRUE(DeliveryLedger(deliveryLedgerPath()).record(entry).written);
    }
};

TEST_F(TextFitTest, TheMainWindowsTextsFit) {
    ui::Frm_Main& window = makeWindow();
    window.show();
    settle();
    EXPECT_EQ(faultsOf(&window), "");
}

// Long addresses and reasons must not push the last columns off the page.
TEST_F(TextFitTest, BothPagesOfTheStatisticsWindowFit) {
    // Both entries are in the ledger before the window is made: one with an overlong recipient and
    // reason, one short.
    record(u"Bartholomew Featherstonehaugh"_s,
           u"bartholomew.featherstonehaugh.the.third@forwarding.mail.example.org"_s,
           DeliveryOutcome::Bounced,
           u"550 5.1.1 <bartholomew.featherstonehaugh@example.org>: Recipient address rejected: "
           "User unknown in virtual mailbox table"_s);
    record(u"Ann Smith"_s, u"ann@example.org"_s, DeliveryOutcome::Sent, u"250 OK"_s);
    ui::Frm_Stats window(settings());
    window.show();
    settle();
    auto* pages = window.findChild<QTabWidget*>(u"Tab_Stats"_s);
    ASSERT_NE(pages, nullptr);
    for (int page = 0; page < pages->count(); ++page) {
        SCOPED_TRACE(pages->tabText(page).toStdString());
        // The fit check skips hidden widgets, so a page must be made current and settled before
        // its texts are measured.
        pages->setCurrentIndex(page);
        settle();
        EXPECT_EQ(faultsOf(&window), "");
    }
}

// The counters are what the page shows, not a field of empty space.
TEST_F(TextFitTest, TheCountersFillTheirPage) {
    ui::Frm_Stats window(settings());
    window.show();
    settle();
    auto* pages = window.findChild<QTabWidget*>(u"Tab_Stats"_s);
    pages->setCurrentIndex(0);
    settle();
    const QWidget* counters = pages->currentWidget();
    // Starts as a null rectangle, which a union ignores, so the first child's geometry is taken as
    // it is.
    QRect used;
    for (const QWidget* child : counters->findChildren<QWidget*>())
        used |= child->geometry();
    // Asks for at least 70% of the page without leaving integers: on a page 500 px wide the
    // children must span 350, as 350 * 10 equals 500 * 7.
    EXPECT_GE(used.width() * 10, counters->width() * 7)
        << used.width() << " of " << counters->width();
    EXPECT_GE(used.height() * 10, counters->height() * 7)
        << used.height() << " of " << counters->height();
}

TEST_F(TextFitTest, TheAboutWindowsTextsFit) {
    ui::frmAbout window;
    window.show();
    settle();
    EXPECT_EQ(faultsOf(&window), "");
}

// Every page of the setup dialog, as it opens before the first load.
TEST_F(TextFitTest, EveryPageOfTheSetupDialogFits) {
    frm_Setup window(settings(), errorLog(), library());
    window.show();
    settle();
    auto* pages = window.findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    for (int page = 0; page < pages->count(); ++page) {
        SCOPED_TRACE(pages->tabText(page).toStdString());
        pages->setCurrentIndex(page);
        settle();
        EXPECT_EQ(faultsOf(&window), "");
    }
}

// A short text must not make the box too narrow for its title.
TEST_F(TextFitTest, AMessageBoxIsWideEnoughForItsTitleAndButtons) {
    // The fixture's handler would record the box instead of showing it. It is taken out so that a
    // real box appears, and kept to be put back at the end.
    const ui::MessageBoxHandler recorded = ui::setMessageBoxHandler(nullptr);
    for (const int style : {int(MsgBox::OkOnly), MsgBox::YesNo | MsgBox::Question}) {
        // Preset to a failure, so a box that never becomes the active modal widget fails the test
        // instead of passing unmeasured.
        std::string faults = "no box was shown";
        // The call below blocks in the box's own event loop. The timer is queued first and fires
        // inside that loop, where it measures the box and then closes it so that the call returns.
        QTimer::singleShot(0, [&faults] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            faults = faultsOf(box);
            box->done(0);
        });
        ui::messageBox(nullptr, u"Done."_s, style, u"Quillon Utils"_s);
        EXPECT_EQ(faults, "") << style;
    }
    ui::setMessageBoxHandler(recorded);
}

} // namespace
} // namespace quillon::test
