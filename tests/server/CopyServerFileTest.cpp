/*
 * Runs CopyServerFile between local files and server files held in memory, and checks its result
 * (-1 for a copy made, 0 for a failure), the bytes that arrive and the calls made on the way. The
 * fixture puts a recorder in front of each side and hands both to the copy. Tests prepare the
 * source, call copy(), then look at the content, the recorded calls and the handles still open.
 * Two tests near the end pass a WildcatLibrary instead of the recorders, once with a stub behind
 * it and once with a path that names no library.
 */
#include "FileCallFakes.h"
#include "ServerTestSupport.h"

#include "server/CopyServerFile.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"

#include <QDir>
#include <QFile>

namespace quillon::test {
namespace {

// Local files in the test's own directory, server files in memory, and every call
// of either side written down.
class CopyServerFileTest : public StubLibraryTest {
protected:
    QString path(const QString& name) const { return appFile(name); }
    void writeFile(const QString& name, const QByteArray& content) const {
        ASSERT_TRUE(test::writeFile(path(name), content));
    }
    QByteArray readFile(const QString& name) const { return test::readFile(path(name)); }
    // The copy's result; its close problems are collected.
    std::int16_t copy(const QString& source, const QString& destination) {
        const FileCopy copied = CopyServerFile(source, destination, server, local);
        closeProblems += copied.closeProblems;
        return copied.result;
    }
    // Lists the local calls before the server's, so the order is the true one only when both files
    // are on the same side. Opens, creates and closes are left out.
    QStringList transfers() const {
        QStringList moves;
        for (const QString& call : local.calls + server.calls) {
            if (call.startsWith(QStringLiteral("read")) || call.startsWith(QStringLiteral("write")))
                moves.append(call);
        }
        return moves;
    }
    // Looks at both recorders, because a copy can hold one handle on each side.
    void expectAllClosed() const {
        EXPECT_TRUE(local.openHandles.isEmpty());
        EXPECT_TRUE(server.openHandles.isEmpty());
    }

    // Grows with each copy in a test, so a test that compares it case by case has to clear it
    // first.
    QStringList closeProblems;
    // The recorders below keep references to these two, which are therefore declared first and
    // destroyed last.
    LocalFileCalls localFiles;
    MemoryFileCalls serverFiles;
    RecordingFileCalls local{localFiles};
    RecordingFileCalls server{serverFiles};
};

TEST_F(CopyServerFileTest, CopiesInBlocksOfTheSharedBufferSize) {
    struct Case {
        int size;
        QStringList moves;
    };
    // A copy ends only at a read that returns 0, even after a short block: 20000 bytes are 8073 +
    // 8073 + 3854, then the empty read. An empty source needs that one read, writes nothing and
    // still leaves an empty destination.
    const std::vector<Case> cases = {
        {0, {"read 8073=0"}},
        {1, {"read 8073=1", "write 1", "read 8073=0"}},
        {8073, {"read 8073=8073", "write 8073", "read 8073=0"}},
        {8074, {"read 8073=8073", "write 8073", "read 8073=1", "write 1", "read 8073=0"}},
        {20000,
         {"read 8073=8073", "write 8073", "read 8073=8073", "write 8073", "read 8073=3854",
          "write 3854", "read 8073=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Without this, transfers() would also return the blocks of the smaller sizes before.
        local.calls.clear();
        writeFile(QStringLiteral("source.bin"), pattern(c.size));
        EXPECT_EQ(copy(path(QStringLiteral("source.bin")), path(QStringLiteral("copy.bin"))), -1);
        EXPECT_EQ(readFile(QStringLiteral("copy.bin")), pattern(c.size));
        EXPECT_EQ(transfers(), c.moves);
        expectAllClosed();
    }
    EXPECT_TRUE(closeProblems.isEmpty());
}

TEST_F(CopyServerFileTest, AnExistingDestinationIsReplacedFromTheStart) {
    writeFile(QStringLiteral("source.txt"), "new");
    // Far longer than the new content, so a destination that was overwritten but not emptied would
    // show its old tail.
    writeFile(QStringLiteral("dest.txt"), pattern(10000));
    EXPECT_EQ(copy(path(QStringLiteral("source.txt")), path(QStringLiteral("dest.txt"))), -1);
    EXPECT_EQ(readFile(QStringLiteral("dest.txt")), QByteArray("new"));
}

TEST_F(CopyServerFileTest, AMissingSourceFailsAndLeavesTheDestinationAlone) {
    writeFile(QStringLiteral("dest.txt"), "keep me");
    EXPECT_EQ(copy(path(QStringLiteral("nothing.txt")), path(QStringLiteral("dest.txt"))), 0);
    EXPECT_EQ(readFile(QStringLiteral("dest.txt")), QByteArray("keep me"));
    EXPECT_EQ(copy(path(QStringLiteral("nothing.txt")), path(QStringLiteral("new.txt"))), 0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("new.txt"))));
    // The in-memory server has no such file and answers the open with -1, so a missing server
    // source has to end like a missing local one.
    EXPECT_EQ(
        copy(QStringLiteral("wc:\\conf(0)\\message(9)\\attach"), path(QStringLiteral("dest.txt"))),
        0);
    EXPECT_EQ(readFile(QStringLiteral("dest.txt")), QByteArray("keep me"));
    // No create call was made for the destination, which shows that the source is opened first and
    // a failure there stops the copy.
    EXPECT_FALSE(
        local.calls.contains(QStringLiteral("create ") + path(QStringLiteral("dest.txt"))));
}

TEST_F(CopyServerFileTest, SourcesThatCannotBeReadOrDestinationsThatCannotBeMadeFail) {
    writeFile(QStringLiteral("source.txt"), "data");
    QDir(appDir()).mkdir(QStringLiteral("folder"));
    // A folder is no file to copy, and nothing is created for it.
    EXPECT_EQ(copy(path(QStringLiteral("folder")), path(QStringLiteral("dest.txt"))), 0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("dest.txt"))));
    // Here the source opens and the destination fails, first for want of its parent folder, then
    // because the name is a folder. The source handle must still be released.
    EXPECT_EQ(copy(path(QStringLiteral("source.txt")), path(QStringLiteral("no/such/dest.txt"))),
              0);
    EXPECT_EQ(copy(path(QStringLiteral("source.txt")), path(QStringLiteral("folder"))), 0);
    expectAllClosed();
}

// Creating the destination empties an existing file, so going ahead here would destroy the source
// before its first read.
TEST_F(CopyServerFileTest, CopyingAFileOntoItselfFailsAndKeepsIt) {
    writeFile(QStringLiteral("same.txt"), "precious");
    EXPECT_EQ(copy(path(QStringLiteral("same.txt")), path(QStringLiteral("same.txt"))), 0);
    EXPECT_EQ(readFile(QStringLiteral("same.txt")), QByteArray("precious"));
    expectAllClosed();
}

TEST_F(CopyServerFileTest, BlanksAroundTheSourceAndALocalDestinationAreTrimmed) {
    writeFile(QStringLiteral("source.txt"), "data");
    const QString blanks = QStringLiteral("   ");
    EXPECT_EQ(copy(blanks + path(QStringLiteral("source.txt")) + blanks,
                   blanks + path(QStringLiteral("dest.txt")) + blanks),
              -1);
    EXPECT_EQ(readFile(QStringLiteral("dest.txt")), QByteArray("data"));
    // The recorded name has no blanks, so the trimming comes before the open and not only in the
    // file lookup.
    EXPECT_EQ(local.calls.first(), QStringLiteral("open ") + path(QStringLiteral("source.txt")));
}

TEST_F(CopyServerFileTest, ServerNamesGoToTheServerAndKeepTheirBlanksAsDestination) {
    const QString attachment = ServerFileName::attachment(0, 12);
    EXPECT_EQ(attachment, QStringLiteral("wc:\\conf(0)\\message(12)\\attach"));
    // More than one block of 8073, so the server side has to continue at the right position on the
    // second read.
    serverFiles.files[attachment] = pattern(9000);

    // Server to local, with blanks around the source.
    EXPECT_EQ(copy(QStringLiteral("  ") + attachment + QStringLiteral(" "),
                   path(QStringLiteral("a.bin"))),
              -1);
    EXPECT_EQ(readFile(QStringLiteral("a.bin")), pattern(9000));
    EXPECT_EQ(server.calls.first(), QStringLiteral("open ") + attachment);

    // Server to server: the destination goes to the library as it came.
    const QString target = ServerFileName::attachment(0, 13) + QStringLiteral("  ");
    EXPECT_EQ(copy(attachment, target), -1);
    // The two trailing blanks are part of the key; a trimmed name would have been stored under
    // another entry.
    EXPECT_EQ(serverFiles.files.value(target), pattern(9000));
    EXPECT_TRUE(server.calls.contains(QStringLiteral("create ") + target));

    // Local to server.
    writeFile(QStringLiteral("up.txt"), "upload");
    EXPECT_EQ(copy(path(QStringLiteral("up.txt")), ServerFileName::messageText(3, 4)), -1);
    EXPECT_EQ(serverFiles.files.value(QStringLiteral("wc:\\conf(3)\\message(4)")), "upload");
    expectAllClosed();
}

TEST_F(CopyServerFileTest, OnlyLowerCaseWcCountsAsAServerName) {
    const std::vector<std::pair<QString, bool>> names = {
        {QStringLiteral("wc:\\conf(0)\\message(1)"), true},
        {QStringLiteral("WC:\\conf(0)\\message(1)"), false},
        {QStringLiteral("Wc:\\conf(0)\\message(1)"), false},
        {QStringLiteral("wc:/conf(0)/message(1)"), false},
        {QStringLiteral(" wc:\\conf(0)\\message(1)"), false},
        {QStringLiteral("wc:"), false},
    };
    // The test is exact: lower case, a backslash after the colon and no leading blank. A source
    // with blanks in front still reaches the server because the copy trims it before asking.
    for (const auto& [name, onServer] : names)
        EXPECT_EQ(ServerFileName::isServerName(name), onServer) << name.toStdString();

    // The file does exist in the server's memory, so a result of 0 can only mean that the name was
    // sent to the local side.
    serverFiles.files[QStringLiteral("WC:\\conf(0)\\message(1)")] = "on the server";
    EXPECT_EQ(copy(QStringLiteral("WC:\\conf(0)\\message(1)"), path(QStringLiteral("d.txt"))), 0);
    EXPECT_EQ(local.calls, QStringList{"open WC:\\conf(0)\\message(1)"});
    EXPECT_TRUE(server.calls.isEmpty());
}

TEST_F(CopyServerFileTest, AFailedCloseIsShownAndTheCopyStillCounts) {
    struct Case {
        const char* name;
        bool serverSource;
        QString failing;
        QStringList texts;
    };
    const QString source = path(QStringLiteral("source.txt"));
    const QString dest = path(QStringLiteral("dest.txt"));
    const QString serverSource = ServerFileName::messageText(0, 1);
    const std::vector<Case> cases = {
        {"local source",
         false,
         QStringLiteral("close ") + source,
         {"Error closing Source Handle, error 5"}},
        {"server source",
         true,
         QStringLiteral("close ") + serverSource,
         {"Error closing Source Handle on server, error 5"}},
        {"destination",
         false,
         QStringLiteral("close ") + dest,
         {"Error closing Destination Handle, error 5"}},
    };
    writeFile(QStringLiteral("source.txt"), "data");
    serverFiles.files[serverSource] = "text";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closeProblems.clear();
        // Both recorders can take the same entry, since "close NAME" only fails the handle opened
        // under that name.
        local.failing = {c.failing};
        server.failing = {c.failing};
        EXPECT_EQ(copy(c.serverSource ? serverSource : source, dest), -1);
        // The close fails after the data has been written, so the destination is complete although
        // a problem is reported.
        EXPECT_EQ(readFile(QStringLiteral("dest.txt")), c.serverSource ? "text" : "data");
        EXPECT_EQ(closeProblems, c.texts);
        expectAllClosed();
    }

    // Both closes failing: source first, then destination, and the copy still counts.
    closeProblems.clear();
    // Without a name this fails each close on the local side, here the source's and the
    // destination's.
    local.failing = {QStringLiteral("close")};
    EXPECT_EQ(copy(source, dest), -1);
    EXPECT_EQ(closeProblems, (QStringList{"Error closing Source Handle, error 5",
                                          "Error closing Destination Handle, error 5"}));
}

TEST_F(CopyServerFileTest, AFailedReadOrWriteFailsQuietlyAndReleasesTheFiles) {
    writeFile(QStringLiteral("source.bin"), pattern(20000));
    // The read fails after both files are open, so two handles have to be released on this path.
    local.failing = {QStringLiteral("read")};
    EXPECT_EQ(copy(path(QStringLiteral("source.bin")), path(QStringLiteral("dest.bin"))), 0);
    expectAllClosed();

    // After a failed write the destination keeps what was written before it.
    local.failing.clear();
    server.failing = {QStringLiteral("write")};
    // The first block of 8073 bytes goes through and the second is refused, which leaves 8073 of
    // the 20000 bytes in the target.
    server.writesBeforeFailure = 1;
    const QString target = ServerFileName::attachment(0, 2);
    EXPECT_EQ(copy(path(QStringLiteral("source.bin")), target), 0);
    EXPECT_EQ(serverFiles.files.value(target), pattern(20000).left(8073));
    // Failed reads and writes show only in the result; the messages are kept for closes.
    EXPECT_TRUE(closeProblems.isEmpty());
    expectAllClosed();
}

TEST_F(CopyServerFileTest, ServerFilesAreOpenedWithTheLibrarysModes) {
    // The stub records each open and refuses it.
    WildcatLibrary library;
    // Called before the reset, so that the record compared below begins with the first copy.
    library.GetNode();
    resetStub(stubLibraryA());
    writeFile(QStringLiteral("source.txt"), "data");
    EXPECT_EQ(CopyServerFile(QStringLiteral("wc:\\conf(0)\\message(7)\\attach"),
                             path(QStringLiteral("dest.txt")), library)
                  .result,
              0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("dest.txt"))));
    EXPECT_EQ(CopyServerFile(path(QStringLiteral("source.txt")),
                             QStringLiteral("wc:\\conf(0)\\message(8)\\attach "), library)
                  .result,
              0);
    // The source and the destination are opened with different numbers, and the second name keeps
    // its trailing blank. In the second copy the local source has opened by the time the stub
    // refuses the destination.
    EXPECT_EQ(stubCalls(stubLibraryA()),
              QStringLiteral("create(wc:\\conf(0)\\message(7)\\attach,2147483648,1,3);"
                             "create(wc:\\conf(0)\\message(8)\\attach ,1073741824,0,2);"));
}

TEST_F(CopyServerFileTest, AMissingLibraryMakesTheCopyFail) {
    // Set before the object is made, so the path is in place whenever the library gets loaded.
    qputenv("QUILLON_WCSRV_LIBRARY", QFile::encodeName(path(QStringLiteral("none.so"))));
    WildcatLibrary missing;
    EXPECT_EQ(
        CopyServerFile(ServerFileName::messageText(0, 1), path(QStringLiteral("d.txt")), missing)
            .result,
        0);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("d.txt"))));
}

TEST(TrimBlanks, RemovesBlanksOnlyAtBothEnds) {
    EXPECT_EQ(trimBlanks(QStringLiteral("  a b  ")), QStringLiteral("a b"));
    // Tabs are not blanks here and stay, unlike with QString::trimmed().
    EXPECT_EQ(trimBlanks(QStringLiteral("\ta\t")), QStringLiteral("\ta\t"));
    // Qt compares null and empty strings as equal, so either may come back in these two cases.
    EXPECT_EQ(trimBlanks(QStringLiteral("    ")), QString());
    EXPECT_EQ(trimBlanks(QString()), QString());
}

} // namespace
} // namespace quillon::test
