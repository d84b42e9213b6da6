#include "ServerTestSupport.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "server/WildcatLibrary.h"

#include <QDir>
#include <QFile>

#include <QThread>

#include <functional>

namespace quillon::test {
namespace {

class WildcatLibraryTest : public StubLibraryTest {};

TEST_F(WildcatLibraryTest, OnlyTheThreadItBelongsToMayCallIt) {
    WildcatLibrary library;
    EXPECT_TRUE(library.isCallingThread()) << "any thread while it belongs to none";
    QThread engine;
    library.setCallingThread(&engine);
    EXPECT_FALSE(library.isCallingThread());
#ifndef QT_NO_DEBUG
    EXPECT_DEATH(library.GetNode(), "called from a thread other than the engine's");
#endif
    library.setCallingThread(QThread::currentThread());
    EXPECT_TRUE(library.isCallingThread());
    EXPECT_EQ(library.GetNode(), 101);
}

TEST_F(WildcatLibraryTest, LoadsAtTheFirstCallNotBefore) {
    WildcatLibrary library;
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.GetNode(), 101);
    EXPECT_TRUE(library.isLoaded());
}

TEST_F(WildcatLibraryTest, TheNamedFileIsTheOnlyLibraryTried) {
    // A copy in the application directory neither overrides the named file
    // nor stands in for it when the named file is missing.
    ASSERT_TRUE(QFile::copy(stubLibraryB(), appFile(QStringLiteral("libwcsrv.so"))));
    {
        WildcatLibrary library;
        EXPECT_EQ(library.GetNode(), 101);
    }
    qputenv("QUILLON_WCSRV_LIBRARY",
            QFile::encodeName(appFile(QStringLiteral("gone/libwcsrv.so"))));
    WildcatLibrary library;
    EXPECT_THROW(library.GetNode(), AppError);
    EXPECT_FALSE(library.isLoaded());
}

// The application directory holds data: a library dropped there never runs.
TEST_F(WildcatLibraryTest, WithoutANamedFileTheApplicationDirectoryIsNeverSearched) {
    qunsetenv("QUILLON_WCSRV_LIBRARY");
    ASSERT_TRUE(QFile::copy(stubLibraryB(), appFile(QStringLiteral("libwcsrv.so"))));
    WildcatLibrary library;
    try {
        EXPECT_NE(library.GetNode(), 202);
    } catch (const AppError& error) {
        EXPECT_EQ(error.number(), ErrorNumber::LibraryLoadFailed);
    }
}

TEST(LibrarySearchOrderTest, NamedFileElseBesideABuildTreeProgramElseTheSystemsPath) {
    struct Case {
        const char* name;
        QString named;
        bool fromBuildTree;
        QStringList expected;
    };
    const QString program = QStringLiteral("/opt/q/bin");
    const Case cases[] = {
        {"named, installed",
         QStringLiteral("/srv/lib/libwcsrv.so"),
         false,
         {QStringLiteral("/srv/lib/libwcsrv.so")}},
        {"named, build tree",
         QStringLiteral("/srv/lib/libwcsrv.so"),
         true,
         {QStringLiteral("/srv/lib/libwcsrv.so")}},
        {"installed", QString(), false, {QStringLiteral("libwcsrv.so")}},
        {"build tree",
         QString(),
         true,
         {QStringLiteral("/opt/q/bin/libwcsrv.so"), QStringLiteral("libwcsrv.so")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(librarySearchOrder(c.named, c.fromBuildTree, program), c.expected) << c.name;
}

TEST_F(WildcatLibraryTest, AMissingLibraryIsAnErrorOfTheCallAndALaterCallTriesAgain) {
    qputenv("QUILLON_WCSRV_LIBRARY",
            QFile::encodeName(appFile(QStringLiteral("gone/libwcsrv.so"))));
    WildcatLibrary library;
    try {
        library.vbWildcatServerConnectSpecific(QStringLiteral("BBS"));
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.number(), ErrorNumber::LibraryLoadFailed);
        EXPECT_TRUE(error.description().contains(QStringLiteral("libwcsrv.so")))
            << error.description().toStdString();
    }
    EXPECT_FALSE(library.isLoaded());

    // The library installed while the program runs is found by the next call.
    qputenv("QUILLON_WCSRV_LIBRARY", QFile::encodeName(stubLibraryA()));
    EXPECT_EQ(library.GetNode(), 101);
}

TEST_F(WildcatLibraryTest, AMissingFunctionIsAnErrorNamingItAndTheOthersStillWork) {
    WildcatLibrary library;
    MessageHeader header{};
    UserRecord user{};
    SystemConfiguration config{};
    SecurityProfile profile{};
    ConferenceDescription conference{};
    std::uint32_t done = 0;
    char buffer[4];
    // The stub exports none of these; each must be looked up under its own name.
    const std::vector<std::pair<const char*, std::function<void()>>> missing = {
        {"vbGetUserById", [&] { library.vbGetUserById(1, user); }},
        {"vbAddNewUser", [&] { library.vbAddNewUser(user); }},
        {"vbGetMakewild", [&] { library.vbGetMakewild(config); }},
        {"GetSecurityProfileCount", [&] { library.GetSecurityProfileCount(); }},
        {"vbGetSecurityProfileByIndex", [&] { library.vbGetSecurityProfileByIndex(0, profile); }},
        {"GetConferenceCount", [&] { library.GetConferenceCount(); }},
        {"GetLastConference", [&] { library.GetLastConference(); }},
        {"vbGetConfDesc", [&] { library.vbGetConfDesc(0, conference); }},
        {"GetHighMessageNumber", [&] { library.GetHighMessageNumber(1); }},
        {"GetFirstUnread", [&] { library.GetFirstUnread(0); }},
        {"GetNextConferenceUnread", [&] { library.GetNextConferenceUnread(0); }},
        {"vbGetMessageById", [&] { library.vbGetMessageById(0, 1, header); }},
        {"vbMarkMessageRead", [&] { library.vbMarkMessageRead(header); }},
        {"vbDeleteMessage", [&] { library.vbDeleteMessage(header); }},
        {"vbAddMessage", [&] { library.vbAddMessage(header, QStringLiteral("text")); }},
        {"WcExistFile", [&] { library.WcExistFile(QStringLiteral("wc:\\conf(0)\\message(1)")); }},
        {"WcReadFile", [&] { library.WcReadFile(1, buffer, sizeof buffer, done); }},
        {"WcWriteFile", [&] { library.WcWriteFile(1, buffer, sizeof buffer, done); }},
        {"WcCloseHandle", [&] { library.WcCloseHandle(1); }},
        {"WcGetLastError", [&] { library.WcGetLastError(); }},
    };
    for (const auto& [name, call] : missing) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const AppError& error) {
            EXPECT_EQ(error.number(), ErrorNumber::EntryPointNotFound);
            EXPECT_EQ(error.description(), QStringLiteral("Can't find DLL entry point ") +
                                               QLatin1StringView(name) +
                                               QStringLiteral(" in libwcsrv.so"));
        }
    }
    EXPECT_EQ(library.GetNode(), 101);
}

TEST_F(WildcatLibraryTest, EachPresentFunctionReachesItsNamesake) {
    WildcatLibrary library;
    QStringList observed;
    library.setCallObserver([&](const char* name) { observed.append(QLatin1StringView(name)); });
    library.GetNode(); // loads the stub, so that it can be reset
    resetStub(stubLibraryA());
    observed.clear();

    UserEntry entry{};
    UserRecord user{};
    library.vbWildcatServerConnectSpecific(QStringLiteral("BBS1"));
    library.vbWildcatServerConnect();
    library.WildcatServerCreateContext();
    library.LoginSystem();
    library.AllocateNode(5, 1, QStringLiteral("Network"));
    library.vbLookupName(QStringLiteral("ALICE"), entry);
    library.vbLoginUser(1, QStringLiteral("SECRET"), user);
    library.LogoutUser();
    library.WildcatServerDeleteContext();

    EXPECT_EQ(stubCalls(stubLibraryA()),
              QStringLiteral("connect(BBS1);connectDefault;context;system;node(5,1,Network);"
                             "lookup(ALICE);login(1,SECRET);logout;release;"));
    EXPECT_EQ(observed, (QStringList{"vbWildcatServerConnectSpecific", "vbWildcatServerConnect",
                                     "WildcatServerCreateContext", "LoginSystem", "AllocateNode",
                                     "vbLookupName", "vbLoginUser", "LogoutUser",
                                     "WildcatServerDeleteContext"}));
    EXPECT_EQ(entry.userId, 1);
}

TEST_F(WildcatLibraryTest, TextsCrossAsWindows1252) {
    WildcatLibrary library;
    library.GetNode();
    resetStub(stubLibraryA());
    UserEntry entry{};
    EXPECT_EQ(library.vbLookupName(QString::fromUtf8("Zo\u00eb \u20ac"), entry), 0);
    EXPECT_EQ(stubCalls(stubLibraryA()).toLatin1(), QByteArray("lookup(Zo\xeb \x80);"));
}

TEST_F(WildcatLibraryTest, GetTextAsksAgainWhenTheTextIsLongerThanTheBuffer) {
    WildcatLibrary library;
    const auto expected = [](int length) {
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(u'a' + i % 26);
        return text;
    };
    for (const int length : {0, 5, 8191, 8192, 20000}) {
        SCOPED_TRACE(length);
        const auto text =
            library.vbGetText(QStringLiteral("wc:\\conf(0)\\message(%1)").arg(length));
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, expected(length));
    }
    EXPECT_FALSE(library.vbGetText(QStringLiteral("wc:\\conf(9)\\message(1)")).has_value());
}

} // namespace
} // namespace quillon::test
