/*
 * Checks the subscriber database from both sides: the program's functions create or locate the
 * file, then a raw SQLite connection examines what it holds and what it refuses. Most tests begin
 * with CreateSubscriberDatabase() and open databasePath() with or without the letter-case
 * collation, which decides whether that connection can write names. The rest cover the field
 * table, file creation and path rules, and a scan of the store's sources for widget use.
 */
#include "StoreTestSupport.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "core/SettingsStore.h"
#include "store/SubscriberDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sqlite3.h>

using namespace quillon;
using namespace quillon::test;

namespace {

class SubscriberDatabaseTest : public TestEnvironment {
protected:
    // CreateSubscriberDatabase() takes no path, so this name and directory must match the ones it
    // uses.
    QString databasePath() const { return appFile(QStringLiteral("notify.mdb")); }
};

TEST_F(SubscriberDatabaseTest, CreatesTheNamesTableWithItsFieldsInOrdinalOrder) {
    CreateSubscriberDatabase();
    RawSqlite db(databasePath(), RawSqlite::Collation::Missing);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "PRAGMA table_info(Names)", -1, &statement, nullptr),
              SQLITE_OK);
    int ordinal = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Stops a surplus column from reaching subscriberFieldInfo() with an ordinal out of range.
        // Missing columns are caught by the count after the loop.
        ASSERT_LT(ordinal, SubscriberFieldCount);
        const SubscriberFieldInfo& info = subscriberFieldInfo(ordinal);
        const auto text = [statement](int column) {
            return QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        };
        SCOPED_TRACE(info.name);
        EXPECT_EQ(text(1), QLatin1StringView(info.name));
        EXPECT_EQ(text(2), QStringLiteral("TEXT"));
        EXPECT_EQ(sqlite3_column_int(statement, 3) != 0, info.required);
        // SQLite reports a default as SQL source text, quotes included: a default of No comes back
        // as 'No'.
        EXPECT_EQ(text(4), QStringLiteral("'%1'").arg(QLatin1StringView(info.defaultValue)));
        ++ordinal;
    }
    sqlite3_finalize(statement);
    EXPECT_EQ(ordinal, SubscriberFieldCount);
}

TEST_F(SubscriberDatabaseTest, FieldTableMatchesTheSizesRequiredFlagsAndDefaults) {
    struct Expected {
        const char* name;
        int size;
        bool required;
        const char* defaultValue;
    };
    // Written out by hand on purpose: other tests read their limits from subscriberFieldInfo() and
    // would follow a mistaken change there without failing.
    const Expected expected[] = {
        {"Name", 50, true, "0"},     {"Password", 16, true, "0"},
        {"Email", 100, true, "0"},   {"Scan_For_Newmail", 5, false, "No"},
        {"Conf1", 8, false, "0"},    {"Conf2", 8, false, "0"},
        {"Conf3", 8, false, "0"},    {"Conf4", 8, false, "0"},
        {"Conf5", 8, false, "0"},    {"Conf6", 8, false, "0"},
        {"Forward", 5, false, "No"}, {"Fwd_Mail", 100, false, "0"},
    };
    for (int i = 0; i < SubscriberFieldCount; ++i) {
        const SubscriberFieldInfo& info = subscriberFieldInfo(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(info.name, expected[i].name);
        EXPECT_EQ(info.size, expected[i].size);
        EXPECT_EQ(info.required, expected[i].required);
        EXPECT_STREQ(info.defaultValue, expected[i].defaultValue);
        // The lookup ignores letter case, so NAME gives 0. An unknown name gives an empty
        // optional, which equals no ordinal.
        EXPECT_EQ(subscriberFieldOrdinal(QString::fromLatin1(info.name).toUpper()), i);
    }
    EXPECT_FALSE(subscriberFieldOrdinal(u"Name; DROP TABLE Names").has_value());
}

TEST_F(SubscriberDatabaseTest, TheIndexNameIsUniqueAndBlindToLetterCase) {
    CreateSubscriberDatabase();
    RawSqlite db(databasePath(), RawSqlite::Collation::Missing);
    // The result joins the index name and its unique flag, so "Name 1" is a unique index called
    // Name.
    EXPECT_EQ(db.scalar(QStringLiteral(
                  "SELECT name || ' ' || \"unique\" FROM pragma_index_list('Names')")),
              QStringLiteral("Name 1"));
    // key = 1 leaves out the rowid column that SQLite appends to an index and lists here as well.
    EXPECT_EQ(db.scalar(QStringLiteral(
                  "SELECT name || ' ' || coll FROM pragma_index_xinfo('Name') WHERE key = 1")),
              QStringLiteral("Name QUILLON_NOCASE"));
}

TEST_F(SubscriberDatabaseTest, TheFileIsForItsOwnerOnlyAlsoWhileInUse) {
    CreateSubscriberDatabase();
    EXPECT_EQ(fileMode(databasePath()), 0600);
    RawSqlite db(databasePath(), RawSqlite::Collation::Registered);
    // The write comes first and db stays open through the loop: in WAL mode SQLite creates these
    // two files on use and normally removes them when the last connection closes.
    ASSERT_EQ(db.insert(validRawRow(QStringLiteral("A"))), SQLITE_OK)
        << db.errorText().toStdString();
    // The journal files beside it carry the same rows while a connection is open.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString journal = databasePath() + QLatin1StringView(suffix);
        ASSERT_TRUE(QFile::exists(journal)) << suffix;
        EXPECT_EQ(fileMode(journal), 0600) << suffix;
    }
}

TEST_F(SubscriberDatabaseTest, TheDatabaseItselfRefusesWhatTheProgramRefuses) {
    CreateSubscriberDatabase();
    RawSqlite db(databasePath(), RawSqlite::Collation::Registered);
    // This row stays throughout. The duplicate cases collide with it, and the checks after the
    // loop read it.
    ASSERT_EQ(db.insert(validRawRow(QStringLiteral("élan"))), SQLITE_OK);

    struct Case {
        const char* what;
        int ordinal;
        std::optional<QString> value;
        bool accepted;
    };
    // Limits count characters, not bytes: 50 é take 100 bytes in UTF-8 and still fit a Name of 50.
    // NULL is refused in the three required fields only.
    std::vector<Case> cases = {
        {"same name in capitals", 0, QStringLiteral("ÉLAN"), false},
        {"same name", 0, QStringLiteral("élan"), false},
        {"50 accented characters", 0, QString(50, QChar(u'é')), true},
        {"51 accented characters", 0, QString(51, QChar(u'é')), false},
        {"no name", 0, std::nullopt, false},
        {"no password", 1, std::nullopt, false},
        {"no email", 2, std::nullopt, false},
        {"no forward address", 11, std::nullopt, true},
        {"no conference", 4, std::nullopt, true},
    };
    // Adds three cases for each field. For Conf1, of size 8, eight x pass, nine fail and a
    // zero-length text fails.
    for (int ordinal = 0; ordinal < SubscriberFieldCount; ++ordinal) {
        const int size = subscriberFieldInfo(ordinal).size;
        cases.push_back({"at the limit", ordinal, QString(size, QChar(u'x')), true});
        cases.push_back({"one over the limit", ordinal, QString(size + 1, QChar(u'x')), false});
        // A zero-length text is not NULL: optional fields accept NULL but refuse this.
        cases.push_back({"zero-length", ordinal, QString(QLatin1StringView("")), false});
    }
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " in " + subscriberFieldInfo(c.ordinal).name);
        // A fresh name for each case keeps a refusal from being a mere clash with an earlier row.
        // For ordinal 0 the next line replaces it.
        RawValues row = validRawRow(QStringLiteral("row %1").arg(++serial));
        row[size_t(c.ordinal)] = c.value;
        EXPECT_EQ(db.insert(row) == SQLITE_OK, c.accepted) << db.errorText().toStdString();
        // Clears an accepted row, so that the next case meets only the élan row.
        db.exec(QStringLiteral("DELETE FROM Names WHERE Name <> 'élan'"));
    }

    // Neither a number nor a blob passes for a text.
    EXPECT_NE(db.exec(QStringLiteral("UPDATE Names SET Conf1 = x'3132'")), SQLITE_OK);
    // The blob is two bytes long, within the 8 allowed, so its length is not what refuses it. The
    // stored value must still be text afterwards.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT typeof(Conf1) FROM Names")), QStringLiteral("text"));
}

TEST_F(SubscriberDatabaseTest, AToolWithoutTheCollationCanReadButNotWrite) {
    CreateSubscriberDatabase();
    {
        // The inner block closes the writer before the other tool opens the file.
        RawSqlite writer(databasePath(), RawSqlite::Collation::Registered);
        ASSERT_EQ(writer.insert(validRawRow(QStringLiteral("Bob"))), SQLITE_OK);
    }
    RawSqlite tool(databasePath(), RawSqlite::Collation::Missing);
    // Reading the names needs no comparison, so the missing collation does not matter here.
    EXPECT_EQ(tool.scalar(QStringLiteral("SELECT Name FROM Names")), QStringLiteral("Bob"));
    EXPECT_NE(tool.insert(validRawRow(QStringLiteral("BOB"))), SQLITE_OK);
    // BOB would also be refused as a duplicate of Bob. The message shows that the missing
    // collation stopped the insert instead.
    EXPECT_TRUE(tool.errorText().contains(QStringLiteral("QUILLON_NOCASE")))
        << tool.errorText().toStdString();
    EXPECT_NE(tool.exec(QStringLiteral("UPDATE Names SET Name = 'bob'")), SQLITE_OK);
    // (A query the planner answers from the index, such as count(*), needs the
    // collation too: such a tool loads libquillon_nocase.)
    EXPECT_EQ(tool.scalar(QStringLiteral("SELECT group_concat(Name) FROM Names")),
              QStringLiteral("Bob"));
}

TEST_F(SubscriberDatabaseTest, TheLoadableExtensionGivesOtherToolsTheSameRule) {
    CreateSubscriberDatabase();
    RawSqlite tool(databasePath(), RawSqlite::Collation::Missing);
    // SQLite keeps extension loading off by default, and this switches it on for the one
    // connection.
    ASSERT_EQ(sqlite3_enable_load_extension(tool.handle(), 1), SQLITE_OK);
    char* message = nullptr;
    const QByteArray extension = QFile::encodeName(builtFile(QStringLiteral("libquillon_nocase")));
    // With a null entry point SQLite looks for sqlite3_extension_init, then for a name derived
    // from the library's file name, so renaming the library can break loading.
    ASSERT_EQ(sqlite3_load_extension(tool.handle(), extension.constData(), nullptr, &message),
              SQLITE_OK)
        << (message ? message : "");
    // The names differ in case beyond ASCII too. SQLite's built-in NOCASE folds only A to Z and
    // would take them for two different names.
    EXPECT_EQ(tool.insert(validRawRow(QStringLiteral("Ærø"))), SQLITE_OK)
        << tool.errorText().toStdString();
    EXPECT_NE(tool.insert(validRawRow(QStringLiteral("æRØ"))), SQLITE_OK);
    EXPECT_EQ(tool.scalar(QStringLiteral("SELECT Name FROM Names WHERE Name = 'ÆRØ'")),
              QStringLiteral("Ærø"));
}

TEST_F(SubscriberDatabaseTest, CreationLeavesNothingButTheFile) {
    CreateSubscriberDatabase();
    // Hidden entries are listed as well, so a leftover temporary file with a leading dot would
    // show up.
    QStringList entries =
        QDir(appDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, QStringList{QStringLiteral("notify.mdb")});
}

TEST_F(SubscriberDatabaseTest, CreationNeverOverwritesAFileOfThatName) {
    // The length is explicit because the text contains zero bytes, where QByteArray would
    // otherwise stop: 4 + 15 + 1 = 20. The filler brings it to 2048.
    const QByteArray accessFile =
        QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\x5a');
    // Existence alone decides: an empty file is refused just like one with content, and its bytes
    // stay as they were.
    for (const QByteArray& content : {accessFile, QByteArray(), QByteArray("subscribers\n")}) {
        writeFile(databasePath(), content);
        EXPECT_EQ(errorOf([] { CreateSubscriberDatabase(); }).first, ErrorNumber::DatabaseExists);
        EXPECT_EQ(fileBytes(databasePath()), content);
    }
}

TEST_F(SubscriberDatabaseTest, CreationInAMissingDirectoryFailsClearly) {
    const QString path = appFile(QStringLiteral("no/such/dir/notify.mdb"));
    try {
        createSubscriberDatabaseFile(path);
        FAIL() << "created in a missing directory";
    } catch (const AppError& error) {
        EXPECT_EQ(error.number(), ErrorNumber::FileAccessError);
        // The description must carry the full path, so that the user can see which location
        // failed.
        EXPECT_TRUE(error.description().contains(path)) << error.description().toStdString();
    }
}

TEST_F(SubscriberDatabaseTest, StartUpCheckCreatesOnlyWhenMissingWhateverDataPathSays) {
    SettingsStore settings;
    // Points the setting at another file, to show that the start-up check neither creates nor
    // consults it.
    settings.WriteSetting(QStringLiteral("Setup"), QStringLiteral("DataPath"),
                          appFile(QStringLiteral("elsewhere.mdb")));
    EXPECT_TRUE(EnsureSubscriberDatabase());
    EXPECT_TRUE(QFile::exists(databasePath()));
    EXPECT_FALSE(QFile::exists(appFile(QStringLiteral("elsewhere.mdb"))));

    const QByteArray before = fileBytes(databasePath());
    // The result tells whether a file was created: true on the first call, false now that one
    // exists.
    EXPECT_FALSE(EnsureSubscriberDatabase());
    EXPECT_EQ(fileBytes(databasePath()), before);

    ASSERT_TRUE(QFile::remove(databasePath()));
    writeFile(databasePath(), "not ours");
    // A file that is no database also counts as present. CreateSubscriberDatabase() raises
    // DatabaseExists in that case, while this check returns false.
    EXPECT_FALSE(EnsureSubscriberDatabase());
    EXPECT_EQ(fileBytes(databasePath()), QByteArray("not ours"));
}

TEST_F(SubscriberDatabaseTest, RelativeNamesResolveAgainstTheApplicationDirectory) {
    const QString elsewhere = QDir::currentPath();
    // Were both directories the same, resolving against the wrong one would give the same answers
    // and the test would prove nothing.
    ASSERT_NE(QDir(elsewhere).absolutePath(), QDir(appDir()).absolutePath());
    EXPECT_EQ(resolveSubscriberDatabasePath(QStringLiteral("notify.mdb")), databasePath());
    // The detour through data is folded away, leaving the same path as the plain name.
    EXPECT_EQ(resolveSubscriberDatabasePath(QStringLiteral("data/../notify.mdb")), databasePath());
    EXPECT_EQ(resolveSubscriberDatabasePath(QStringLiteral("/srv/bbs/notify.mdb")),
              QStringLiteral("/srv/bbs/notify.mdb"));
    // An empty name stays empty instead of turning into the application directory.
    EXPECT_EQ(resolveSubscriberDatabasePath(QString()), QString());
}

TEST(StoreLayerTest, TheStoreUsesNoWidgets) {
    QDirIterator files(QStringLiteral(QUILLON_SOURCE_DIR "/src/store"), QDir::Files,
                       QDirIterator::Subdirectories);
    int looked = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray text = fileBytes(path);
        ++looked;
        // This is a plain text search, so even a comment mentioning one of these names fails the
        // test.
        EXPECT_FALSE(text.contains("QtWidgets") || text.contains("Qt6::Widgets") ||
                     text.contains("<QWidget") || text.contains("QDataWidgetMapper.h"))
            << path.toStdString();
    }
    // With a wrong source directory the loop would find no files and pass without checking
    // anything.
    EXPECT_GT(looked, 0);
}

} // namespace
