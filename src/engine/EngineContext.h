#pragma once

#include "EngineReporter.h"
#include "ScanState.h"

#include <QString>

#include <cstdint>
#include <exception>

namespace quillon {

class DeliveryLedger;
class ErrorLog;
class OutboxDelivery;
class ServerConnection;
class SettingsStore;
class SmtpComponent;
class SubscriberTable;
class WildcatLibrary;
struct FileCopy;

// Thrown at a point where events run when a stop was asked for meanwhile: it
// unwinds the running scan past every procedure's own error handling, to the
// scan's top, which releases the server and the database.
class ScanCancelled final : public std::exception {
public:
    const char* what() const noexcept override { return "scan cancelled by a close"; }
};

// What every procedure group works with: the shared values and the services of
// the engine. `window` reports to the fronts; it has the main window's methods.
struct EngineContext {
    ScanState& state;
    EngineReporter& window;
    SettingsStore& settings;
    const ErrorLog& errorLog;
    WildcatLibrary& library;
    SmtpComponent& smtp;
    SubscriberTable& table; // the main window's binding Data1
    QString appDirectory;
    DeliveryLedger& ledger;
    // Where every mail is kept until delivered; none: each mail has one try.
    OutboxDelivery* outbox = nullptr;

    // `name` inside the application directory.
    QString appFile(const QString& name) const;

    // Lets queued events run; throws ScanCancelled when a stop was asked for
    // meanwhile.
    void letEventsRun();
    // Whether the program asked the engine to stop (from any thread): a step
    // that waits on a server gives up at it.
    bool stopRequested() const { return window.stopRequested(); }

    // The user connection's connect to the server of Text3, with its status line
    // ("Connected to Wildcat Server: " and the name, or "No Wildcat Servers
    // Available!"); whether it connected.
    bool connectForUsers(ServerConnection& server);

    // CopyServerFile on the library; a failed close is shown in a message box
    // and the copy still counts as done (-1); 0 when it failed.
    std::int16_t copyServerFile(const QString& source, const QString& destination);
};

// Shows each failed close of a copy in a message box; the copy's result.
std::int16_t reportFileCopy(MainWindowInterface& window, const FileCopy& copy);

} // namespace quillon
