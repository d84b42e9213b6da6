#pragma once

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

// Names the client library in $QUILLON_WCSRV_LIBRARY while it lives.
class LibraryVariable final {
public:
    explicit LibraryVariable(const QString& path);
    ~LibraryVariable();
    Q_DISABLE_COPY_MOVE(LibraryVariable)

private:
    std::optional<QByteArray> m_saved;
};

// An application directory of its own, with $QUILLON_WCSRV_LIBRARY naming stub A.
class StubLibraryTest : public TestEnvironment {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<LibraryVariable> m_library;
};

// A subscriber scan's use of one user connection, as the scan drives it: connect,
// context, node; per name look up, log in, note "Name@node", log out; release.
// Returns the noted logins; nothing when the connect failed.
QStringList scanSubscribers(ServerConnection& connection, const QString& serverName,
                            const QStringList& names, const QString& password);

} // namespace quillon::test
