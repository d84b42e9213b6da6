#pragma once

#include "BbsServer.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {
class ServerConnection;
}

namespace quillon::test {

// Paths of the two builds of the stub client library (see StubWcsrv.cpp).
QString stubLibraryA(); // GetNode answers 101
QString stubLibraryB(); // GetNode answers 202

// The calls the stub at `path` has recorded since its last reset, as
// "name(args);name;..."; the stub must already be loaded.
QString stubCalls(const QString& path);
void resetStub(const QString& path);

// An application directory of its own, with $QUILLON_WCSRV_LIBRARY naming stub A
// for as long as the test runs.
class StubLibraryTest : public TestEnvironment {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<ScopedEnvironment> m_library;
};

// Local files of a copy: `size` bytes that differ from one position to the next,
// written whole, and read back ("<missing>" when there is no such file).
QByteArray pattern(int size);
::testing::AssertionResult writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

// A subscriber scan's use of one user connection, as the scan drives it: connect,
// context, node; per name look up, log in, note "Name@node", log out; release.
// Returns the noted logins; nothing when the connect failed. The connect's status
// line goes to `statusLines`, as the scan shows it.
QStringList scanSubscribers(ServerConnection& connection, const QString& serverName,
                            const QStringList& names, const QString& password,
                            QStringList& statusLines);

} // namespace quillon::test
