/*
 * Puts the whole help text together from fixed blocks and from parts the callers and the other
 * commands supply. The environment, the files and the exit codes are literals kept here, while the
 * option list and the settings arrive as arguments and the ledger and outbox commands each
 * describe themselves. The literals repeat facts that are settled in other code, so a change there
 * needs a matching change here.
 */
#include "HelpText.h"

#include "DeliveriesCommand.h"
#include "OutboxCommand.h"

namespace quillon {
namespace {

// A raw string literal: line breaks and indents are printed exactly as they stand, and a backslash
// would be too. The margin matters, because a line that starts there and ends in ":" opens a
// section.
const char* const Environment = R"(Environment:
  QUILLON_HOME
      The application directory: the database, the data files and the error
      log. Default $XDG_DATA_HOME/QuillonUtil (~/.local/share/QuillonUtil);
      a program run from its build tree uses its own directory.
  XDG_CONFIG_HOME
      Where the settings file QuillonUtil/QuillonUtil.ini lives (default ~/.config).
  XDG_RUNTIME_DIR
      Where the single-instance lock lives when it is set and private to the
      user; else the lock is notify.lock in the application directory.
  WCSRV_SERVER
      The BBS server for the client library, HOST or HOST:PORT
      (default localhost:4632).
  WCSRV_KEY_FILE
      The BBS's system key (default $XDG_CONFIG_HOME/wcsrv/system.key).
  QUILLON_WCSRV_LIBRARY
      The BBS client library to load instead of libwcsrv.so from the
      library path.
  QUILLON_MINUTE_MS
      The length of a timer minute in milliseconds, for trials (--headless).
  DISPLAY, WAYLAND_DISPLAY
      The display the window opens on; without either, use --headless.
)";

const char* const Files = R"(Files:
  $QUILLON_HOME/notify.mdb
      The subscriber database (Setup/DataPath names it).
  $QUILLON_HOME/message.txt
      The text that ends every notification (CR LF line ends).
  $QUILLON_HOME/sent.lst, confs.dat, Fwd.dat
      What was notified, the conferences' last activity counts, reserved.
  $QUILLON_HOME/deliveries.db
      The delivery ledger (notify --deliveries).
  $QUILLON_HOME/QNError.log
      The error log, kept to Setup/ErrorLogMaxMiB.
  $XDG_CONFIG_HOME/QuillonUtil/QuillonUtil.ini
      The settings (notify --set, the setup dialog).
)";

// Written by hand, not derived from the return statements. An action that gets a new exit code, or
// a new reason for an old one, needs its line here.
const char* const ExitStatus = R"(Exit status:
  0   done: the action succeeded, the scan ran to its end, or a signal ended
      the program
  1   failed: start-up or the scan failed (server unreachable, notify account
      missing, database unusable), no display for the window, a setting never
      written (--get), a mail not sent (--send-test-mail)
  2   a wrong command line: an unknown option or setting, a missing or
      malformed value; nothing was written
  3   another notify runs for this user and application directory
  4   the windowed program could not make the database or a data file
  5   the first setup dialog could not load
  6   the windowed program could not reach the BBS server at load
)";

} // namespace

// Given to the parser as the application description, so it comes back inside the options text.
QString notifyDescription() {
    return QStringLiteral(
        "Quillon Utils: e-mail notification companion of a BBS server.\n"
        "Without an option notify opens its window (it needs a display) and scans\n"
        "the BBS on a timer; each option below is an action that runs without one.");
}

QString notifyHelpText(const QString& options, const QString& settings) {
    // Joined with + and not with arg(), so a percent sign in a setting's description stays as it
    // is. Where a block already ends its last line, the added line end makes a blank line;
    // outboxUsage ends without one, so there it just closes the line.
    return options + QLatin1Char('\n') + deliveriesUsage() + QLatin1Char('\n') + outboxUsage() +
           QLatin1Char('\n') + settings +
           QLatin1Char('\n') + QString::fromUtf8(Environment) + QLatin1Char('\n') +
           QString::fromUtf8(Files) + QLatin1Char('\n') + QString::fromUtf8(ExitStatus);
}

} // namespace quillon
