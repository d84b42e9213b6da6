/*
 * Joins the engine's services into steps its procedures share: letting events run with a check for
 * a stop, connecting to the server of Text3, and copying a file with its problems shown.
 */
#include "EngineContext.h"

#include "core/Version.h"
#include "server/CopyServerFile.h"
#include "server/ServerConnection.h"
#include "server/ServerTrust.h"

#include <QDir>

namespace quillon {

QString EngineContext::appFile(const QString& name) const {
    return QDir(appDirectory).filePath(name);
}

void EngineContext::letEventsRun() {
    // Events run before the test, so a stop that one of them asks for ends the scan here and not a
    // step later.
    window.processEvents();
    if (stopRequested())
        throw ScanCancelled();
}

bool EngineContext::connectForUsers(ServerConnection& server) {
    const UserConnection connection = server.connectForUsers(state.Text3);
    // A server that did not prove itself is named with the pin file trusted.
    if (const QString problem =
            connection ? QString() : untrustedServerProblem(library, state.Text3);
        !problem.isEmpty())
        window.addStatus(problem);
    window.addStatus(connection.statusLine);
    return connection.connected;
}

std::int16_t EngineContext::copyServerFile(const QString& source, const QString& destination) {
    return reportFileCopy(window, CopyServerFile(source, destination, library));
}

std::int16_t reportFileCopy(MainWindowInterface& window, const FileCopy& copy) {
    // The boxes do not alter the result.
    for (const QString& problem : copy.closeProblems)
        window.messageBox(problem, MsgBox::OkOnly | MsgBox::Information, ProgramTitle);
    return copy.result;
}

} // namespace quillon
