/*
 * Drives SubscriberTable, a cursor over the subscriber rows of a database file, against real files
 * in a test directory. Refresh opens the file and reads the rows; moves and searches then work on
 * those rows, and changes go through AddNew or Edit, `setField` and Update. A binding sees
 * another's changes only after its own Refresh, so tests refresh, or open a second binding, before
 * judging what was stored. Failures arrive as errors whose numbers and texts `errorOf` captures.
 * The last tests run a separate peer program on the same file to cover visibility and locking
 * between processes.
 */
#include "StoreTestSupport.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <functional>

#include <sqlite3.h>

using namespace quillon;
using namespace quillon::test;
using namespace Qt::StringLiterals;

namespace {

// Stores a row through the whole AddNew, `setField` and Update sequence. The cursor ends where it
// stood before, not on the new row, so callers that need the row go to it by search, by bookmark
// or after a Refresh.
void add(SubscriberTable& table, const QString& name,
         const QString& password = QStringLiteral("SECRET"),
         const QString& email = QStringLiteral("someone@example.org")) {
    table.AddNew();
    table.setField(u"Name", name);
    table.setField(u"Password", password);
    table.setField(u"Email", email);
    table.Update();
}

// The names in cursor order, walked as the scan walks them.
QStringList names(SubscriberTable& table) {
    QStringList list;
    // MoveFirst raises NoCurrentRecord on an empty table, so the count is asked first. After a
    // walk over rows the cursor is past the end, and callers must move before reading a field or
    // editing.
    if (table.RecordCount() == 0)
        return list;
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
        list << table.field(0);
    return list;
}

class SubscriberTableTest : public TestEnvironment {
protected:
    void SetUp() override {
        TestEnvironment::SetUp();
        // The file has to exist before Refresh, which reports a missing file and does not create
        // one.
        CreateSubscriberDatabase();
        table.setDatabaseName(QStringLiteral("notify.mdb"));
        table.Refresh();
    }

    QString databasePath() const { return appFile(QStringLiteral("notify.mdb")); }

    // Fills the table with `rows` and reads it afresh.
    void fill(const QStringList& rows) {
        for (const QString& name : rows)
            add(table, name);
        // The Refresh also puts the cursor on the first row, which the tests below take as their
        // starting point.
        table.Refresh();
    }

    SubscriberTable table;
};

TEST_F(SubscriberTableTest, AnEmptyTableIsAtEofAndHasNoCurrentRecord) {
    EXPECT_TRUE(table.isOpen());
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.AbsolutePosition(), -1);
    // The scan tells an empty table by this error's number.
    const auto [number, description] = errorOf([&] { table.MoveFirst(); });
    EXPECT_EQ(number, ErrorNumber::NoCurrentRecord);
    EXPECT_EQ(description, QStringLiteral("No current record."));
    // Each of these needs a current row and must fail with the same number as MoveFirst, so a
    // caller can recognise the state whichever call it makes first.
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { table.MoveNext(); }, [&] { table.MoveLast(); }, [&] { table.field(0); },
             [&] { table.Edit(); }, [&] { table.Delete(); }, [&] { table.Bookmark(); }})
        EXPECT_EQ(errorOf(call).first, ErrorNumber::NoCurrentRecord);
}

TEST_F(SubscriberTableTest, ANewRowHoldsTheDefaultsOfTheFieldsNotSet) {
    table.AddNew();
    // The pending row can be read before Update. It starts as the defaults, and `setField`
    // replaces single values in it.
    EXPECT_EQ(table.currentRecord(), SubscriberRecord::defaults());
    table.setField(u"Name", QStringLiteral("John Doe"));
    table.setField(u"Password", QStringLiteral("SECRET"));
    table.setField(u"Email", QStringLiteral("John@Example.org"));
    table.setField(u"Scan_For_Newmail", QStringLiteral("No"));
    table.Update();
    table.Refresh();

    ASSERT_FALSE(table.Eof());
    SubscriberRecord expected = SubscriberRecord::defaults();
    expected[SubscriberField::Name] = QStringLiteral("John Doe");
    expected[SubscriberField::Password] = QStringLiteral("SECRET");
    expected[SubscriberField::Email] = QStringLiteral("John@Example.org");
    EXPECT_EQ(table.currentRecord(), expected);
    EXPECT_EQ(table.field(u"Forward"), QStringLiteral("No"));
    EXPECT_EQ(table.field(u"fwd_mail"), QStringLiteral("0"));
    EXPECT_EQ(table.field(9), QStringLiteral("0"));
}

TEST_F(SubscriberTableTest, FieldsAreReadByOrdinalOrByNameOnly) {
    fill({QStringLiteral("Ann")});
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal)
        EXPECT_EQ(table.field(ordinal),
                  table.field(QString::fromLatin1(subscriberFieldInfo(ordinal).name).toLower()));
    // The ordinals run from 0 to 11, so 12 is the first one past the end. A name has to match a
    // field's whole name apart from letter case; text that merely begins with one is not found.
    EXPECT_EQ(errorOf([&] { table.field(12); }).first, ErrorNumber::ItemNotFound);
    EXPECT_EQ(errorOf([&] { table.field(u"Nickname"); }).first, ErrorNumber::ItemNotFound);
    EXPECT_EQ(errorOf([&] { table.field(u"Name FROM Names --"); }).first,
              ErrorNumber::ItemNotFound);
}

TEST_F(SubscriberTableTest, RowsComeInTheOrderTheyWereAdded) {
    // These names are in neither alphabetical nor reverse order, so a sorted result would show.
    // After alice is deleted, Dave must come last and not in the place she left.
    fill({QStringLiteral("Carol"), QStringLiteral("alice"), QStringLiteral("Bob")});
    EXPECT_EQ(names(table), (QStringList{u"Carol"_s, u"alice"_s, u"Bob"_s}));
    ASSERT_NO_THROW(table.FindFirst(QStringLiteral("alice")));
    table.Delete();
    add(table, QStringLiteral("Dave"));
    table.Refresh();
    EXPECT_EQ(names(table), (QStringList{u"Carol"_s, u"Bob"_s, u"Dave"_s}));
}

TEST_F(SubscriberTableTest, FindFirstIgnoresLetterCaseAndTakesTheTextLiterally) {
    fill({QStringLiteral("John Doe"), QStringLiteral("O'Brien"), QStringLiteral("élan"),
          QStringLiteral("a%b"), QStringLiteral("c_d"), QStringLiteral("e\\f")});
    struct Case {
        QString search;
        QString found; // empty: no match
    };
    const Case cases[] = {
        {u"JOHN DOE"_s, u"John Doe"_s},
        {u"john doe"_s, u"John Doe"_s},
        {u"O'BRIEN"_s, u"O'Brien"_s},
        {u"ÉLAN"_s, u"élan"_s},
        {u"A%B"_s, u"a%b"_s},
        {u"C_D"_s, u"c_d"_s},
        {u"E\\F"_s, u"e\\f"_s},
        {u"a_b"_s, {}},    // no wildcard for one character
        {u"c%"_s, {}},     // nor for many
        {u"e\\\\f"_s, {}}, // no escapes
        {u"elan"_s, {}},   // accents are not letter case
        {u"John"_s, {}},
        {u" John Doe"_s, {}}, // blanks count
        {u"' OR '1'='1"_s, {}},
        {u""_s, {}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        // Starting from the last row, position 5, serves both outcomes: a match such as John Doe
        // at position 0 proves that the search begins at the first row, and a failed search must
        // leave the position at 5.
        table.MoveLast();
        table.FindFirst(c.search);
        EXPECT_EQ(table.NoMatch(), c.found.isEmpty());
        if (c.found.isEmpty()) {
            EXPECT_EQ(table.AbsolutePosition(), 5); // the cursor stays where it was
        } else {
            EXPECT_EQ(table.field(0), c.found);
        }
    }
}

TEST_F(SubscriberTableTest, ANameWithAnApostropheIsStoredFoundAndDeleted) {
    fill({QStringLiteral("Ann"), QStringLiteral("O'Brien")});
    table.FindFirst(QStringLiteral("o'brien"));
    ASSERT_FALSE(table.NoMatch());
    EXPECT_EQ(table.AbsolutePosition(), 1);
    table.Delete();
    // The rows are read again from the file, so the failed search that follows shows that the row
    // is gone there and not just from this binding's list.
    table.Refresh();
    table.FindFirst(QStringLiteral("O'Brien"));
    EXPECT_TRUE(table.NoMatch());
    EXPECT_EQ(names(table), QStringList{u"Ann"_s});
}

TEST_F(SubscriberTableTest, UpdateRefusesBrokenRulesStoresNothingAndKeepsThePendingRow) {
    fill({QStringLiteral("élan"), QStringLiteral("bob")});
    struct Case {
        const char* field;
        std::optional<QString> value;
        int number;
        QStringList mentions;
    };
    // Lengths are one past the limit: 51 for a name of 50, 17 for a password of 16, 101 for an
    // address of 100, 9 for a conference of 8 and 6 for a flag of 5. The duplicates differ from
    // stored names in letter case or not at all, including outside ASCII.
    const Case cases[] = {
        {"Name", QString(51, u'n'), ErrorNumber::FieldTooSmall, {u"Name"_s, u"50"_s, u"51"_s}},
        {"Password", QString(17, u'p'), ErrorNumber::FieldTooSmall, {u"Password"_s, u"16"_s}},
        {"Email", QString(101, u'e'), ErrorNumber::FieldTooSmall, {u"Email"_s, u"100"_s}},
        {"Conf6", u"123456789"_s, ErrorNumber::FieldTooSmall, {u"Conf6"_s, u"8"_s}},
        {"Forward", u"Yes!!!"_s, ErrorNumber::FieldTooSmall, {u"Forward"_s, u"5"_s}},
        {"Fwd_Mail", QString(101, u'f'), ErrorNumber::FieldTooSmall, {u"Fwd_Mail"_s}},
        {"Name", u""_s, ErrorNumber::ZeroLengthText, {u"Name"_s, u"zero-length"_s}},
        {"Conf2", u""_s, ErrorNumber::ZeroLengthText, {u"Conf2"_s}},
        {"Name", std::nullopt, ErrorNumber::RequiredFieldMissing, {u"Name"_s, u"required"_s}},
        {"Password", std::nullopt, ErrorNumber::RequiredFieldMissing, {u"Password"_s}},
        {"Email", std::nullopt, ErrorNumber::RequiredFieldMissing, {u"Email"_s}},
        {"Name", u"BOB"_s, ErrorNumber::DuplicateValue, {u"BOB"_s, u"letter case"_s}},
        {"Name", u"ÉLAN"_s, ErrorNumber::DuplicateValue, {u"ÉLAN"_s}},
        {"Name", u"bob"_s, ErrorNumber::DuplicateValue, {u"already"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value.value_or(u"(none)"_s).toStdString());
        // Each case starts from a complete, acceptable row and then spoils one field, so the error
        // can come only from that field.
        table.AddNew();
        table.setField(u"Name", u"newcomer"_s);
        table.setField(u"Password", u"SECRET"_s);
        table.setField(u"Email", u"new@example.org"_s);
        // The optional is dereferenced unchecked, so the field names in the cases must be real
        // ones.
        const int ordinal = *subscriberFieldOrdinal(QString::fromLatin1(c.field));
        if (c.value)
            table.setField(ordinal, *c.value);
        else
            table.setFieldNull(ordinal);
        const auto [number, description] = errorOf([&] { table.Update(); });
        EXPECT_EQ(number, c.number);
        for (const QString& word : c.mentions)
            EXPECT_TRUE(description.contains(word)) << description.toStdString();
        // A refused Update keeps the row pending so that a user can correct it. The case therefore
        // has to cancel it before the next one starts.
        EXPECT_EQ(table.EditMode(), SubscriberTable::Editing::AddNew);
        table.CancelUpdate();
    }
    table.Refresh();
    EXPECT_EQ(names(table), (QStringList{u"élan"_s, u"bob"_s}));

    // Renaming to another row's name in other letters is refused the same way.
    table.FindFirst(u"bob"_s);
    table.Edit();
    table.setField(u"Name", u"Élan"_s);
    // The new address would be acceptable alone. It must still not be stored, because an Update
    // takes the changed fields together or not at all.
    table.setField(u"Email", u"changed@example.org"_s);
    EXPECT_EQ(errorOf([&] { table.Update(); }).first, ErrorNumber::DuplicateValue);
    table.CancelUpdate();
    table.Refresh();
    table.FindFirst(u"bob"_s);
    EXPECT_EQ(table.field(u"Email"), u"someone@example.org"_s);
}

TEST_F(SubscriberTableTest, ChangingNeedsEditOrAddNewAndMovingDropsThePendingChange) {
    fill({QStringLiteral("Ann"), QStringLiteral("Bob")});
    EXPECT_EQ(errorOf([&] { table.Update(); }).first, ErrorNumber::UpdateWithoutEdit);
    EXPECT_EQ(errorOf([&] { table.setField(2, u"x@y"_s); }).first, ErrorNumber::UpdateWithoutEdit);

    // Leaving a row drops its pending change without an error, for Edit and AddNew alike. While
    // the change is pending, `field` returns the new value; the names and the address read after
    // Refresh show that neither change reached the file.
    table.Edit();
    table.setField(u"Email", u"dropped@example.org"_s);
    EXPECT_EQ(table.field(u"Email"), u"dropped@example.org"_s);
    table.MoveNext();
    table.AddNew();
    table.setField(u"Name", u"Dropped"_s);
    table.MoveFirst();
    table.Refresh();
    EXPECT_EQ(names(table), (QStringList{u"Ann"_s, u"Bob"_s}));
    table.MoveFirst();
    EXPECT_EQ(table.field(u"Email"), u"someone@example.org"_s);
}

TEST_F(SubscriberTableTest, DeleteLeavesNoCurrentRowUntilTheCursorMoves) {
    fill({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // With b deleted from a, b, c the position is -1, yet Eof is false: the cursor stands in the
    // gap. MoveNext goes on to c and does not skip it, so a loop can delete rows as it walks.
    table.MoveNext();
    table.Delete();
    EXPECT_EQ(errorOf([&] { table.field(0); }).first, ErrorNumber::NoCurrentRecord);
    EXPECT_EQ(table.AbsolutePosition(), -1);
    EXPECT_FALSE(table.Eof());
    table.MoveNext();
    EXPECT_EQ(table.field(0), u"c"_s);

    // Deleting the last row: the next move passes the end, MoveLast finds the new last.
    table.Delete();
    table.MoveNext();
    EXPECT_TRUE(table.Eof());
    table.MoveLast();
    EXPECT_EQ(table.field(0), u"a"_s);

    // Deleting the only row leaves an empty table.
    table.Delete();
    table.MoveNext();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(errorOf([&] { table.MoveLast(); }).first, ErrorNumber::NoCurrentRecord);
    table.Refresh();
    EXPECT_TRUE(table.Eof());
}

TEST_F(SubscriberTableTest, LastModifiedMarksTheRowAddedOrChangedLast) {
    // Until this binding has stored something there is no row to mark, and the bookmark says so
    // through `isValid`.
    EXPECT_FALSE(table.LastModified().isValid());
    add(table, u"a"_s);
    EXPECT_TRUE(table.Eof()); // no row was current before AddNew, none is after
    table.setBookmark(table.LastModified());
    EXPECT_EQ(table.field(0), u"a"_s);
    add(table, u"b"_s);
    table.Refresh();
    add(table, u"c"_s);
    // After storing a new row the cursor is back on the row current before AddNew.
    EXPECT_EQ(table.AbsolutePosition(), 0);
    // Three rows are now present and c was added last, so its bookmark leads to position 2
    // although the cursor had returned to position 0.
    table.setBookmark(table.LastModified());
    EXPECT_EQ(table.field(0), u"c"_s);
    EXPECT_EQ(table.AbsolutePosition(), 2);

    table.FindFirst(u"B"_s);
    const SubscriberBookmark b = table.Bookmark();
    table.Edit();
    table.setField(u"Conf1", u"12"_s);
    table.Update();
    // Editing a row does not change its bookmark, so the one taken before the edit equals
    // LastModified after it. The mark also outlives the Refresh below and still leads to b.
    EXPECT_EQ(table.LastModified(), b);
    table.MoveFirst();
    table.Refresh();
    table.setBookmark(table.LastModified());
    EXPECT_EQ(table.field(0), u"b"_s);
    EXPECT_EQ(table.field(u"Conf1"), u"12"_s);

    table.Delete();
    // A bookmark goes out of use with its row. Going to it raises the same error as a bookmark
    // that never marked a row.
    EXPECT_EQ(errorOf([&] { table.setBookmark(b); }).first, ErrorNumber::InvalidBookmark);
    EXPECT_EQ(errorOf([&] { table.setBookmark({}); }).first, ErrorNumber::InvalidBookmark);
}

// Conf1 may be stored without a value, but a SubscriberRecord holds only texts, so `currentRecord`
// refuses the whole row and names the field. Single fields that have a value stay readable, and
// `isNull` tells the others.
TEST_F(SubscriberTableTest, AFieldWithoutAValueCannotBeReadAsText) {
    fill({QStringLiteral("a")});
    table.Edit();
    table.setFieldNull(int(SubscriberField::Conf1));
    table.Update();
    table.Refresh();
    EXPECT_TRUE(table.isNull(int(SubscriberField::Conf1)));
    const auto [number, description] = errorOf([&] { table.currentRecord(); });
    EXPECT_EQ(number, ErrorNumber::InvalidUseOfNull);
    EXPECT_TRUE(description.contains(u"Conf1"_s)) << description.toStdString();
    EXPECT_EQ(table.field(0), u"a"_s);
}

TEST_F(SubscriberTableTest, TwoBindingsSeeEachOthersChangesAfterRefresh) {
    SubscriberTable other;
    // The full path and the relative name used by the fixture lead to the same file, so both
    // bindings work on the same rows.
    other.setDatabaseName(databasePath());
    other.Refresh();

    add(table, u"Ann"_s);
    EXPECT_EQ(other.RecordCount(), 0);
    other.FindFirst(u"ann"_s);
    EXPECT_TRUE(other.NoMatch()); // not among the rows it has read
    other.Refresh();
    EXPECT_EQ(names(other), QStringList{u"Ann"_s});

    // Each binding writes only the fields it set.
    table.Refresh();
    other.MoveFirst();
    other.Edit();
    other.setField(u"Email", u"other@example.org"_s);
    other.Update();
    // At this point `table` still holds Ann's old address. Writing the full row would put it back
    // over the other binding's change; writing only Forward keeps both.
    table.Edit();
    table.setField(u"Forward", u"Yes"_s);
    table.Update();
    table.Refresh();
    EXPECT_EQ(table.field(u"Email"), u"other@example.org"_s);
    EXPECT_EQ(table.field(u"Forward"), u"Yes"_s);

    other.Refresh();
    other.Delete();
    table.Edit();
    table.setField(u"Conf1", u"3"_s);
    // The row is still in this binding's list but no longer in the file. Update and Delete both
    // have to report that, since success would claim a change that never happened.
    EXPECT_EQ(errorOf([&] { table.Update(); }).first, ErrorNumber::RecordIsDeleted);
    table.CancelUpdate();
    EXPECT_EQ(errorOf([&] { table.Delete(); }).first, ErrorNumber::RecordIsDeleted);
    table.Refresh();
    EXPECT_TRUE(table.Eof());
}

TEST_F(SubscriberTableTest, ARowReplacedByAnotherBindingIsNeitherChangedNorDeleted) {
    fill({QStringLiteral("Ann"), QStringLiteral("Bob")});
    // The other binding deletes the last row and adds one, which takes the
    // place the deleted row held in the file.
    SubscriberTable other;
    other.setDatabaseName(databasePath());
    other.Refresh();
    other.MoveLast();
    other.Delete();
    add(other, u"Cleo"_s, u"CLEO"_s, u"cleo@example.org"_s);

    // The place in the file that Bob held now belongs to Cleo, so finding a row there is not
    // enough. A write has to make sure that it is still the row this binding read, or Bob's change
    // would land on Cleo.
    table.MoveLast(); // Bob, as this binding read him
    table.Edit();
    table.setField(u"Email", u"bob@example.net"_s);
    EXPECT_EQ(errorOf([&] { table.Update(); }).first, ErrorNumber::RecordIsDeleted);
    table.CancelUpdate();
    // Deleting Bob must neither report success nor touch Cleo in his place.
    EXPECT_EQ(errorOf([&] { table.Delete(); }).first, ErrorNumber::RecordIsDeleted);
    EXPECT_EQ(table.field(0), u"Bob"_s); // nothing deleted here either

    table.Refresh();
    EXPECT_EQ(names(table), (QStringList{u"Ann"_s, u"Cleo"_s}));
    table.FindFirst(u"Cleo"_s);
    EXPECT_EQ(table.field(u"Email"), u"cleo@example.org"_s);
}

TEST_F(SubscriberTableTest, EveryBindingHasItsOwnConnectionAndReleasesIt) {
    // Qt keeps connection names for the whole application, so the filter picks those with this
    // store's prefix. The fixture's own binding accounts for one, which makes two while `second`
    // is open.
    const auto ours = [] {
        return QSqlDatabase::connectionNames().filter(QStringLiteral("quillon.store."));
    };
    {
        SubscriberTable second;
        second.setDatabaseName(databasePath());
        second.Refresh();
        EXPECT_EQ(ours().size(), 2);
        second.Close();
        EXPECT_EQ(ours().size(), 1);
        EXPECT_TRUE(second.Eof());
        // A closed binding answers with ObjectClosed, unlike an open but empty one, which gives
        // NoCurrentRecord. Refresh opens it again, and leaving the block must then release the
        // connection through the destructor.
        EXPECT_EQ(errorOf([&] { second.MoveFirst(); }).first, ErrorNumber::ObjectClosed);
        second.Refresh();
        EXPECT_EQ(ours().size(), 2);
    }
    EXPECT_EQ(ours().size(), 1);
    table.Close();
    // Closing an already closed binding must be accepted without an error.
    table.Close();
    EXPECT_TRUE(ours().isEmpty());
}

TEST_F(SubscriberTableTest, TheRecordSourceIsTheTableOrItsSelectStar) {
    fill({QStringLiteral("Ann")});
    // Keywords and the table name may be in any letter case, extra blanks are allowed, and the
    // bare table name means the same as the select.
    for (const QString& source :
         {u"select * from [Names]"_s, u"SELECT *  FROM [names]"_s, u"Names"_s}) {
        table.setRecordSource(source);
        table.Refresh();
        EXPECT_EQ(names(table), QStringList{u"Ann"_s});
    }
    const auto [number, description] =
        errorOf([&] { table.setRecordSource(u"Names; DROP TABLE Names"_s); });
    EXPECT_EQ(number, ErrorNumber::RecordSourceNotFound);
    // A refused source leaves the earlier one in force. The loop ended with "Names", so the table
    // can still be read and its one row is still there.
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.RecordSource(), u"Names"_s);
}

TEST_F(SubscriberTableTest, ARelativeNameMeansTheApplicationDirectoryNotTheWorkingDirectory) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString decoy = QDir(elsewhere.path()).filePath(u"notify.mdb"_s);
    createSubscriberDatabaseFile(decoy);
    {
        SubscriberTable decoyTable;
        decoyTable.setDatabaseName(decoy);
        decoyTable.Refresh();
        // The row in the decoy is what tells the two files apart: a name resolved against the
        // working directory would give a count of 1, the fixture's empty file gives 0.
        add(decoyTable, u"Decoy"_s);
    }
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    table.Refresh();
    // The count is kept and the working directory put back before the check, because the directory
    // belongs to the whole process and later tests run in it.
    const int count = table.RecordCount();
    QDir::setCurrent(saved);
    EXPECT_EQ(count, 0);
}

TEST_F(SubscriberTableTest, EveryCharacterOfThePathIsTakenLiterally) {
    // In a URI # and ? would end the path and %20 would become a blank, so a name passed on as a
    // URI without escaping would lead to another file.
    const QString directory = appFile(u"dir with #?%20 & é"_s);
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString path = directory + u"/notify.mdb"_s;
    createSubscriberDatabaseFile(path);
    SubscriberTable other;
    other.setDatabaseName(path);
    other.Refresh();
    add(other, u"Ann"_s);
    other.Refresh();
    EXPECT_EQ(names(other), QStringList{u"Ann"_s});
    other.Close();
    // After Close the directory must hold the database alone, with no side files left over and no
    // second file under a misread name.
    EXPECT_EQ(QDir(directory).entryList(QDir::Files | QDir::Hidden), QStringList{u"notify.mdb"_s});
}

TEST_F(SubscriberTableTest, AMissingFileIsReportedAndNotCreated) {
    for (const QString& name : {u"missing.mdb"_s, u"x"_s, QString()}) {
        SubscriberTable missing;
        missing.setDatabaseName(name);
        const auto [number, description] = errorOf([&] { missing.Refresh(); });
        EXPECT_EQ(number, ErrorNumber::DatabaseFileNotFound) << name.toStdString();
        EXPECT_FALSE(missing.isOpen());
        // Without a name there is no file path to look at, so this check is left out for the empty
        // one.
        if (!name.isEmpty()) {
            EXPECT_FALSE(QFile::exists(appFile(name)));
        }
    }
}

TEST_F(SubscriberTableTest, AForeignFileUnderTheNameIsReportedAndLeftAlone) {
    const QString path = appFile(u"foreign.mdb"_s);
    const auto sqliteFile = [&](const char* sql) {
        // An earlier case has left its content under the same path, and SQLite would open that
        // instead of starting a new database.
        QFile::remove(path);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return fileBytes(path);
    };
    struct Case {
        const char* what;
        std::function<QByteArray()> make;
        int number;
        const char* mentions;
    };
    const Case cases[] = {
        {"an Access file",
         [] {
             // The length is given because the text contains zero bytes, and a plain C string
             // would end at the first. These 20 bytes and the 4076 that follow make 4096.
             return QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) +
                    QByteArray(4076, '\x00');
         },
         ErrorNumber::NotADatabase, "not an SQLite database file"},
        {"an empty file", [] { return QByteArray(); }, ErrorNumber::NotADatabase,
         "not a subscriber database"},
        {"a text file", [] { return QByteArray(200, 'x'); }, ErrorNumber::NotADatabase,
         "not a subscriber database"},
        {"another SQLite database", [&] { return sqliteFile("CREATE TABLE other (x)"); },
         ErrorNumber::RecordSourceNotFound, "holds no table Names"},
        {"another table called Names",
         [&] { return sqliteFile("CREATE TABLE Names (Name TEXT, Age INTEGER)"); },
         ErrorNumber::NotADatabase, "not a subscriber database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray content = c.make();
        writeFile(path, content);
        // The fixture's binding still has its own database open in the first case. A failed
        // Refresh must leave it closed and at the end, not showing rows of the previous file.
        table.setDatabaseName(u"foreign.mdb"_s);
        const auto [number, description] = errorOf([&] { table.Refresh(); });
        EXPECT_EQ(number, c.number);
        EXPECT_TRUE(description.contains(QLatin1StringView(c.mentions)))
            << description.toStdString();
        EXPECT_TRUE(description.contains(path)) << description.toStdString();
        EXPECT_FALSE(table.isOpen());
        EXPECT_TRUE(table.Eof());
        // Looking at a foreign file must not alter a byte of it. Switching SQLite to write-ahead
        // logging could create the -wal file checked next, so that must not happen either.
        EXPECT_EQ(fileBytes(path), content);
        EXPECT_FALSE(QFile::exists(path + u"-wal"_s));
    }
}

TEST_F(SubscriberTableTest, ValidateComesBeforeEachActionAndRepositionAfterEachMove) {
    fill({QStringLiteral("a"), QStringLiteral("b")});
    // The spies are attached after the rows are in place, so their counts start with the moves
    // below. Three actions give three Validate signals, but the search for "nobody" moves nothing
    // and leaves two Repositions.
    QSignalSpy validate(&table, &SubscriberTable::Validate);
    QSignalSpy reposition(&table, &SubscriberTable::Reposition);
    table.MoveNext();
    table.FindFirst(u"nobody"_s);
    table.FindFirst(u"A"_s);
    ASSERT_EQ(validate.size(), 3);
    EXPECT_EQ(validate[0][0].value<SubscriberTable::RecordAction>(),
              SubscriberTable::RecordAction::MoveNext);
    EXPECT_EQ(validate[2][0].value<SubscriberTable::RecordAction>(),
              SubscriberTable::RecordAction::Find);
    EXPECT_EQ(reposition.size(), 2); // no move without a match
}

// Two programs on one file.
class SubscriberTableProcessTest : public SubscriberTableTest {
protected:
    void startPeer(QProcess& peer, const QStringList& arguments) {
        peer.start(builtFile(u"store_peer"_s), QStringList{databasePath()} + arguments);
        ASSERT_TRUE(peer.waitForStarted(30000));
    }
    void waitForLine(QProcess& peer, const QByteArray& line) {
        // Output may arrive in pieces, so the loop waits until a whole line is there and gives up
        // if nothing comes within 30 seconds.
        while (!peer.canReadLine()) {
            ASSERT_TRUE(peer.waitForReadyRead(30000)) << peer.readAllStandardError().toStdString();
        }
        ASSERT_EQ(peer.readLine().trimmed(), line);
    }
    QByteArray run(const QStringList& arguments) {
        QProcess peer;
        peer.start(builtFile(u"store_peer"_s), QStringList{databasePath()} + arguments);
        EXPECT_TRUE(peer.waitForFinished(60000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        return peer.readAllStandardOutput().trimmed();
    }
};

TEST_F(SubscriberTableProcessTest, ChangesFromAnotherProcessShowAfterRefresh) {
    add(table, u"Ann"_s);
    EXPECT_EQ(run({u"find"_s, u"ANN"_s}), QByteArray("someone@example.org"));
    EXPECT_EQ(run({u"add"_s, u"Zoë"_s, u"PW"_s, u"zoe@example.org"_s}), QByteArray("added"));
    // The binding counts its own added row at once, but Zoë, added by the other process, appears
    // only after the Refresh below.
    EXPECT_EQ(table.RecordCount(), 1);
    table.Refresh();
    EXPECT_EQ(names(table), (QStringList{u"Ann"_s, u"Zoë"_s}));
    table.FindFirst(u"ZOË"_s);
    EXPECT_EQ(table.field(u"Email"), u"zoe@example.org"_s);
}

TEST_F(SubscriberTableProcessTest, AWriteWaitsForABriefLockElsewhere) {
    QProcess peer;
    startPeer(peer, {u"hold-lock"_s, u"300"_s});
    // The write may start only once the peer has said that it holds the lock; otherwise it could
    // get in first and the test would pass without any waiting.
    waitForLine(peer, "locked");
    // The peer lets go after a moment on its own; the write waits for it.
    EXPECT_NO_THROW(add(table, u"Ann"_s));
    ASSERT_TRUE(peer.waitForFinished(30000));
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(SubscriberTableProcessTest, ALockHeldTooLongIsAClearErrorAndStoresNothing) {
    // A short timeout keeps the test quick, since this peer does not let go until its input is
    // closed.
    table.setBusyTimeout(100);
    table.Refresh();
    QProcess peer;
    startPeer(peer, {u"hold-lock"_s, u"-1"_s});
    waitForLine(peer, "locked");
    table.AddNew();
    table.setField(u"Name", u"Ann"_s);
    const auto [number, description] = errorOf([&] { table.Update(); });
    // The peer is released and waited for before the results are checked, so the second Update
    // below meets no lock. The row stayed pending after the first failure, so its name need not be
    // set again.
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(30000));
    EXPECT_EQ(number, ErrorNumber::RecordLocked);
    EXPECT_TRUE(description.contains(u"locked"_s)) << description.toStdString();
    EXPECT_EQ(table.EditMode(), SubscriberTable::Editing::AddNew);
    table.Update(); // the same row goes in once the lock is gone
    table.Refresh();
    EXPECT_EQ(names(table), QStringList{u"Ann"_s});
}

} // namespace
