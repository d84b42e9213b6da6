// What the BBS keeps to authenticate the link: the SCRAM credentials that
// replace the older password hashes (and the older hashes still admitting their
// users once upgraded), the normalised password both ends derive the keys
// from, and the TLS identity an existing BBS gets on its next opening.

#include "BbsStore.h"
#include "Crypto.h"
#include "PasswordHash.h"
#include "RecordText.h"
#include "Scram.h"
#include "Sqlite.h"
#include "TlsIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillon;
using namespace quillon::bbs;

namespace {

// How bbsd normalised a password before the client had to do it itself.
QByteArray qtNormalised(const QString& password) {
    qsizetype end = password.size();
    while (end > 0 && password.at(end - 1) == QLatin1Char(' '))
        --end;
    return password.left(end).toUpper().toUtf8();
}

TEST(LinkCredentialsTest, BothEndsNormaliseEveryWindows1252PasswordAsTheServerDid) {
    for (int b = 1; b < 256; ++b) {
        const char byte[] = {'p', char(b), 'w', ' ', ' '};
        const QString text = RecordText::fromWindows1252(byte, sizeof byte);
        EXPECT_EQ(protocol::normalisedPassword(std::string_view(byte, sizeof byte)),
                  qtNormalised(text).toStdString())
            << "byte " << b;
    }
}

class StoredBbs : public ::testing::Test {
protected:
    void SetUp() override {
        BbsStore::create(dir(), QStringLiteral("Test BBS"), QStringLiteral("Sysop"),
                         QStringLiteral("pw"), HashCost::CheapForTests);
    }
    QString dir() const { return QDir(m_tmp.path()).filePath(QStringLiteral("bbs")); }
    QString storedHash() {
        return BbsStore(dir()).userByName(QStringLiteral("Sysop"))->passwordHash;
    }
    QTemporaryDir m_tmp;
};

// A BBS made before the SCRAM credentials keeps PBKDF2(password) itself, which
// would let anyone who reads the database log in: it is replaced on opening.
TEST_F(StoredBbs, AnOlderHashIsUpgradedOnOpeningAndStillAdmitsItsUser) {
    const std::string salt = protocol::crypto::randomBytes(16);
    const QString old =
        QStringLiteral("pbkdf2-sha256$7$%1$%2")
            .arg(QString::fromLatin1(QByteArray::fromStdString(salt).toHex()),
                 QString::fromLatin1(
                     QByteArray::fromStdString(protocol::crypto::pbkdf2Sha256("SECRET", salt, 7))
                         .toHex()));
    {
        Database db(QDir(dir()).filePath(QStringLiteral("bbs.db")), false);
        db.prepare("UPDATE users SET password_hash = ?1").bind(1, old).run();
    }
    const QString upgraded = storedHash();
    EXPECT_TRUE(upgraded.startsWith(QStringLiteral("scram-sha-256$7$"))) << upgraded.toStdString();
    EXPECT_FALSE(upgraded.contains(old.section(QLatin1Char('$'), 3)))
        << "the salted password itself is gone";
    EXPECT_TRUE(verifyPassword(QStringLiteral("secret"), upgraded));
    EXPECT_FALSE(verifyPassword(QStringLiteral("secrets"), upgraded));
    EXPECT_EQ(storedHash(), upgraded) << "upgraded once";
}

TEST_F(StoredBbs, AnExistingBbsGetsItsTlsIdentityOnOpeningAndKeepsIt) {
    const QString identity = tlsIdentityPath(dir());
    const QString pin = pinPath(dir());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(identity).constData(), &info), 0) << "made by init";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile pinFile(pin);
    ASSERT_TRUE(pinFile.open(QIODevice::ReadOnly));
    const QByteArray madeByInit = pinFile.readAll();
    pinFile.close();
    EXPECT_EQ(madeByInit.size(), 65);

    BbsStore{dir()};
    ASSERT_TRUE(pinFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pinFile.readAll(), madeByInit) << "the identity stays from one opening to the next";
    pinFile.close();

    // A BBS from before: neither file. A wrong pin is rewritten from the identity.
    ASSERT_TRUE(QFile::remove(identity));
    ASSERT_TRUE(QFile::remove(pin));
    BbsStore{dir()};
    ASSERT_TRUE(QFile::exists(identity));
    ASSERT_TRUE(pinFile.open(QIODevice::ReadOnly));
    const QByteArray fresh = pinFile.readAll();
    pinFile.close();
    EXPECT_NE(fresh, madeByInit) << "a new key pair";
    ASSERT_TRUE(pinFile.open(QIODevice::WriteOnly));
    pinFile.write(QByteArray(64, '0') + '\n');
    pinFile.close();
    BbsStore{dir()};
    ASSERT_TRUE(pinFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pinFile.readAll(), fresh);
}

} // namespace
