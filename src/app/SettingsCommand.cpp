/*
 * Reads, writes and lists single settings for the command line, with the settings catalogue
 * deciding which addresses exist and which values they take. For writing, collectAssignments
 * splits each argument, fetches its value from the argument itself, standard input or a file, and
 * checks it; setSettings hands the list to the store only when all of it has passed. The checking
 * helpers return either a value or an exit code and have already printed the reason, so callers
 * just pass the code on: 2 for bad usage or a refused value, 1 for a failed read or write.
 */
#include "SettingsCommand.h"

#include "core/AppError.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsStore.h"

#include <QFile>
#include <QStringDecoder>

#include <csignal>
#include <optional>
#include <termios.h>
#include <unistd.h>
#include <variant>

namespace quillon {
namespace {

// An address split at its slash. Build it through parseAddress: entry() dereferences the catalogue
// lookup without a test, so section and key must be known to the catalogue.
struct SettingAddress {
    QString section;
    QString key;

    QString name() const { return section + QLatin1Char('/') + key; }
    const Settings::CatalogueEntry& entry() const {
        return *Settings::findInCatalogue(section, key);
    }
};

// "SECTION/KEY" of the settings catalogue, letter case as the catalogue writes it.
std::optional<SettingAddress> parseAddress(const QString& text) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // Covers both no slash (-1) and a leading one (0), which would leave the section empty. The
    // split is at the first slash, so a later one belongs to the key.
    if (slash <= 0)
        return std::nullopt;
    SettingAddress address{text.left(slash), text.mid(slash + 1)};
    if (!Settings::findInCatalogue(address.section, address.key))
        return std::nullopt;
    return address;
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

QString unknownSetting(const QString& option, const QString& address, const QString& usage) {
    // All four texts go into one arg call, which fills the placeholders in a single pass. With
    // chained calls a "%1" typed in the address would itself be taken for a placeholder.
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

// A value given as "-" (--set) or as a file (--set-from-file) is one line; a
// longer one is no setting anybody meant.
constexpr qsizetype MaxValueBytes = 64 * 1024;

// The value first holds the raw text after the equals sign (a value, "-" or a file name) and is
// later overwritten with the checked text that gets written.
struct Assignment {
    SettingAddress address;
    QString value;
};

// The first line of `bytes` without its line end.
QByteArray firstLine(const QByteArray& bytes) {
    // Without a newline the whole input is the line. One carriage return goes too, so "25\r\n"
    // gives "25".
    const qsizetype end = bytes.indexOf('\n');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The line as UTF-8 text; nothing when it is not UTF-8, so that no byte is
// stored as a replacement character.
std::optional<QString> utf8Text(const QByteArray& line) {
    // Stateless makes a sequence cut off at the end of the line an error; otherwise the decoder
    // would hold it back, waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy and does its work on conversion to QString, so the error can be asked for
    // only after this line.
    QString text = decoder.decode(line);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// One line of standard input as read, cut short after MaxValueBytes; nothing
// when the input ends before any byte.
std::optional<QByteArray> readInputLine(std::FILE* in) {
    QByteArray bytes;
    int c = 0;
    // Stops at 65537 bytes, one more than allowed, which is how the caller tells an overlong line
    // from one that just fits. A newline that is reached is consumed but not kept.
    while (bytes.size() <= MaxValueBytes && (c = std::fgetc(in)) != EOF && c != '\n')
        bytes += char(c);
    // An empty line ended by a newline is a value, the empty text; EOF before any byte is no
    // value.
    if (bytes.isEmpty() && c == EOF)
        return std::nullopt;
    return bytes;
}

// The terminal's echo, switched off while a password is typed and switched
// back on however the prompt ends (Enter, end of input, Ctrl-C).
class HiddenTyping final {
public:
    explicit HiddenTyping(int fd) : m_fd(fd) {
        // Fails when fd is no terminal; m_active then stays false and the destructor changes
        // nothing.
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        // The signal handler has no object to work on, so the saved state and then the descriptor
        // go into statics before the handlers are installed. Sharing them allows one live object
        // at a time.
        s_saved = m_saved;
        s_fd = fd;
        m_previousInt = std::signal(SIGINT, restoreAndRaise);
        m_previousTerm = std::signal(SIGTERM, restoreAndRaise);
        termios quiet = m_saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        // Enter's newline is still shown, so later output starts on a line of its own.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards unread input typed before the echo went off.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    // The terminal is restored while the handlers are still in place, so a signal in between also
    // leaves the echo on. Only then do the previous handlers return.
    ~HiddenTyping() {
        if (!m_active)
            return;
        ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        std::signal(SIGINT, m_previousInt);
        std::signal(SIGTERM, m_previousTerm);
        s_fd = -1;
    }
    Q_DISABLE_COPY_MOVE(HiddenTyping)

private:
    // Runs inside a signal, so it keeps to calls POSIX permits there. Going back to the default
    // action and raising again lets the program end by that same signal, which its parent can then
    // see.
    static void restoreAndRaise(int signal) {
        if (s_fd >= 0)
            ::tcsetattr(s_fd, TCSANOW, &s_saved);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }

    static inline termios s_saved{};
    static inline volatile int s_fd = -1;
    int m_fd;
    termios m_saved{};
    bool m_active = false;
    void (*m_previousInt)(int) = SIG_DFL;
    void (*m_previousTerm)(int) = SIG_DFL;
};

// The line of `--set KEY=-`. A password typed at a terminal is asked for and
// not shown.
std::optional<QByteArray> readValueLine(const SettingAddress& address, std::FILE* in,
                                        std::FILE* err) {
    const int fd = ::fileno(in);
    // The prompt is only for a password at a terminal; piped input, a stream without a descriptor
    // and ordinary keys are read plainly.
    if (!address.entry().secret || fd < 0 || !::isatty(fd))
        return readInputLine(in);
    std::fputs(qPrintable(QStringLiteral("%1 (not shown): ").arg(address.name())), err);
    // The prompt has no newline, so a buffered stream might hold it back while the program waits.
    std::fflush(err);
    // Must live until the line has been read; its destructor turns the echo back on as the
    // function returns.
    const HiddenTyping hidden(fd);
    return readInputLine(in);
}

// The first line of a file the operator named, or why there is none.
struct FileLine {
    QByteArray value;
    // Empty on success; callers test this, since an empty value can be a real one.
    QString problem;
};

FileLine readFileLine(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString())};
    // One byte over the limit is enough to recognise a line that is too long, and a huge file is
    // never loaded whole.
    const QByteArray bytes = file.read(MaxValueBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString())};
    const qsizetype end = bytes.indexOf('\n');
    // A newline at index 65536 ends a line of exactly 65536 bytes, which passes; 65537 bytes
    // without a newline fail. An empty file passes as the empty value and is left to the type
    // check.
    if ((end < 0 ? bytes.size() : end) > MaxValueBytes)
        return {{},
                QStringLiteral("%1 holds no line of at most %2 bytes")
                    .arg(fileName, QString::number(MaxValueBytes))};
    return {firstLine(bytes), {}};
}

QString secretWarning(const SettingAddress& address) {
    return QStringLiteral("notify: warning: %1 is a password; on the command line it shows in "
                          "ps and stays in the shell's history. Give it with --set %1=- "
                          "(standard input) or --set-from-file %1=FILE instead.")
        .arg(address.name());
}

// The value checked by its type, in the form it is stored in; a refusal names
// what the key takes (never the value of a password).
std::variant<QString, int> checkedValue(const SettingAddress& address, const QString& value,
                                        std::FILE* err) {
    const Settings::Checked checked = Settings::check(address.entry(), value);
    if (checked.value)
        return *checked.value;
    const QString shown =
        address.entry().secret ? QStringLiteral("the value") : QStringLiteral("\"%1\"").arg(value);
    print(err, QStringLiteral("notify: %1 refused for %2: %3. Nothing was written.")
                   .arg(shown, address.name(), checked.problem));
    return 2;
}

// The line read for a key, as text of its type.
std::variant<QString, int> lineValue(const SettingAddress& address, const QByteArray& line,
                                     const QString& origin, std::FILE* err) {
    const std::optional<QString> text = utf8Text(line);
    if (!text) {
        // Names the key and the source without quoting the bytes, which may be a password.
        print(err, QStringLiteral("notify: the value for %1 from %2 is not UTF-8 text. Nothing "
                                  "was written.")
                       .arg(address.name(), origin));
        return 2;
    }
    return checkedValue(address, *text, err);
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
        // Only the first equals sign splits, so "A/B=x=y" gives address "A/B" and value "x=y". An
        // empty value after it is accepted here and judged by the type check.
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
    // Appends a checked value to the list and returns 0, or returns the exit code of a refusal and
    // appends nothing.
    const auto take = [&](Assignment& assignment, const std::variant<QString, int>& value) {
        if (const int* code = std::get_if<int>(&value))
            return *code;
        assignment.value = std::get<QString>(value);
        assignments.append(assignment);
        return 0;
    };
    for (const QString& text : sets) {
        auto assignment = split(QStringLiteral("--set"), text, QStringLiteral("SECTION/KEY=VALUE"));
        if (!assignment)
            return 2;
        std::variant<QString, int> value;
        if (assignment->value == QLatin1String("-")) {
            // Each "-" stands for one line of the same stream, so a second one is refused before
            // anything more is read.
            if (inputTaken) {
                print(err, QStringLiteral("notify: only one --set can read standard input"));
                return 2;
            }
            inputTaken = true;
            const std::optional<QByteArray> line = readValueLine(assignment->address, in, err);
            // Both no input and an overlong line count as a failed read (1), unlike a value
            // refused by its type (2).
            if (!line || line->size() > MaxValueBytes) {
                print(err, QStringLiteral("notify: --set %1=- found no line of at most %2 bytes "
                                          "on standard input")
                               .arg(assignment->address.name(), QString::number(MaxValueBytes)));
                return 1;
            }
            value = lineValue(assignment->address, firstLine(*line),
                              QStringLiteral("standard input"), err);
        } else {
            // Only a warning: the value is already on the command line, so it is still checked and
            // set.
            if (assignment->address.entry().secret)
                print(err, secretWarning(assignment->address));
            value = checkedValue(assignment->address, assignment->value, err);
        }
        if (const int code = take(*assignment, value))
            return code;
    }
    // Files come after all of --set, and the list keeps that order for writing. A key given twice
    // stays in it twice.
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
        if (const int code = take(
                *assignment, lineValue(assignment->address, line.value, assignment->value, err)))
            return code;
    }
    return assignments;
}

} // namespace

QString settingsList() {
    QString text =
        QStringLiteral("Settings (SECTION/KEY [value while never set] meaning, then type):\n");
    for (const Settings::CatalogueEntry& entry : Settings::catalogue()) {
        text += QStringLiteral("  %1/%2 [%3]\n      %4\n      Type: %5.\n")
                    .arg(QString(entry.section), QString(entry.key), shownDefault(entry),
                         QString::fromUtf8(entry.meaning), Settings::typeText(entry));
        // The text shows the two ways that keep a password off the command line, the same ones
        // secretWarning names.
        if (entry.secret)
            text += QStringLiteral("      A password: set it with --set %1/%2=- (one line of "
                                   "standard input) or --set-from-file %1/%2=FILE.\n")
                        .arg(QString(entry.section), QString(entry.key));
    }
    return text;
}

int getSetting(const SettingsStore& store, const QString& address, std::FILE* out, std::FILE* err) {
    const auto parsed = parseAddress(address);
    if (!parsed) {
        print(err, unknownSetting(QStringLiteral("--get"), address, QStringLiteral("SECTION/KEY")));
        return 2;
    }
    // The store has said why on the terminal.
    const std::optional<QString> stored = store.stored(parsed->section, parsed->key);
    // Asked after the lookup and before its result is used; otherwise an unreadable file would be
    // reported as a key that was never set.
    if (!store.readProblem().isEmpty())
        return 1;
    const Settings::CatalogueEntry& entry = parsed->entry();
    if (!stored) {
        print(err, QStringLiteral("notify: %1 was never set; the program works with its default "
                                  "\"%2\" (notify --set %1=VALUE sets it)")
                       .arg(parsed->name(), shownDefault(entry)));
        return 1;
    }
    // Only the stored text goes to out, while notes and warnings go to err, so a script can
    // capture the value alone.
    print(out, *stored);
    // The warning leaves the exit code at 0, because the stored text was found and printed. Values
    // of type Switch are not checked here.
    if (entry.type != Settings::SettingType::Switch && !Settings::check(entry, *stored).value)
        print(err, QStringLiteral("notify: warning: this value is refused by its type (%1); the "
                                  "program works with \"%2\" instead")
                       .arg(Settings::allowedValues(entry), shownDefault(entry)));
    return 0;
}

int setSettings(SettingsStore& store, const QStringList& sets, const QStringList& fromFiles,
                std::FILE* in, std::FILE* err) {
    const auto collected = collectAssignments(sets, fromFiles, in, err);
    if (const int* code = std::get_if<int>(&collected))
        return *code;
    try {
        // Writes go one by one in list order. When one throws, the earlier ones have already been
        // handed to the store and the later ones are not tried.
        for (const Assignment& assignment : std::get<QList<Assignment>>(collected))
            store.WriteSetting(assignment.address.section, assignment.address.key,
                               assignment.value);
    } catch (const AppError& error) {
        print(err, QStringLiteral("notify: %1").arg(error.description()));
        return 1;
    }
    return 0;
}

} // namespace quillon
