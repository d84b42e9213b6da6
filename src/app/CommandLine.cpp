#include "CommandLine.h"

#include "DeliveriesCommand.h"
#include "HeadlessRun.h"
#include "HelpText.h"
#include "MailAddress.h"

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

#include <QFile>

#include <optional>
#include <variant>

namespace quillon {
namespace {

struct SettingAddress {
    QString section;
    QString key;
};

// "SECTION/KEY" of the settings catalogue, letter case as the catalogue writes it.
std::optional<SettingAddress> parseAddress(const QString& text) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash <= 0)
        return std::nullopt;
    SettingAddress address{text.left(slash), text.mid(slash + 1)};
    if (!Settings::findInCatalogue(address.section, address.key))
        return std::nullopt;
    return address;
}

QString unknownSetting(const QString& option, const QString& address, const QString& usage) {
    return QStringLiteral("notify: %1 wants %2 of a known setting; \"%3\" is none. Did you mean "
                          "\"%4\"? (notify --list-settings lists them all)")
        .arg(option, usage, address, Settings::nearestInCatalogue(address));
}

// The value the program works with while the key was never set; a default of
// the moment (a date) in the catalogue's words.
QString shownDefault(const Settings::CatalogueEntry& entry) {
    return entry.currentDefault ? QString::fromUtf8(entry.defaultValue)
                                : Settings::defaultOf(entry);
}

// Every key with its meaning and the value the program works with until it is set.
QString settingsList() {
    QString text = QStringLiteral("Settings (SECTION/KEY [value while never set] meaning):\n");
    for (const Settings::CatalogueEntry& entry : Settings::catalogue()) {
        text += QStringLiteral("  %1/%2 [%3]\n      %4\n")
                    .arg(QString(entry.section), QString(entry.key), shownDefault(entry),
                         QString::fromUtf8(entry.meaning));
        if (entry.secret)
            text += QStringLiteral("      A password: set it with --set %1/%2=- (one line of "
                                   "standard input) or --set-from-file %1/%2=FILE.\n")
                        .arg(QString(entry.section), QString(entry.key));
    }
    return text;
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

int getSetting(const SettingsStore& store, const QString& address, std::FILE* out, std::FILE* err) {
    const auto parsed = parseAddress(address);
    if (!parsed) {
        print(err, unknownSetting(QStringLiteral("--get"), address, QStringLiteral("SECTION/KEY")));
        return 2;
    }
    if (!store.contains(parsed->section, parsed->key))
        return 1;
    print(out, store.ReadSetting(parsed->section, parsed->key, QString()));
    return 0;
}

// A value given as "-" (--set) or as a file (--set-from-file) is one line; a
// longer one is no setting anybody meant.
constexpr qsizetype MaxValueBytes = 64 * 1024;

struct Assignment {
    SettingAddress address;
    QString value;
};

// The first line of `bytes` without its line end.
QString firstLine(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

// One line of standard input as read, cut short after MaxValueBytes; nothing
// when the input ends before any byte.
std::optional<QByteArray> readInputLine(std::FILE* in) {
    QByteArray bytes;
    int c = 0;
    while (bytes.size() <= MaxValueBytes && (c = std::fgetc(in)) != EOF && c != '\n')
        bytes += char(c);
    if (bytes.isEmpty() && c == EOF)
        return std::nullopt;
    return bytes;
}

// The first line of a file the operator named, or why there is none.
struct FileLine {
    QString value;
    QString problem;
};

FileLine readFileLine(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString())};
    const QByteArray bytes = file.read(MaxValueBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString())};
    const qsizetype end = bytes.indexOf('\n');
    if ((end < 0 ? bytes.size() : end) > MaxValueBytes)
        return {{},
                QStringLiteral("%1 holds no line of at most %2 bytes")
                    .arg(fileName, QString::number(MaxValueBytes))};
    return {firstLine(bytes), {}};
}

QString secretWarning(const SettingAddress& address) {
    const QString name = address.section + QLatin1Char('/') + address.key;
    return QStringLiteral("notify: warning: %1 is a password; on the command line it shows in "
                          "ps and stays in the shell's history. Give it with --set %1=- "
                          "(standard input) or --set-from-file %1=FILE instead.")
        .arg(name);
}

// The assignments of --set and --set-from-file, each checked and with its value
// read, before anything is written, so a typo writes nothing. Returns the exit
// code of a failure, after saying why.
std::variant<QList<Assignment>, int> collectAssignments(const QStringList& sets,
                                                        const QStringList& fromFiles, std::FILE* in,
                                                        std::FILE* err) {
    QList<Assignment> assignments;
    bool inputTaken = false;
    const auto split = [&](const QString& option, const QString& text,
                           const QString& usage) -> std::optional<Assignment> {
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            print(err, QStringLiteral("notify: %1 wants %2, not \"%3\"").arg(option, usage, text));
            return std::nullopt;
        }
        const auto parsed = parseAddress(text.left(equals));
        if (!parsed) {
            print(err, unknownSetting(option, text.left(equals), usage));
            return std::nullopt;
        }
        return Assignment{*parsed, text.mid(equals + 1)};
    };
    for (const QString& text : sets) {
        auto assignment = split(QStringLiteral("--set"), text, QStringLiteral("SECTION/KEY=VALUE"));
        if (!assignment)
            return 2;
        if (assignment->value == QLatin1String("-")) {
            if (inputTaken) {
                print(err, QStringLiteral("notify: only one --set can read standard input"));
                return 2;
            }
            inputTaken = true;
            const std::optional<QByteArray> line = readInputLine(in);
            if (!line || line->size() > MaxValueBytes) {
                print(err, QStringLiteral("notify: --set %1=- found no line of at most %2 bytes "
                                          "on standard input")
                               .arg(text.left(text.indexOf(QLatin1Char('='))),
                                    QString::number(MaxValueBytes)));
                return 1;
            }
            assignment->value = firstLine(*line);
        } else if (Settings::findInCatalogue(assignment->address.section, assignment->address.key)
                       ->secret) {
            print(err, secretWarning(assignment->address));
        }
        assignments.append(*assignment);
    }
    for (const QString& text : fromFiles) {
        auto assignment =
            split(QStringLiteral("--set-from-file"), text, QStringLiteral("SECTION/KEY=FILE"));
        if (!assignment)
            return 2;
        const FileLine line = readFileLine(assignment->value);
        if (!line.problem.isEmpty()) {
            print(err, QStringLiteral("notify: ") + line.problem);
            return 1;
        }
        assignment->value = line.value;
        assignments.append(*assignment);
    }
    return assignments;
}

int setSettings(SettingsStore& store, const QStringList& sets, const QStringList& fromFiles,
                std::FILE* in, std::FILE* err) {
    const auto collected = collectAssignments(sets, fromFiles, in, err);
    if (const int* code = std::get_if<int>(&collected))
        return *code;
    try {
        for (const Assignment& assignment : std::get<QList<Assignment>>(collected))
            store.WriteSetting(assignment.address.section, assignment.address.key,
                               assignment.value);
    } catch (const AppError& error) {
        print(err, QStringLiteral("notify: %1").arg(error.description()));
        return 1;
    }
    return 0;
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
    int messageBox(const QString& text, int style, const QString& title) override {
        show(title + QStringLiteral(": ") + text);
        return MsgBox::cautiousAnswer(style);
    }
    void processEvents() override { QCoreApplication::processEvents(); }

private:
    // The mailer line often repeats the status line just shown: once is enough.
    void show(const QString& line) {
        if (line == m_lastShown)
            return;
        m_lastShown = line;
        print(m_out, line);
        std::fflush(m_out);
    }

    std::FILE* m_out;
    QString m_lastShown;
};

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
    if (asksForDeliveries(arguments))
        return runDeliveriesCommand(arguments, out, err);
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
    parser.addOption(headlessOption);
    parser.addOption(scanOnceOption);
    parser.addOption(getOption);
    parser.addOption(setOption);
    parser.addOption(setFromFileOption);
    parser.addOption(listOption);
    parser.addOption(sendTestMailOption);

    if (!parser.parse(arguments)) {
        print(err, QStringLiteral("notify: ") + parser.errorText());
        return 2;
    }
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
    if (!parser.positionalArguments().isEmpty()) {
        print(err, QStringLiteral("notify: unexpected argument \"%1\"")
                       .arg(parser.positionalArguments().first()));
        return 2;
    }

    const bool headless = parser.isSet(headlessOption);
    const bool scanOnce = parser.isSet(scanOnceOption);
    if (headless || scanOnce) {
        if ((headless && scanOnce) || parser.isSet(getOption) || parser.isSet(setOption) ||
            parser.isSet(setFromFileOption) || parser.isSet(sendTestMailOption)) {
            print(err, QStringLiteral("notify: --headless and --scan-once take no other action"));
            return 2;
        }
        return headless ? runHeadless(out, err) : runScanOnce(out, err);
    }

    ErrorLog errorLog;
    SettingsStore store(&errorLog);
    if (parser.isSet(sendTestMailOption)) {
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
    return -1;
}

} // namespace quillon
