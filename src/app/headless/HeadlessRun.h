#pragma once

#include <cstdio>

namespace quillon {

// `notify --headless` and `notify --scan-once`: the program without windows, on
// the same engine. Both run the start-up first (single instance, data files,
// server and notify-account checks); --headless then runs the scheduler until
// SIGTERM or SIGINT, --scan-once runs one scan and ends. Status lines go to
// `out` with a timestamp; the one-line reason of a failure goes to `err`.
//
// Exit codes: 0 the run (or the scan) reached its end; 1 start-up or the scan
// failed; 3 another notify of this user and application directory is running.
// Needs a QCoreApplication.
int runHeadless(std::FILE* out, std::FILE* err);
int runScanOnce(std::FILE* out, std::FILE* err);

} // namespace quillon
