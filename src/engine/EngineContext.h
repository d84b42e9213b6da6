#pragma once

#include "ScanState.h"

#include <QString>

#include <exception>

namespace quillon {

class ErrorLog;
class MainWindowInterface;
class SettingsStore;
class SmtpComponent;
class SubscriberTable;
class WildcatLibrary;

// Thrown at a point where events run when a close was asked for meanwhile: it
// unwinds the running scan past every procedure's own error handling, to the
// scan's top, which releases the server and the database.
class ScanCancelled final : public std::exception {
public:
    const char* what() const noexcept override { return "scan cancelled by a close"; }
};

// What every procedure group works with: the shared values and the services of
// the main window.
struct EngineContext {
    ScanState& state;
    MainWindowInterface& window;
    SettingsStore& settings;
    const ErrorLog& errorLog;
    WildcatLibrary& library;
    SmtpComponent& smtp;
    SubscriberTable& table; // the main window's binding Data1
    QString appDirectory;

    // `name` inside the application directory.
    QString appFile(const QString& name) const;

    // Lets queued window events run; throws ScanCancelled when a close was
    // asked for meanwhile.
    void letEventsRun();
};

} // namespace quillon
