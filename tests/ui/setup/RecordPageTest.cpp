// The subscriber record page, as the database window and as the setup
// dialog's tab, on a real notify.mdb.
#include "SetupFixture.h"

#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"
#include "ui/setup/RecordPage.h"
#include "ui/setup/frm_data.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <functional>

namespace quillon::test {
namespace {

using namespace Qt::StringLiterals;

// Each test runs twice, once for every RecordPage::Variant, and works through page, which points
// at whichever page SetUp built. What a test does on the page is checked from the other side too:
// the static helpers open notify.mdb through a SubscriberTable of their own, so they see what was
// stored and not what the page still holds in its boxes.
class RecordPageTest : public SetupTest, public ::testing::WithParamInterface<RecordPage::Variant> {
protected:
    // The base comes first because the window is built on its m_settings. The three rows go in
    // before any page opens the database, so the page starts on Ann as record 1.
    void SetUp() override {
        SetupTest::SetUp();
        for (const QString& name : {u"Ann"_s, u"Bob"_s, u"Cy"_s})
            addRow(name);
        // The window needs no openDatabase call from here; the bare tab page shows nothing of the
        // file until it gets one.
        if (GetParam() == RecordPage::Variant::Window) {
            window = std::make_unique<frm_data>(*m_settings);
            page = &window->page();
        } else {
            tab = std::make_unique<RecordPage>(RecordPage::Variant::SetupTab);
            tab->openDatabase(u"notify.mdb"_s);
            page = tab.get();
        }
    }
    // The owner of the page goes before the base takes its set-up down. page itself is not
    // cleared, so nothing may use it from here on.
    void TearDown() override {
        window.reset();
        tab.reset();
        SetupTest::TearDown();
    }
    static void addRow(const QString& name) {
        SubscriberTable table;
        table.setDatabaseName(u"notify.mdb"_s);
        table.Refresh();
        table.AddNew();
        table.setField(u"Name", name);
        table.setField(u"Password", u"PW"_s);
        table.setField(u"Email", name.toLower() + u"@example.org"_s);
        table.Update();
    }
    // The names stored, as another binding reads them.
    static QStringList storedNames() {
        SubscriberTable table;
        table.setDatabaseName(u"notify.mdb"_s);
        table.Refresh();
        QStringList names;
        for (; !table.Eof(); table.MoveNext())
            names.append(table.field(u"Name"));
        return names;
    }
    QString shownName() const { return page->txtFields(0)->text(); }
    // A field of the named row, as another binding reads it.
    static QString storedField(const QString& name, const QString& field) {
        SubscriberTable table;
        table.setDatabaseName(u"notify.mdb"_s);
        table.Refresh();
        table.FindFirst(name);
        // "(no row)" keeps a missing row apart from a field that is merely empty.
        return table.NoMatch() ? u"(no row)"_s : table.field(field);
    }
    // Asks SQLite directly, because an empty text box or string cannot tell NULL from "". The
    // column name is pasted into the statement, as a placeholder can stand for a value only;
    // COLLATE BINARY makes the name match in its exact case.
    bool storedFieldIsNull(const QString& name, const QString& field) {
        bool isNull = false;
        {
            // The inner block ends the life of db and query before removeDatabase, which otherwise
            // warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"reader"_s);
            db.setDatabaseName(appFile(u"notify.mdb"_s));
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            query.prepare(u"SELECT "_s + field +
                          u" IS NULL FROM Names WHERE Name = ? COLLATE BINARY"_s);
            query.addBindValue(name);
            EXPECT_TRUE(query.exec() && query.next());
            isNull = query.value(0).toBool();
            db.close();
        }
        QSqlDatabase::removeDatabase(u"reader"_s);
        return isNull;
    }
    // Replaces a box's text with real key events, so the box's own input handling applies: a
    // read-only box takes no keys, and a length limit cuts the typing short.
    void type(int field, const QString& text) {
        page->txtFields(field)->clear();
        QTest::keyClicks(page->txtFields(field), text);
    }

    // SetUp fills exactly one of these two; the other stays null, which is why window may be
    // touched only in the Window variant.
    std::unique_ptr<frm_data> window;
    std::unique_ptr<RecordPage> tab;
    RecordPage* page = nullptr;
};

TEST_P(RecordPageTest, AddAndUpdateStoreANewRecordThatBecomesCurrent) {
    EXPECT_EQ(shownName(), u"Ann"_s);
    EXPECT_EQ(page->recordCaption(), u"Record: 1"_s);
    // The name is locked while an existing record is shown and opens up only for a new one.
    EXPECT_TRUE(page->txtFields(0)->isReadOnly());

    page->cmdAdd_Click();
    EXPECT_FALSE(page->txtFields(0)->isReadOnly());
    EXPECT_EQ(page->forwardCombo()->currentText(), u"No"_s); // the field's default
    type(0, u"Dee"_s);
    type(1, u"SECRET"_s);
    type(2, u"dee@example.org"_s);
    page->cmdUpdate_Click();
    EXPECT_EQ(storedNames(), (QStringList{u"Ann"_s, u"Bob"_s, u"Cy"_s, u"Dee"_s}));
    EXPECT_EQ(shownName(), u"Dee"_s);
    // Three seeded rows plus the new one make 4. "Dee" is last by name and by time of adding, so
    // this does not settle which of the two orders the page follows.
    EXPECT_EQ(page->recordCaption(), u"Record: 4"_s);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

TEST_P(RecordPageTest, FindIgnoresLetterCaseAndBlanksAndSaysWhenNothingMatches) {
    // One answer is used up per prompt, so the third find below meets an empty list, which counts
    // as a cancelled prompt.
    inputAnswers = {u"  bOB "_s, u"nobody"_s};
    page->cmdRefresh_Click();
    EXPECT_EQ(shownName(), u"Bob"_s);
    EXPECT_EQ(page->recordCaption(), u"Record: 2"_s);
    page->cmdRefresh_Click();
    page->cmdRefresh_Click(); // cancelled
    // One box is for "nobody" and one for the cancelled prompt: both report the same and leave Bob
    // on show.
    EXPECT_EQ(boxes, (QStringList{u"Name not Found!"_s, u"Name not Found!"_s}));
    EXPECT_EQ(shownName(), u"Bob"_s);
}

TEST_P(RecordPageTest, DeleteMovesOnAndEmptiesTheTableQuietly) {
    page->moveLast();
    EXPECT_EQ(shownName(), u"Cy"_s);
    page->cmdDelete_Click(); // the last: the new last is shown
    EXPECT_EQ(shownName(), u"Bob"_s);
    // Bob goes first, then Ann, which leaves the table empty.
    page->cmdDelete_Click();
    page->cmdDelete_Click();
    EXPECT_TRUE(storedNames().isEmpty());
    page->cmdDelete_Click(); // nothing left: no message either
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    EXPECT_EQ(shownName(), QString());
}

TEST_P(RecordPageTest, TypingWithoutAddChangesTheCurrentRecordWhenMovingOn) {
    // No cmdAdd_Click comes before this, so the typing belongs to Ann and moveNext has to store it
    // in her row. The count of 3 further down shows that no fourth row was made of it.
    type(2, u"ann@elsewhere.example"_s);
    page->moveNext();
    EXPECT_EQ(shownName(), u"Bob"_s);
    SubscriberTable table;
    table.setDatabaseName(u"notify.mdb"_s);
    table.Refresh();
    EXPECT_EQ(table.field(u"Email"), u"ann@elsewhere.example"_s);
    EXPECT_EQ(table.RecordCount(), 3);
    page->movePrevious();
    EXPECT_EQ(shownName(), u"Ann"_s);
}

TEST_P(RecordPageTest, ARefusedChangeShowsTheDatabasesTextAndThePageStaysUsable) {
    page->cmdAdd_Click();
    type(0, u"bob"_s); // names are unique whatever their case
    type(1, u"PW"_s);
    type(2, u"b2@example.org"_s);
    page->cmdUpdate_Click();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_FALSE(boxes[0].isEmpty());
    EXPECT_EQ(storedNames(), (QStringList{u"Ann"_s, u"Bob"_s, u"Cy"_s}));

    // After the refused Update the page can move again. The count of boxes stays at 1, so this
    // find does not try the refused record a second time.
    inputAnswers = {u"cy"_s};
    page->cmdRefresh_Click();
    EXPECT_EQ(shownName(), u"Cy"_s);
    EXPECT_EQ(boxes.size(), 1);
}

TEST_P(RecordPageTest, ANameOfFiftyOneCharacters) {
    // One character more than the 50 that the name field holds.
    const QString longName(51, u'x');
    page->cmdAdd_Click();
    type(0, longName);
    type(1, u"PW"_s);
    type(2, u"x@example.org"_s);
    page->cmdUpdate_Click();
    if (GetParam() == RecordPage::Variant::Window) {
        // cannot be typed: the box stops at the field's size
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
        EXPECT_TRUE(storedNames().contains(QString(50, u'x')));
    } else {
        // typed, and refused by the database
        EXPECT_EQ(boxes.size(), 1);
        EXPECT_EQ(storedNames().size(), 3);
    }
}

TEST_P(RecordPageTest, TypingIsStoredBeforeAddFindAndCloseMoveOn) {
    struct Action {
        const char* button;
        bool windowOnly;
        std::function<void()> press;
    };
    // The answer for Find is set inside its press, just before the prompt asks. Close stands last
    // because it closes the window that the other actions need.
    const Action actions[] = {
        {"Add", false, [&] { page->cmdAdd_Click(); }},
        {"Find", false,
         [&] {
             inputAnswers = {u"Bob"_s};
             page->cmdRefresh_Click();
         }},
        {"Close", true, [&] { window->cmdClose()->click(); }},
    };
    for (const Action& action : actions) {
        if (action.windowOnly && GetParam() != RecordPage::Variant::Window)
            continue;
        SCOPED_TRACE(action.button);
        // Returns to Ann for every round, also from the blank record that Add left open; that
        // untouched record must cause no message.
        page->moveFirst();
        const QString typed = QString::fromLatin1(action.button).toLower() + u"@example.org"_s;
        type(2, typed);
        action.press();
        EXPECT_EQ(storedField(u"Ann"_s, u"Email"_s), typed);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    }
}

TEST_P(RecordPageTest, ARefusedChangeKeepsThePageWhereItIs) {
    if (GetParam() == RecordPage::Variant::Window)
        window->show();
    page->cmdAdd_Click();
    type(0, u"bob"_s); // taken, whatever the case
    type(1, u"PW"_s);
    type(2, u"b2@example.org"_s);
    if (GetParam() == RecordPage::Variant::Window) {
        window->cmdClose()->click();
        EXPECT_TRUE(window->isVisible()) << "closed over a refused record";
    } else {
        inputAnswers = {u"Cy"_s};
        page->cmdRefresh_Click();
        // The answer is still in the list, so the refusal came before the prompt was even opened.
        EXPECT_TRUE(inputAnswers.size() == 1) << "moved on over a refused record";
    }
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(storedNames(), (QStringList{u"Ann"_s, u"Bob"_s, u"Cy"_s}));
}

TEST_P(RecordPageTest, ARecordWithNullFieldsCanBePassedAndChanged) {
    // Edited outside the program: the optional fields hold NULL.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"outside"_s);
        db.setDatabaseName(appFile(u"notify.mdb"_s));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(u"UPDATE Names SET Fwd_Mail = NULL, Forward = NULL, "
                               u"Conf1 = NULL WHERE Name = 'Bob' COLLATE BINARY"_s))
            << query.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(u"outside"_s);
    // The page had read the file before the outside edit, so it is opened again to pick up the
    // NULLs.
    page->openDatabase(u"notify.mdb"_s);

    page->moveNext();
    EXPECT_EQ(shownName(), u"Bob"_s);
    EXPECT_EQ(page->txtFields(3)->text(), QString());
    page->moveNext();
    EXPECT_EQ(shownName(), u"Cy"_s);
    page->movePrevious();
    type(2, u"bob@elsewhere.example"_s);
    page->cmdUpdate_Click();
    page->moveFirst();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    EXPECT_EQ(storedField(u"Bob"_s, u"Email"_s), u"bob@elsewhere.example"_s);
    // Changing the address must not turn the untouched NULL into an empty string.
    EXPECT_TRUE(storedFieldIsNull(u"Bob"_s, u"Fwd_Mail"_s));
}

INSTANTIATE_TEST_SUITE_P(BothPages, RecordPageTest,
                         ::testing::Values(RecordPage::Variant::Window,
                                           RecordPage::Variant::SetupTab),
                         [](const auto& info) {
                             // The returned text ends the test's name, as in
                             // BothPages/RecordPageTest.ANameOfFiftyOneCharacters/SetupTab.
                             // GoogleTest takes no spaces or dashes there.
                             return info.param == RecordPage::Variant::Window
                                        ? std::string("DatabaseWindow")
                                        : std::string("SetupTab");
                         });

} // namespace
} // namespace quillon::test
