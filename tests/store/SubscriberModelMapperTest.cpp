// A record page's widgets bound to a binding through QDataWidgetMapper, the way
// the database window and the setup dialog's record page use it.
#include "StoreTestSupport.h"

#include "core/ErrorNumbers.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"
#include "store/SubscriberTableModel.h"

#include <QDataWidgetMapper>
#include <QLineEdit>
#include <QSignalSpy>

#include <memory>
#include <vector>

using namespace quillon;
using namespace quillon::test;
using namespace Qt::StringLiterals;

namespace {

// Each test begins with Ann and Bob stored and one line edit per field, where `edits[ordinal]` is
// mapped to the model column of the same ordinal. Moves of the table reach the widgets through
// Reposition; typed text goes back only through `mapper.submit()`.
class SubscriberModelMapperTest : public TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        CreateSubscriberDatabase();
        table.setDatabaseName(u"notify.mdb"_s);
        table.Refresh();
        for (const QString& name : {u"Ann"_s, u"Bob"_s}) {
            table.AddNew();
            table.setField(u"Name", name);
            table.setField(u"Password", u"SECRET"_s);
            table.setField(u"Email", name.toLower() + u"@example.org"_s);
            table.Update();
        }
        mapper.setModel(&model);
        mapper.setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
        for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal) {
            edits.push_back(std::make_unique<QLineEdit>());
            mapper.addMapping(edits.back().get(), ordinal);
        }
        // This connection must exist before the Refresh below. Nothing else sets the mapper's
        // index, so the Reposition that Refresh raises is what first puts Ann into the widgets.
        QObject::connect(&table, &SubscriberTable::Reposition, &mapper,
                         [this] { mapper.setCurrentIndex(model.currentRow()); });
        table.Refresh();
    }

    QString shown(SubscriberField field) const { return edits[size_t(field)]->text(); }
    void type(SubscriberField field, const QString& text) { edits[size_t(field)]->setText(text); }

    // What another binding reads from the file.
    QString stored(const QString& name, const char* field) {
        // A second binding has its own rows and no share in the pending change of `table`, so it
        // shows what was really written. The search ignores letter case, which lets tests ask for
        // "bob" or "CLEO".
        SubscriberTable other;
        other.setDatabaseName(u"notify.mdb"_s);
        other.Refresh();
        other.FindFirst(name);
        return other.NoMatch() ? u"(no row)"_s : other.field(QString::fromLatin1(field));
    }

    SubscriberTable table;
    // The model is built on `table`, so it has to be declared after it; in the reverse order of
    // destruction it also goes first.
    SubscriberTableModel model{table};
    QDataWidgetMapper mapper;
    std::vector<std::unique_ptr<QLineEdit>> edits;
};

TEST_F(SubscriberModelMapperTest, TheWidgetsShowTheCurrentRowAndFollowTheCursor) {
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), SubscriberFieldCount);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), u"Scan_For_Newmail"_s);
    EXPECT_EQ(shown(SubscriberField::Name), u"Ann"_s);
    EXPECT_EQ(shown(SubscriberField::Forward), u"No"_s);
    table.MoveNext();
    EXPECT_EQ(shown(SubscriberField::Name), u"Bob"_s);
    EXPECT_EQ(shown(SubscriberField::Email), u"bob@example.org"_s);
}

TEST_F(SubscriberModelMapperTest, SubmittingStoresTheChangedWidgetsThroughTheBinding) {
    // LastModified marks Bob, the row added last, while the cursor stands on Ann. A needless write
    // of Ann's unchanged texts would therefore move the mark and fail the comparison below.
    const SubscriberBookmark before = table.LastModified();
    EXPECT_TRUE(mapper.submit()); // nothing typed: nothing stored
    EXPECT_EQ(table.EditMode(), SubscriberTable::Editing::None);
    EXPECT_EQ(table.LastModified(), before);

    table.MoveNext();
    type(SubscriberField::Email, u"robert@example.org"_s);
    type(SubscriberField::Conf2, u"7"_s);
    ASSERT_TRUE(mapper.submit());
    EXPECT_EQ(table.LastModified(), table.Bookmark());
    EXPECT_EQ(stored(u"bob"_s, "Email"), u"robert@example.org"_s);
    EXPECT_EQ(stored(u"bob"_s, "Conf2"), u"7"_s);
    EXPECT_EQ(stored(u"ann"_s, "Email"), u"ann@example.org"_s);
}

TEST_F(SubscriberModelMapperTest, AddNewShowsTheDefaultsAndSubmitAddsTheRow) {
    table.AddNew();
    EXPECT_EQ(model.rowCount(), 3);
    // The pending row counts before it is stored: it follows the two stored rows at indexes 0 and
    // 1, so the mapper lands on index 2.
    EXPECT_EQ(mapper.currentIndex(), 2);
    const SubscriberRecord defaults = SubscriberRecord::defaults();
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
        EXPECT_EQ(edits[size_t(ordinal)]->text(), defaults.values[size_t(ordinal)]);

    type(SubscriberField::Name, u"Cleo"_s);
    type(SubscriberField::Password, u"PW"_s);
    type(SubscriberField::Email, u"cleo@example.org"_s);
    ASSERT_TRUE(mapper.submit());
    // Storing a new row puts the cursor back on the row that was current before AddNew, so the
    // test has to go to Cleo by the LastModified bookmark.
    table.setBookmark(table.LastModified());
    EXPECT_EQ(table.AbsolutePosition(), 2);
    EXPECT_EQ(shown(SubscriberField::Name), u"Cleo"_s);
    EXPECT_EQ(stored(u"CLEO"_s, "Fwd_Mail"), u"0"_s);
}

TEST_F(SubscriberModelMapperTest, ARefusedChangeIsReportedAndTheStoredRowStays) {
    QSignalSpy errors(&model, &SubscriberTableModel::Error);
    // The name may hold 50 characters, so 51 is the shortest text refused for its length. The file
    // keeps Ann while the widget still shows the long text.
    type(SubscriberField::Name, QString(51, u'n'));
    EXPECT_FALSE(mapper.submit());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toInt(), ErrorNumber::FieldTooSmall);
    EXPECT_TRUE(errors[0][1].toString().contains(u"50"_s));
    EXPECT_EQ(stored(u"Ann"_s, "Name"), u"Ann"_s);

    // Dropping the pending change shows the stored row again.
    model.revert();
    EXPECT_EQ(shown(SubscriberField::Name), u"Ann"_s);

    // One pending row goes through both refusals: "BOB" clashes with Bob whatever the letter case,
    // then the emptied Email counts as zero-length text. A refusal does not end the adding, so
    // only `revert()` takes the row count from 3 back to 2.
    table.AddNew();
    type(SubscriberField::Name, u"BOB"_s);
    EXPECT_FALSE(mapper.submit());
    EXPECT_EQ(errors.last()[0].toInt(), ErrorNumber::DuplicateValue);
    type(SubscriberField::Name, u"Dora"_s);
    type(SubscriberField::Email, QString());
    EXPECT_FALSE(mapper.submit());
    EXPECT_EQ(errors.last()[0].toInt(), ErrorNumber::ZeroLengthText);
    model.revert();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(stored(u"Dora"_s, "Name"), u"(no row)"_s);
}

} // namespace
