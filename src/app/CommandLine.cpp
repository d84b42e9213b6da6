/*
 * Maps the arguments of one call to at most one action and returns its exit code. The ledger and
 * outbox commands are picked from the raw arguments first, since each brings its own parser; the
 * rest go through one QCommandLineParser and a chain of checks whose order decides which option
 * wins. Help, settings list and version answer first, then the windowless runs, and the settings
 * store is made just for the mail, set and get actions. For the test mail a printing window stands
 * in for the real one, so that progress lands on the output stream.
 */
#include "CommandLine.h"

#include "DeliveriesCommand.h"
#include "HeadlessRun.h"
#include "HelpText.h"
#include "MailAddress.h"
#include "OutboxCommand.h"
#include "SettingsCommand.h"

#include "LineText.h"
#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusEcho.h"
#include "core/Version.h"
#include "engine/MailReport.h"
#include "mail/MailSender.h"
#include "mail/SmtpClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostInfo>

namespace quillon {
namespace {

// The byte array from toLocal8Bit is a temporary that lives until the whole fputs call is done, so
// its pointer must not be kept in a variable. The text is in the locale's encoding.
void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// The main window of a command-line action: what the engine shows goes to the
// output as it happens; questions get the cautious answer.
class PrintingMainWindow final : public MainWindowInterface {
public:
    explicit PrintingMainWindow(std::FILE* out) : m_out(out) {}

    void addStatus(const QString& line) override { show(line); }
    void clearStatus() override {}
    void setStateWord(const QString&, StateColour) override {}
    void setMailerLine(const QString& text) override { show(text); }
    void setExitEnabled(bool) override {}
    void setActivityTimerEnabled(bool) override {}
    // Returns at once instead of waiting for a person: the style alone decides the answer, and the
    // printed line shows which question was asked.
    int messageBox(const QString& text, int style, const QString& title) override {
        show(title + QStringLiteral(": ") + text);
        return MsgBox::cautiousAnswer(style);
    }
    void processEvents() override { QCoreApplication::processEvents(); }

private:
    // The mailer line often repeats the status line just shown: once is enough.
    // Lines carry what servers said: nothing in them may drive the terminal.
    void show(const QString& line) {
        // Compares the raw lines and drops a repeat only when it follows directly: A, A, B, A
        // prints A, B, A. A new object holds a null string, which Qt treats as equal to an empty
        // one, so an empty first line is not printed either.
        if (line == m_lastShown)
            return;
        m_lastShown = line;
        print(m_out, safeLineText(line));
        // stdio holds lines back when the stream is a pipe or a file; the flush lets a reader
        // follow the progress while the action still runs.
        std::fflush(m_out);
    }

    // Borrowed from the caller and not closed here; the stream has to outlive the window.
    std::FILE* m_out;
    QString m_lastShown;
};

// Exit 0 only when the outcome counts as sent, 1 for another outcome or an AppError, 2 for an
// address that is refused before any connection.
int sendTestMail(const SettingsStore& store, const QString& address, std::FILE* out,
                 std::FILE* err) {
    // No mail server would take it: said before anything connects.
    if (!common::isMailAddress(address)) {
        print(err, QStringLiteral(
                       "notify: --send-test-mail wants one plain mail address "
                       "(local@domain.example, ASCII, no blanks), not \"%1\"; nothing was sent")
                       .arg(printableLine(address)));
        return 2;
    }
    // Declared before the client whose events are connected to it, so it is destroyed after the
    // client. Swapping the two lines would let the client outlive its window.
    PrintingMainWindow window(out);
    SmtpClient component;
    connectMailEvents(component, window);
    OutgoingMail mail;
    mail.recipient = address;
    mail.sender = Settings::setupValue(store, Settings::Key::From);
    mail.subject = QStringLiteral("Quillon Utils test mail");
    mail.body = QStringLiteral("This is a test mail from Quillon Utils (%1) on %2,\r\n"
                               "sent with notify --send-test-mail.\r\n"
                               "If you can read it, the mail settings work.\r\n")
                    .arg(Version::versionText(), QHostInfo::localHostName());
    mail.headerFlag = true;
    try {
        const MailOutcome outcome =
            MailSender(component, MailSettings::read(store), mail,
                       reportingTo(window, [&window] { window.processEvents(); }));
        // A ledger problem is printed but leaves the exit code alone, which speaks for the mail: a
        // mail that was sent while the ledger failed still ends with 0.
        if (const auto problem = recordTestMail(store, mail.recipient, outcome))
            print(err,
                  QStringLiteral("notify: the delivery ledger: %1").arg(problem->description()));
        return outcome.sent() ? 0 : 1;
    } catch (const AppError& error) {
        print(err, QStringLiteral("notify: %1").arg(error.description()));
        return 1;
    }
}

} // namespace

int runCommandLineAction(const QStringList& arguments, std::FILE* out, std::FILE* err,
                         std::FILE* in) {
    // Has to come before the parser below, which does not know the options of these two commands
    // and would refuse them. When both are given, --deliveries wins and its own parser then
    // rejects --outbox as unknown, with exit 2.
    if (asksForDeliveries(arguments))
        return runDeliveriesCommand(arguments, out, err);
    if (asksForOutbox(arguments))
        return runOutboxCommand(arguments, out, err);
    QCommandLineParser parser;
    parser.setApplicationDescription(notifyDescription());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption getOption(
        QStringLiteral("get"), QStringLiteral("Print a stored setting; exit 1 when never written."),
        QStringLiteral("SECTION/KEY"));
    const QCommandLineOption setOption(
        QStringLiteral("set"),
        QStringLiteral("Store a setting (repeatable). VALUE \"-\" reads the value as one line "
                       "of standard input, the way to give a password."),
        QStringLiteral("SECTION/KEY=VALUE"));
    const QCommandLineOption setFromFileOption(
        QStringLiteral("set-from-file"),
        QStringLiteral("Store the first line of FILE as a setting (repeatable)."),
        QStringLiteral("SECTION/KEY=FILE"));
    const QCommandLineOption sendTestMailOption(
        QStringLiteral("send-test-mail"),
        QStringLiteral("Send a test mail with the stored mail settings; exit 1 when it fails."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption listOption(
        QStringLiteral("list-settings"),
        QStringLiteral("List every setting with its meaning and default (also in --help)."));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Run without windows: start-up checks, then a scan on every interval "
                       "until SIGTERM or SIGINT. Status lines go to standard output. "
                       "Exit 0 after a signal, 1 when start-up fails, 3 when already running."));
    const QCommandLineOption scanOnceOption(
        QStringLiteral("scan-once"),
        QStringLiteral("Run the start-up checks and exactly one scan, then end. Exit 0 when the "
                       "scan ran to its end, 1 when start-up or the scan failed, 3 when "
                       "already running."));
    // The help lists options in the order they are added, after help and version from above.
    parser.addOption(headlessOption);
    parser.addOption(scanOnceOption);
    parser.addOption(getOption);
    parser.addOption(setOption);
    parser.addOption(setFromFileOption);
    parser.addOption(listOption);
    parser.addOption(sendTestMailOption);

    // parse() only reports a failure, where process() would print and end the program itself. That
    // keeps the streams and exit codes in this function, and is why help and version are handled
    // by hand below.
    if (!parser.parse(arguments)) {
        print(err, QStringLiteral("notify: ") + parser.errorText());
        return 2;
    }
    // Answered before stray words and clashing actions are checked, so --help together with --get
    // prints the help and ends with 0. An unknown option still ends with 2, because parse() has
    // failed by then.
    if (parser.isSet(QStringLiteral("help"))) {
        print(out, notifyHelpText(parser.helpText(), settingsList()));
        return 0;
    }
    if (parser.isSet(listOption)) {
        print(out, settingsList());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(out, Version::versionText());
        return 0;
    }
    // Catches an action typed without its dashes: "notify scan-once" ends with 2 here instead of
    // falling through to -1 as if nothing had been asked.
    if (!parser.positionalArguments().isEmpty()) {
        print(err, QStringLiteral("notify: unexpected argument \"%1\"")
                       .arg(parser.positionalArguments().first()));
        return 2;
    }

    const bool headless = parser.isSet(headlessOption);
    const bool scanOnce = parser.isSet(scanOnceOption);
    if (headless || scanOnce) {
        // Clashes are refused before anything starts: --scan-once with --get ends with 2 and no
        // scan runs.
        if ((headless && scanOnce) || parser.isSet(getOption) || parser.isSet(setOption) ||
            parser.isSet(setFromFileOption) || parser.isSet(sendTestMailOption)) {
            print(err, QStringLiteral("notify: --headless and --scan-once take no other action"));
            return 2;
        }
        return headless ? runHeadless(out, err) : runScanOnce(out, err);
    }

    // The store gets the address of the log, so the log is declared first and destroyed last.
    ErrorLog errorLog;
    SettingsStore store(&errorLog);
    store.setTerminal(err);
    if (parser.isSet(sendTestMailOption)) {
        // values() holds one item for each time the option was given, so a second --send-test-mail
        // makes the size 2 and the call is refused.
        const QStringList addresses = parser.values(sendTestMailOption);
        if (addresses.size() != 1 || parser.isSet(getOption) || parser.isSet(setOption) ||
            parser.isSet(setFromFileOption)) {
            print(err,
                  QStringLiteral("notify: --send-test-mail takes one ADDRESS and no other action"));
            return 2;
        }
        return sendTestMail(store, addresses.first(), out, err);
    }
    if (parser.isSet(setOption) || parser.isSet(setFromFileOption)) {
        if (parser.isSet(getOption)) {
            print(err, QStringLiteral("notify: use --get and --set in separate calls"));
            return 2;
        }
        // The two lists travel apart, so the order between the two options is lost: --set A=1
        // --set-from-file B=f --set C=2 arrives as {A=1, C=2} and {B=f}.
        return setSettings(store, parser.values(setOption), parser.values(setFromFileOption), in,
                           err);
    }
    if (parser.isSet(getOption)) {
        const QStringList addresses = parser.values(getOption);
        if (addresses.size() != 1) {
            print(err, QStringLiteral("notify: --get takes one SECTION/KEY"));
            return 2;
        }
        return getSetting(store, addresses.first(), out, err);
    }
    // Reached only when no action option was set; a failed action has already returned its own
    // code.
    return -1;
}

} // namespace quillon
