// The BBS's storage: password hashes, the files a new BBS is made of and who
// may read them, and the refusals of bad names.

#include "BbsStore.h"
#include "PasswordHash.h"
#include "Protocol.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillon::bbs;
namespace Error = quillon::protocol::Error;

namespace {

// Gives the permission bits without the file type. A failed stat gives 0, which equals none of the
// expected modes, so a missing file fails the check.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

TEST(PasswordHashTest, VerifiesWithoutLetterCaseOrPaddingAndNeverStoresTheClearText) {
    // Letter case is ignored on both sides: the password is set in mixed case and verified in
    // upper and lower case. Blanks at the end are ignored as well, since fixed-width fields pad
    // with them, but a blank in front makes a different password.
    const QString stored = hashPassword(QStringLiteral("Bramble"));
    EXPECT_FALSE(stored.contains(QStringLiteral("Bramble"), Qt::CaseInsensitive));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("scram-sha-256$")));
    EXPECT_TRUE(verifyPassword(QStringLiteral("BRAMBLE"), stored));
    EXPECT_TRUE(verifyPassword(QStringLiteral("bramble"), stored));
    EXPECT_TRUE(verifyPassword(QStringLiteral("BRAMBLE").leftJustified(32), stored))
        << "a padded field";
    EXPECT_FALSE(verifyPassword(QStringLiteral("BRAMBL"), stored));
    EXPECT_FALSE(verifyPassword(QStringLiteral(" BRAMBLE"), stored));
    EXPECT_FALSE(verifyPassword(QString(), stored));
    EXPECT_NE(hashPassword(QStringLiteral("Bramble")), stored) << "each hash has its own salt";
}

TEST(PasswordHashTest, DamagedHashesVerifyNothing) {
    const QString good = hashPassword(QStringLiteral("pw"));
    const QStringList parts = good.split(QLatin1Char('$'));
    // Each entry spoils one part of a good hash: the second field becomes 0 or a letter, the third
    // is emptied, the fields after the fourth are dropped, or the last two characters are cut off.
    // The right password is used throughout, so only the damage can make the check fail.
    for (const QString& bad :
         {QString(), QStringLiteral("pw"), QStringLiteral("md5$1$00$00"),
          parts[0] + QStringLiteral("$0$") + parts.mid(2).join(QLatin1Char('$')),
          parts[0] + QStringLiteral("$x$") + parts.mid(2).join(QLatin1Char('$')),
          parts[0] + QLatin1Char('$') + parts[1] + QStringLiteral("$$") +
              parts.mid(3).join(QLatin1Char('$')),
          parts.mid(0, 4).join(QLatin1Char('$')), good.chopped(2)}) {
        EXPECT_FALSE(verifyPassword(QStringLiteral("pw"), bad)) << bad.toStdString();
    }
}

class BbsStoreTest : public ::testing::Test {
protected:
    // Names a directory inside the temporary one that does not exist yet, so create has to make it
    // and its mode can be tested. QTemporaryDir removes everything when the test ends.
    QString dir() const { return QDir(m_tmp.path()).filePath(QStringLiteral("bbs")); }
    QTemporaryDir m_tmp;
};

TEST_F(BbsStoreTest, NewBbsIsForItsOwnerOnly) {
    BbsStore::create(dir(), QStringLiteral("Test BBS"), QStringLiteral("Sysop"),
                     QStringLiteral("pw"));
    // Owner-only on the directory keeps others out of all it holds; the key and the database are
    // restricted on their own as well, so they do not depend on it.
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(BbsStore::keyPath(dir())), 0600u);
    EXPECT_EQ(modeOf(QDir(dir()).filePath(QStringLiteral("bbs.db"))), 0600u);

    BbsStore store(dir());
    const QByteArray key = store.systemKey();
    // The key is kept as hex text, so 64 characters stand for 32 bytes.
    EXPECT_EQ(key.size(), 64);
    EXPECT_FALSE(QByteArray::fromHex(key).isEmpty());
    EXPECT_EQ(store.bbsName(), QStringLiteral("Test BBS"));
    EXPECT_EQ(store.sysopName(), QStringLiteral("Sysop"));
    EXPECT_EQ(store.conference(0)->name, QStringLiteral("Personal Mail"));
    // Looked up in capitals although it was created as "Sysop": names are found without regard to
    // case, as passwords are verified.
    const auto sysop = store.userByName(QStringLiteral("SYSOP"));
    ASSERT_TRUE(sysop);
    EXPECT_TRUE(verifyPassword(QStringLiteral("PW"), sysop->passwordHash));

    // A second BBS next to the first, made with the same password and sysop, so equal keys could
    // not be excused by different input.
    const QString other = QDir(m_tmp.path()).filePath(QStringLiteral("other"));
    BbsStore::create(other, QStringLiteral("Other"), QStringLiteral("Sysop"), QStringLiteral("pw"));
    EXPECT_NE(BbsStore(other).systemKey(), key) << "every BBS has a random key";
}

TEST_F(BbsStoreTest, RefusesToMakeABbsTwiceOrWithBadNames) {
    struct Case {
        const char* name;
        QString bbs;
        QString sysop;
        QString password;
    };
    // Each row breaks one rule and keeps the other values valid, so the error can only come from
    // that one. The sysop name of 29 characters is one too many, as the 28 accepted further down
    // show.
    const std::vector<Case> cases = {
        {"empty BBS name", QString(), QStringLiteral("Sysop"), QStringLiteral("pw")},
        {"BBS name too long", QString(53, QLatin1Char('b')), QStringLiteral("Sysop"),
         QStringLiteral("pw")},
        {"sysop name too long for its field", QStringLiteral("B"), QString(29, QLatin1Char('s')),
         QStringLiteral("pw")},
        {"blank sysop", QStringLiteral("B"), QStringLiteral("  "), QStringLiteral("pw")},
        {"empty password", QStringLiteral("B"), QStringLiteral("Sysop"), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(BbsStore::create(dir(), c.bbs, c.sysop, c.password), BbsError) << c.name;
        // The names have to be checked before anything is written; a key file left behind would
        // also get in the way of the next attempt in the same directory.
        EXPECT_FALSE(QFile::exists(BbsStore::keyPath(dir()))) << c.name << ": nothing half-made";
    }
    // Uses the longest sysop name allowed, in the directory that all the refused attempts were
    // aimed at.
    BbsStore::create(dir(), QStringLiteral("B"), QString(28, QLatin1Char('s')),
                     QStringLiteral("pw"));
    // A try block instead of EXPECT_THROW, because the code inside the error matters: a caller
    // must be able to tell an existing BBS from bad input.
    try {
        BbsStore::create(dir(), QStringLiteral("B"), QStringLiteral("Sysop"), QStringLiteral("pw"));
        FAIL() << "made twice";
    } catch (const BbsError& e) {
        EXPECT_EQ(e.code(), Error::AlreadyExists);
    }
    EXPECT_THROW(BbsStore(QDir(m_tmp.path()).filePath(QStringLiteral("none"))), BbsError);
}

TEST_F(BbsStoreTest, UserNamesAreUniqueWithoutRegardToCase) {
    BbsStore::create(dir(), QStringLiteral("B"), QStringLiteral("Sysop"), QStringLiteral("pw"));
    BbsStore store(dir());
    // The profile has to exist before a user can be given it; an unknown one is refused with
    // NotFound below.
    store.addProfile(QStringLiteral("Normal"));
    // The name is stored without the blanks around it. The profile is matched without regard to
    // case and stored in its registered spelling, so "NORMAL" reads back as "Normal".
    const int id = store.addUser(QStringLiteral("  Ann Smith "), QStringLiteral("pw"),
                                 QStringLiteral("NORMAL"));
    EXPECT_EQ(store.userById(id)->name, QStringLiteral("Ann Smith"));
    EXPECT_EQ(store.userById(id)->profile, QStringLiteral("Normal"));
    EXPECT_EQ(store.userByName(QStringLiteral("ann smith"))->id, id);
    struct Case {
        const char* name;
        QString user;
        QString profile;
        std::int32_t code;
    };
    // An empty profile is allowed, as the last line of the test shows, so the rows with one fail
    // for their name alone. The name of 73 characters is one above the limit.
    const std::vector<Case> cases = {
        {"same name, other case", QStringLiteral("ANN SMITH"), QString(), Error::UserExists},
        {"unknown profile", QStringLiteral("Bob"), QStringLiteral("< SELECT >"), Error::NotFound},
        {"name too long", QString(73, QLatin1Char('n')), QString(), Error::InvalidParameter},
        {"blank name", QStringLiteral("   "), QString(), Error::InvalidParameter},
    };
    for (const Case& c : cases) {
        try {
            store.addUser(c.user, QStringLiteral("pw"), c.profile);
            // ADD_FAILURE records the miss and lets the loop go on, where FAIL would leave the
            // test at the first one.
            ADD_FAILURE() << c.name;
        } catch (const BbsError& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
    }
    // The sysop from create and Ann Smith make two, so none of the refused calls left a user
    // behind.
    EXPECT_EQ(store.users().size(), 2);
    EXPECT_GT(store.addUser(QString(72, QLatin1Char('n')), QStringLiteral("pw"), QString()), 0);
}

} // namespace
