// The Statistics window's "Deliveries" page, offscreen, over a ledger the
// ledger class wrote.

#include "UiFixture.h"

#include "engine/Engine.h"
#include "engine/MailReport.h"
#include "store/DeliveryLedger.h"
#include "store/Outbox.h"
#include "ui/DeliveriesPage.h"
#include "ui/Frm_Stats.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace quillon::test {
namespace {

// Entry times are offsets from this fixed moment, so the order of the rows does not depend on when
// the test runs.
const QDateTime Noon = QDateTime(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);

class DeliveriesPageTest : public UiTest {
protected:
    // The entries are written before the window opens, so its first load already finds them. Their
    // minutes rise 0, 1, 2, which makes the expected order on the page the reverse of the order
    // here.
    void SetUp() override {
        UiTest::SetUp();
        record(u"Ann Smith"_s, DeliveryOutcome::Sent, 0, u"250 2.0.0 Ok: queued as 4F2A"_s);
        record(u"Bob Jones"_s, DeliveryOutcome::FailedTransient, 1, m_longReason);
        record(u"Ann Smith"_s, DeliveryOutcome::AlreadyNotified, 2, u"announced before"_s);
        openStats();
    }
    // May be called again within a test: the new window replaces the old one and the widget
    // pointers are looked up afresh. A pointer a test took from the earlier page itself is
    // dangling after that.
    void openStats() {
        stats = std::make_unique<ui::Frm_Stats>(settings());
        page = stats->deliveriesPage();
        ASSERT_NE(page, nullptr);
        table = page->findChild<QTableWidget*>(u"Tbl_Deliveries"_s);
        subscriber = page->findChild<QLineEdit*>(u"Txt_Subscriber"_s);
        outcome = page->findChild<QComboBox*>(u"Cmb_Outcome"_s);
        reason = page->findChild<QPlainTextEdit*>(u"Txt_Reason"_s);
        ASSERT_TRUE(table && subscriber && outcome && reason);
    }
    void TearDown() override {
        // The window was built on the fixture's settings, so it goes before the base class tears
        // down. The plain widget pointers below are not to be used from here on.
        stats.reset();
        UiTest::TearDown();
    }

    void record(const QString& name, DeliveryOutcome result, qint64 minutes, const QString& why) {
        DeliveryEntry entry;
        entry.time = Noon.addSecs(minutes * 60);
        entry.kind = DeliveryKind::Notification;
        entry.subscriber = name;
        entry.recipient = name.section(u' ', 0, 0).toLower() + u"@example.org"_s;
        entry.messages = {{0, int(minutes) + 1}};
        entry.outcome = result;
        entry.reason = why;
        ASSERT_TRUE(DeliveryLedger(deliveryLedgerPath()).record(entry).written);
    }

    // Subscriber and outcome of each row, top to bottom.
    QStringList rows() const {
        QStringList shown;
        for (int row = 0; row < table->rowCount(); ++row)
            shown.append(table->item(row, 2)->text() + u" / "_s + table->item(row, 4)->text());
        return shown;
    }

    static QString accessibleName(QWidget* widget) {
        // Qt may have no accessible interface for a widget; an empty name then fails the
        // comparison instead of crashing the test.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // What the control's caption says, as the label relation gives it.
    static QString accessibleLabel(QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible)
            return {};
        // Each relation is a pair of the related object and the kind of relation, so first.first
        // is the caption's own interface, whose name is the text to compare.
        const auto labels = accessible->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }

    // 410 characters: 27 in front, 20 times 19 in the middle and 3 at the end. A page that
    // shortened the reason would lose the closing "bye" and fail the test.
    const QString m_longReason = u"421 4.7.0 Try again later: "_s +
                                 QString(u"the relay is busy; "_s).repeated(20) + u"bye"_s;
    std::unique_ptr<ui::Frm_Stats> stats;
    // These point into the window that stats owns and are valid only as long as it is.
    ui::DeliveriesPage* page = nullptr;
    QTableWidget* table = nullptr;
    QLineEdit* subscriber = nullptr;
    QComboBox* outcome = nullptr;
    QPlainTextEdit* reason = nullptr;
};

TEST_F(DeliveriesPageTest, APageBesideTheCountersNewestFirst) {
    auto* pages = stats->findChild<QTabWidget*>(u"Tab_Stats"_s);
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(1), u"&Deliveries"_s);
    EXPECT_EQ(pages->widget(1), page);
    // The counters stay what the window opens on.
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(rows(), (QStringList{u"Ann Smith / already notified"_s,
                                   u"Bob Jones / failed: transient"_s, u"Ann Smith / sent"_s}));
    // No row is selected when the window opens, so there is no reason to show yet.
    EXPECT_TRUE(reason->toPlainText().isEmpty());
}

// The mails that wait in the outbox beside the ledger are counted on the page,
// also those a running notify keeps writing meanwhile.
TEST_F(DeliveriesPageTest, TheWaitingMailsAreCounted) {
    auto* waiting = page->findChild<QLabel*>(u"Lbl_Outbox"_s);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), u"Waiting in the outbox to be tried again: 0"_s);
    {
        // The block ends the writer's life before the page counts, so the refresh sees a finished
        // outbox.
        Outbox outbox(outboxPath(), Outbox::Mode::Write);
        for (const QString& name : {u"Ann Smith"_s, u"Bob Jones"_s}) {
            OutboxMail mail;
            mail.kind = DeliveryKind::Welcome;
            mail.subscriber = name;
            mail.recipient = u"x@example.org"_s;
            mail.date = Noon;
            outbox.add(mail);
        }
    }
    page->refresh();
    EXPECT_EQ(waiting->text(), u"Waiting in the outbox to be tried again: 2"_s);
}

TEST_F(DeliveriesPageTest, FiltersBySubscriberAndOutcome) {
    // Typed in lower case and without Enter: the filter ignores case and takes effect as the text
    // changes.
    QTest::keyClicks(subscriber, u"ann smith"_s);
    EXPECT_EQ(rows(), (QStringList{u"Ann Smith / already notified"_s, u"Ann Smith / sent"_s}));
    outcome->setCurrentIndex(outcome->findText(u"sent"_s));
    EXPECT_EQ(rows(), QStringList{u"Ann Smith / sent"_s});
    // The two filters apply together. With the name gone the outcome still holds, and just one of
    // the three entries was sent.
    subscriber->clear();
    EXPECT_EQ(rows(), QStringList{u"Ann Smith / sent"_s});
    // Index 0 is "All outcomes", which lifts this filter.
    outcome->setCurrentIndex(0);
    EXPECT_EQ(rows().size(), 3);
    QTest::keyClicks(subscriber, u"Nobody"_s);
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(page->findChild<QLabel*>(u"Lbl_Deliveries"_s)->text(), u"No deliveries match."_s);
}

TEST_F(DeliveriesPageTest, TheSelectedEntrysReasonInFullAndKeptOverARefresh) {
    stats->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stats.get()));
    table->setFocus();
    // The keyboard alone: down to the second row.
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    // Two presses reach index 1 and not 2, because with no row selected the first one only lands
    // on row 0.
    ASSERT_EQ(table->selectedItems().value(0)->row(), 1);
    EXPECT_TRUE(reason->toPlainText().contains(m_longReason))
        << reason->toPlainText().toStdString();
    // The box opens with a line made from the entry's kind, outcome and recipient. The ledger's
    // reason comes after it, which is why the check above uses contains and not equality.
    EXPECT_TRUE(
        reason->toPlainText().startsWith(u"notification failed: transient to bob@example.org"_s));

    // A later entry goes in at the top and pushes Bob's from row 1 to row 2. The selection has to
    // follow the entry, so the checks below go by the subscriber's name; a selection kept by row
    // number would end on Ann Smith.
    record(u"Cat White"_s, DeliveryOutcome::Bounced, 3, u"550 bounced"_s);
    page->refresh();
    EXPECT_EQ(rows().first(), u"Cat White / bounced"_s);
    ASSERT_FALSE(table->selectedItems().isEmpty());
    EXPECT_EQ(table->item(table->selectedItems().first()->row(), 2)->text(), u"Bob Jones"_s);
    EXPECT_TRUE(reason->toPlainText().contains(m_longReason));
}

TEST_F(DeliveriesPageTest, NamedForScreenReadersAndReachedByTheKeyboard) {
    // A combo box is heard by its current item; its caption names it.
    struct Named {
        QWidget* widget;
        QString name;
        QString caption;
    };
    const Named named[] = {
        {subscriber, u"Subscriber"_s, u"Subscriber:"_s},
        {outcome, u"All outcomes"_s, u"Outcome:"_s},
        {table, u"Deliveries"_s, QString()},
        {reason, u"Reason"_s, u"Reason:"_s},
    };
    for (const Named& control : named) {
        SCOPED_TRACE(control.widget->objectName().toStdString());
        EXPECT_EQ(accessibleName(control.widget), control.name);
        // The table has no caption of its own, so its empty string skips the label check.
        if (!control.caption.isEmpty()) {
            EXPECT_EQ(accessibleLabel(control.widget), control.caption);
        }
        EXPECT_NE(control.widget->focusPolicy() & Qt::TabFocus, 0);
    }
    // This is the name set on the widget itself, while the interface asked above reports the
    // current item.
    EXPECT_EQ(outcome->accessibleName(), u"Outcome"_s);
    // Tab walks the filters, the table and the reason, in that order.
    stats->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stats.get()));
    // The window opens on the counters, and a widget on a hidden tab cannot take the focus.
    stats->findChild<QTabWidget*>(u"Tab_Stats"_s)->setCurrentWidget(page);
    subscriber->setFocus();
    QWidget* expected[] = {outcome, table, reason};
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus now, so each round continues where the last one
        // ended. The step from table to reason also needs Tab to leave the table instead of moving
        // between its cells.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing");
    }
}

// The Statistics window opened from the main window follows the engine: an
// entry it records shows at once, without a refresh by hand.
TEST_F(DeliveriesPageTest, TheMainWindowsPageGainsARowAsTheEngineRecordsOne) {
    ui::Frm_Main& window = makeWindow();
    window.Cmd_Stats_Click();
    // Searched for under the main window, because the fixture's own Statistics window is open as
    // well and must not be the one checked.
    auto* shown = window.findChild<ui::Frm_Stats*>();
    ASSERT_NE(shown, nullptr);
    auto* shownTable = shown->deliveriesPage()->findChild<QTableWidget*>(u"Tbl_Deliveries"_s);
    ASSERT_NE(shownTable, nullptr);
    ASSERT_EQ(shownTable->rowCount(), 3);

    // Recorded through the engine's context and not with record(), which writes to the ledger
    // without the engine knowing and so would need a refresh.
    recordDelivery(window.engine().context(), {DeliveryKind::ActivityReport, u"Cat White"_s},
                   u"cat@example.org"_s, DeliveryOutcome::Sent, u"250 2.0.0 Ok"_s);
    settle();
    ASSERT_EQ(shownTable->rowCount(), 4);
    EXPECT_EQ(shownTable->item(0, 2)->text(), u"Cat White"_s);
    EXPECT_EQ(shownTable->item(0, 4)->text(), u"sent"_s);
}

// The whole ledger, a page at a time as the table is scrolled to its end, with
// the filters applied to every page.
TEST_F(DeliveriesPageTest, ScrollingToTheEndReadsOlderEntriesUpToTheFirst) {
    // Two full pages and 120 more, so the first load cannot hold them all and scrolling has to
    // fetch further pages.
    constexpr int Older = 2 * ui::DeliveriesPage::PageEntries + 120;
    {
        DeliveryLedger ledger(deliveryLedgerPath());
        for (int i = 0; i < Older; ++i) {
            DeliveryEntry entry;
            // Times run backwards from 11:00:00, one second per entry, all before the fixture's
            // three. Entry i therefore belongs in row i + 3.
            entry.time = Noon.addSecs(-3600 - i);
            // Every fourth entry, starting with i = 0, is Dan Brown's, which leaves Older * 3 / 4
            // for Eve Green.
            entry.subscriber = i % 4 ? u"Eve Green"_s : u"Dan Brown"_s;
            entry.recipient = u"x@example.org"_s;
            entry.reason = u"older %1"_s.arg(i);
            ASSERT_TRUE(ledger.record(entry).written);
        }
    }
    // The window from SetUp was loaded when the ledger held three entries; a new one starts with a
    // full first page.
    openStats();
    stats->show();
    stats->findChild<QTabWidget*>(u"Tab_Stats"_s)->setCurrentWidget(page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stats.get()));
    auto* note = page->findChild<QLabel*>(u"Lbl_Deliveries"_s);
    EXPECT_EQ(table->rowCount(), ui::DeliveriesPage::PageEntries);
    EXPECT_TRUE(note->text().contains(u"scroll down for older ones"_s))
        << note->text().toStdString();

    // Ctrl+End, as a reader jumps to the end, until the first entry shows.
    const auto toTheEnd = [&] {
        table->setFocus();
        // The limit of five turns paging that never finishes into a failed expectation below
        // instead of an endless loop.
        for (int i = 0; i < 5 && page->mayHaveMore(); ++i)
            QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
    };
    toTheEnd();
    EXPECT_FALSE(page->mayHaveMore());
    ASSERT_EQ(table->rowCount(), Older + 3);
    // The oldest entry was written last, so the bottom row, Older + 2, holds number Older - 1.
    EXPECT_EQ(table->item(Older + 2, 5)->text(), u"older %1"_s.arg(Older - 1));
    QStringList reasons;
    for (int row = 3; row < table->rowCount(); ++row)
        reasons.append(table->item(row, 5)->text());
    // Each older reason is unique, so none removed means that no two pages overlapped. Together
    // with the row count this also shows that no entry was skipped between pages.
    EXPECT_EQ(reasons.removeDuplicates(), 0);
    EXPECT_TRUE(note->isHidden()) << note->text().toStdString();

    // What was read stays when the engine adds an entry.
    record(u"Cat White"_s, DeliveryOutcome::Sent, 4, u"250 ok"_s);
    page->refresh();
    // One row more than before: the refresh keeps the pages already loaded and does not fall back
    // to the first.
    EXPECT_EQ(table->rowCount(), Older + 4);

    // A filter starts again at the top, and pages through its own entries.
    QTest::keyClicks(subscriber, u"  eve   GREEN"_s);
    // Extra spaces and capitals in the typed name make no difference. Eve Green has one and a half
    // pages plus 90 entries, enough to fill the first page and leave more to scroll for.
    EXPECT_EQ(table->rowCount(), ui::DeliveriesPage::PageEntries);
    toTheEnd();
    EXPECT_EQ(table->rowCount(), Older * 3 / 4);
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names.append(table->item(row, 2)->text());
    // removeAll returns how many it took out; a number equal to the row count means that no other
    // subscriber came in with a later page.
    EXPECT_EQ(names.removeAll(u"Eve Green"_s), Older * 3 / 4);
}

TEST_F(DeliveriesPageTest, ALedgerThatCannotBeReadIsSaidOnThePage) {
    // These are SQLite's side files. A write-ahead log left behind could still supply good pages
    // in place of the damaged ones.
    QFile::remove(deliveryLedgerPath() + u"-wal"_s);
    QFile::remove(deliveryLedgerPath() + u"-shm"_s);
    QFile garbage(deliveryLedgerPath());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 2400 bytes of plain text, because SQLite would accept an empty file as a new database.
    garbage.write(QByteArray("not a ledger").repeated(200));
    garbage.close();
    page->refresh();
    // The rows loaded earlier must go too, or old entries would stand beside the error message.
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(
        page->findChild<QLabel*>(u"Lbl_Deliveries"_s)->text().startsWith(u"Delivery ledger"_s));
}

} // namespace
} // namespace quillon::test
