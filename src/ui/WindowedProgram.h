#pragma once

#include <QString>

namespace quillon::ui {

// Exit codes of the windowed program. A second start ends with the code both
// fronts share, AlreadyRunningExitCode (3).
enum WindowedExit : int {
    ExitNormal = 0,
    ExitDataFiles = 4,         // the database or a data file could not be made
    ExitSetupFailed = 5,       // the first setup dialog could not load
    ExitServerUnreachable = 6, // the server could not be reached at load
};

// Main: the program with its windows. Makes the QApplication, refuses a
// second instance, makes the data files, checks that setup was done, loads
// the main window and runs until it is unloaded. Returns the exit code.
int Main(int& argc, char** argv);

// The same in a running QApplication, for the given application directory.
int runWindows(const QString& appDirectory);

} // namespace quillon::ui
