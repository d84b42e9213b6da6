// bbsctl: makes and fills a BBS for bbsd and shows what it holds. Works on the
// directory directly, also while bbsd serves it.
//   bbsctl --data DIR COMMAND [ARGS]   (bbsctl --help lists the commands,
//   bbsctl --version says which one this is;
//   --data may also follow the command, options come in any order)
// Exit status: 0 done, 1 refused (unknown user, duplicate ...), 2 bad arguments.

#include "BbsStore.h"
#include "LineText.h"
#include "Protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

using namespace quillon::bbs;
using quillon::safeLineText;
using quillon::safeText;

namespace {

// commandUsage() and commandList() cut their answers out of this text, so its layout matters. A
// command starts after two spaces, its further option lines after exactly seven, and a description
// stands at least two spaces to the right of the options. The list of commands begins at the
// "commands:" line and ends at the next blank line.
const char* const Usage = R"(usage: bbsctl --data DIR COMMAND [ARGS]
       bbsctl --help | --version

--data DIR may also follow the command; options come in any order.
A password is given as --password PW, or read from the first line of FILE by
--password-file FILE (standard input when FILE is -), which keeps it out of the
process list.

commands:
  init --bbs-name NAME --sysop NAME (--sysop-password PW | --sysop-password-file FILE)
       [--cheap-hash-for-tests]
  add-user NAME (--password PW | --password-file FILE) [--profile NAME]
       [--cheap-hash-for-tests]                       prints the user id
  add-profile NAME
  add-conference NUMBER NAME      NUMBER: the next free one, conferences have no gaps
  post --conf N --from NAME --to NAME --subject TEXT (--text TEXT | --text-file FILE)
       [--attach FILE] [--held]                       prints the message id
       (--conf 0 --to ADDRESS: internet mail, for bbsd --smtp to deliver)
  mark --conf N --id ID (--read | --unread | --held | --not-held)
  list-users                      id, name, profile (tab-separated)
  list-profiles
  list-conferences                number, name, highest message number
  list-messages [--conf N] [--user NAME]
                                  a header line, then: conf, id, from, to,
                                  read|unread, flags, subject;
                                  "via LOGIN" when a user login posted it under
                                  another sender name; internet mail's flags end
                                  with pending, delivered or failed: REASON
  show-message --conf N --id ID

--cheap-hash-for-tests stores the password with a single-iteration hash, so
that tests and benchmarks can make thousands of users quickly. Such a password
is as good as stored in clear: never use it for a real BBS.

Names, subjects and texts must fit the BBS's Windows-1252 text.
)";

// Bad arguments, which main() turns into exit status 2. It derives from std::runtime_error, so
// main() must catch it ahead of std::exception, or it would end with status 1. Helpers throw it
// without a usage line, as they don't know which command they serve; run() adds that.
class UsageError final : public std::runtime_error {
public:
    explicit UsageError(const QString& what, QString usage = QString())
        : std::runtime_error(what.toStdString()), m_usage(std::move(usage)) {}
    // One line of usage for the command at fault, or empty.
    const QString& usage() const { return m_usage; }

private:
    QString m_usage;
};

// "usage: ..." for one command, as the full usage text writes it (its first
// line and continuation lines, without the descriptions beside them).
QString commandUsage(const QString& command) {
    QStringList parts;
    bool inCommand = false;
    for (const QString& line : QString::fromUtf8(Usage).split(QLatin1Char('\n'))) {
        // Exactly seven spaces, then something else. The descriptions under list-messages are
        // indented much deeper, so their eighth character is a space and they end the command
        // instead of joining its usage.
        const bool continuation =
            line.startsWith(QLatin1String("       ")) && line.size() > 7 && line.at(7) != u' ';
        if (inCommand && !continuation)
            break;
        const QString words = line.trimmed();
        // The space after the name, or the end of the line, makes the whole word match: "list"
        // does not find "list-users", while "list-profiles", which stands alone on its line, is
        // still found.
        if (!inCommand && (line.startsWith(QLatin1String("  ") + command + QLatin1Char(' ')) ||
                           line == QLatin1String("  ") + command))
            inCommand = true;
        // Two spaces in a row separate options from description. "[--cheap-hash-for-tests]", a gap
        // and "prints the user id" leave just the option, while the single spaces within "--conf N
        // --id ID" don't cut.
        if (inCommand)
            parts.append(words.section(QLatin1String("  "), 0, 0).trimmed());
    }
    // An empty name would match a line indented by three or more spaces, so it is refused here. An
    // unknown command has collected no parts, and the empty result makes main() show the list of
    // commands.
    if (command.isEmpty() || parts.isEmpty())
        return QString();
    return QStringLiteral("usage: bbsctl --data DIR ") + parts.join(QLatin1Char(' '));
}

// The usage line and the commands with their options, as --help shows them.
QString commandList() {
    const QString usage = QString::fromUtf8(Usage);
    // The match begins at the newline before "commands:", which gives the blank line between the
    // two pieces in the result. The search for the end starts past it and stops at the blank line
    // after the last command.
    const qsizetype from = usage.indexOf(QLatin1String("\ncommands:\n"));
    const qsizetype to = usage.indexOf(QLatin1String("\n\n"), from + 1);
    return usage.left(usage.indexOf(QLatin1String("\n\n"))) + QLatin1Char('\n') +
           usage.mid(from, to - from) + QStringLiteral("\n(bbsctl --help tells more)");
}

// The options of one command: `--name VALUE` pairs, `--flag` switches and
// positional words, each checked against what the command accepts.
class Arguments final {
public:
    // Parses everything at once, so a misspelt option is refused before a command has done
    // anything. A word without "--" is positional wherever it stands, so a lone "-" is too.
    Arguments(const QStringList& args, const QStringList& valued, const QStringList& flags) {
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& arg = args[i];
            if (!arg.startsWith(QLatin1String("--"))) {
                m_positional.append(arg);
                continue;
            }
            const QString name = arg.mid(2);
            if (flags.contains(name)) {
                m_flags.insert(name);
            } else if (valued.contains(name)) {
                if (i + 1 >= args.size())
                    throw UsageError(QStringLiteral("%1 needs a value").arg(arg));
                if (m_values.contains(name))
                    throw UsageError(QStringLiteral("%1 given twice").arg(arg));
                // The next word is taken as the value whatever it looks like: "--text --held"
                // gives the text "--held" and sets no flag. The increment keeps the loop from
                // reading the value again as an argument.
                m_values.insert(name, args[++i]);
            } else {
                throw UsageError(QStringLiteral("unknown option %1").arg(arg));
            }
        }
    }

    QString required(const QString& name) const {
        if (!m_values.contains(name))
            throw UsageError(QStringLiteral("--%1 is required").arg(name));
        return m_values.value(name);
    }
    // Tells an option that was not given from one given with an empty value; password() and
    // messageText() rely on this to count which of two options is present.
    std::optional<QString> optional(const QString& name) const {
        if (!m_values.contains(name))
            return std::nullopt;
        return m_values.value(name);
    }
    bool flag(const QString& name) const { return m_flags.contains(name); }
    // Checks the exact number of words, so commands without any call it with 0 just to refuse
    // extra ones. The list belongs to this object: a caller that keeps the reference, as
    // addConference() does, must keep the Arguments too.
    const QStringList& positional(qsizetype count) const {
        if (m_positional.size() != count)
            throw UsageError(QStringLiteral("expected %1 argument(s), got %2")
                                 .arg(count)
                                 .arg(m_positional.size()));
        return m_positional;
    }

private:
    QMap<QString, QString> m_values;
    QSet<QString> m_flags;
    QStringList m_positional;
};

// Zero is accepted, as conference 0 is personal mail. Negative numbers, words and values beyond
// the range of int, such as 2147483648, are refused.
int number(const QString& text, const QString& what) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0)
        throw UsageError(QStringLiteral("%1 must be a whole number, not \"%2\"").arg(what, text));
    return value;
}

// The size is compared before reading, so a file that is far too large is not loaded first. A file
// of exactly `limit` bytes passes.
QByteArray readFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BbsError(quillon::protocol::Error::FileNotFound,
                       QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() > limit)
        throw BbsError(quillon::protocol::Error::FileTooLarge,
                       QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit));
    return file.readAll();
}

// The password of --NAME or --NAME-file (the first line of the file, or of
// standard input for "-"); exactly one of the two must be given.
QString password(const Arguments& a, const QString& name) {
    const auto given = a.optional(name);
    const auto file = a.optional(name + QStringLiteral("-file"));
    // Equal means both or neither were given, and either is refused: two sources would leave it
    // open which password counts.
    if (bool(given) == bool(file))
        throw UsageError(QStringLiteral("give one of --%1 and --%1-file").arg(name));
    if (given)
        return *given;
    QFile in(*file);
    const bool fromStdin = *file == QLatin1String("-");
    if (!(fromStdin ? in.open(stdin, QIODevice::ReadOnly) : in.open(QIODevice::ReadOnly)))
        throw BbsError(quillon::protocol::Error::FileNotFound,
                       QStringLiteral("cannot read %1: %2").arg(*file, in.errorString()));
    // The two extra bytes leave room for a line end of CR and LF after a password of the full
    // length. A longer line is cut off here, but still has more than MaxNameBytes bytes once line
    // ends are stripped, so it is refused below and not silently shortened.
    QByteArray line = in.readLine(qint64(quillon::protocol::MaxNameBytes) + 2);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.size() > qsizetype(quillon::protocol::MaxNameBytes))
        throw UsageError(QStringLiteral("the password in %1 is longer than %2 bytes")
                             .arg(*file)
                             .arg(quillon::protocol::MaxNameBytes));
    // A blank first line is an error, so an empty or wrongly made file does not set an empty
    // password.
    if (line.isEmpty())
        throw UsageError(QStringLiteral("%1 holds no password on its first line").arg(*file));
    return QString::fromUtf8(line);
}

HashCost hashCost(const Arguments& a) {
    return a.flag(QStringLiteral("cheap-hash-for-tests")) ? HashCost::CheapForTests
                                                          : HashCost::Standard;
}

UserRow userNamed(BbsStore& store, const QString& name) {
    const auto user = store.userByName(name);
    if (!user)
        throw BbsError(quillon::protocol::Error::NoSuchUser,
                       QStringLiteral("no user \"%1\"").arg(name));
    return *user;
}

// One shared stream for all the commands. It buffers, so main() flushes it before returning and
// before it prints an error, which puts the rows already written ahead of the message.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Takes the directory and not a store, since there is none to open yet. The options are all read
// and checked before create() is entered, so a missing one leaves nothing behind. C++ does not fix
// the order in which the arguments of a call are evaluated, so with several missing, which one is
// reported is open.
void init(const QString& dir, const QStringList& args) {
    const Arguments a(args,
                      {QStringLiteral("bbs-name"), QStringLiteral("sysop"),
                       QStringLiteral("sysop-password"), QStringLiteral("sysop-password-file")},
                      {QStringLiteral("cheap-hash-for-tests")});
    a.positional(0);
    BbsStore::create(dir, a.required(QStringLiteral("bbs-name")),
                     a.required(QStringLiteral("sysop")),
                     password(a, QStringLiteral("sysop-password")), hashCost(a));
    out() << "BBS created in " << dir << "; system key in " << BbsStore::keyPath(dir) << "\n";
}

void addUser(BbsStore& store, const QStringList& args) {
    const Arguments a(
        args,
        {QStringLiteral("password"), QStringLiteral("password-file"), QStringLiteral("profile")},
        {QStringLiteral("cheap-hash-for-tests")});
    // at(0) is in range because positional(1) throws unless there is exactly one word. A name with
    // a space must therefore be quoted in the shell.
    const QString name = a.positional(1).at(0);
    out() << store.addUser(name, password(a, QStringLiteral("password")),
                           a.optional(QStringLiteral("profile")).value_or(QString()), hashCost(a))
          << "\n";
}

void addProfile(BbsStore& store, const QStringList& args) {
    const Arguments a(args, {}, {});
    store.addProfile(a.positional(1).at(0));
}

void addConference(BbsStore& store, const QStringList& args) {
    const Arguments a(args, {}, {});
    const QStringList& words = a.positional(2);
    store.addConference(number(words.at(0), QStringLiteral("NUMBER")), words.at(1));
}

// A user of the BBS; in personal mail also an e-mail address (internet mail),
// in a public conference any other name, such as All.
void setAddressee(BbsStore& store, const QString& to, NewMessage& m) {
    // Users are tried first in conference 0 as well, so a user whose name looks like an address
    // gets the message as local mail. For a user the stored name is used, not the typed one; for
    // others toId stays unset.
    if (const auto user = store.userByName(to)) {
        m.toId = user->id;
        m.toName = user->name;
    } else if (m.conference == 0 && !isMailAddress(to)) {
        throw BbsError(quillon::protocol::Error::NoSuchUser,
                       QStringLiteral("no user \"%1\"").arg(to));
    } else {
        m.toName = to;
    }
}

QString messageText(const Arguments& a) {
    const auto text = a.optional(QStringLiteral("text"));
    const auto textFile = a.optional(QStringLiteral("text-file"));
    if (bool(text) == bool(textFile))
        throw UsageError(QStringLiteral("give one of --text and --text-file"));
    const QString result =
        text ? *text
             : QString::fromUtf8(readFile(*textFile, qint64(quillon::protocol::MaxTextBytes)));
    // Matters for --text, which has had no check so far. A file was already held to the same
    // number of bytes, and decoding UTF-8 yields no more characters than it had bytes.
    if (std::size_t(result.size()) > quillon::protocol::MaxTextBytes)
        throw UsageError(QStringLiteral("the text is longer than %1 characters")
                             .arg(quillon::protocol::MaxTextBytes));
    return result;
}

void attachFile(const QString& path, NewMessage& m) {
    // Only the last part of the path is kept: "/tmp/report.txt" is attached as "report.txt". Its
    // length is checked before the contents are read.
    m.attachmentName = QFileInfo(path).fileName();
    if (m.attachmentName.size() > MaxAttachmentNameLength)
        throw UsageError(QStringLiteral("the attachment's file name is longer than %1 characters")
                             .arg(MaxAttachmentNameLength));
    m.attachment = readFile(path, MaxAttachmentBytes);
}

// Fills a NewMessage step by step and hands it to the store in the last statement, so a refusal on
// the way posts nothing. The conference has to be known before setAddressee(), whose rule for
// names that are not users depends on it.
void post(BbsStore& store, const QStringList& args) {
    const Arguments a(args,
                      {QStringLiteral("conf"), QStringLiteral("from"), QStringLiteral("to"),
                       QStringLiteral("subject"), QStringLiteral("text"),
                       QStringLiteral("text-file"), QStringLiteral("attach")},
                      {QStringLiteral("held")});
    a.positional(0);
    NewMessage m;
    m.conference = number(a.required(QStringLiteral("conf")), QStringLiteral("--conf"));
    if (!store.conference(m.conference))
        throw BbsError(quillon::protocol::Error::NotFound,
                       QStringLiteral("no conference %1").arg(m.conference));
    const UserRow from = userNamed(store, a.required(QStringLiteral("from")));
    m.fromId = from.id;
    m.fromName = from.name;
    setAddressee(store, a.required(QStringLiteral("to")).trimmed(), m);
    m.subject = a.required(QStringLiteral("subject"));
    if (m.subject.size() > MaxSubjectLength)
        throw UsageError(
            QStringLiteral("the subject is longer than %1 characters").arg(MaxSubjectLength));
    m.text = messageText(a);
    if (const auto attach = a.optional(QStringLiteral("attach")))
        attachFile(*attach, m);
    m.held = a.flag(QStringLiteral("held"));
    out() << store.post(m) << "\n";
}

// Shared by mark and show-message. Both then use the numbers of the row found, so they act on a
// message that was there when it was looked up.
MessageRow messageOf(BbsStore& store, const Arguments& a) {
    const int conference = number(a.required(QStringLiteral("conf")), QStringLiteral("--conf"));
    const int id = number(a.required(QStringLiteral("id")), QStringLiteral("--id"));
    const auto message = store.message(conference, id);
    if (!message)
        throw BbsError(quillon::protocol::Error::NotFound,
                       QStringLiteral("no message %1 in conference %2").arg(id).arg(conference));
    return *message;
}

void mark(BbsStore& store, const QStringList& args) {
    // The same list tells Arguments what to accept and drives the count below, so a switch added
    // here is covered by both.
    const QStringList flags{QStringLiteral("read"), QStringLiteral("unread"),
                            QStringLiteral("held"), QStringLiteral("not-held")};
    const Arguments a(args, {QStringLiteral("conf"), QStringLiteral("id")}, flags);
    a.positional(0);
    const MessageRow m = messageOf(store, a);
    int chosen = 0;
    for (const QString& f : flags)
        chosen += a.flag(f) ? 1 : 0;
    if (chosen != 1)
        throw UsageError(QStringLiteral("give one of --read, --unread, --held, --not-held"));
    // Exactly one switch is set by now, so the value of one flag gives the direction: with
    // --unread, "read" is false and setRead() gets false. The else branch works the same way for
    // --held and --not-held.
    if (a.flag(QStringLiteral("read")) || a.flag(QStringLiteral("unread")))
        store.setRead(m.conference, m.id, a.flag(QStringLiteral("read")));
    else
        store.setHeld(m.conference, m.id, a.flag(QStringLiteral("held")));
}

void listUsers(BbsStore& store, const QStringList& args) {
    // A temporary is enough: the constructor refuses any option and positional(0) any extra word,
    // and nothing is kept from it.
    Arguments(args, {}, {}).positional(0);
    for (const UserRow& u : store.users())
        out() << u.id << '\t' << safeLineText(u.name) << '\t' << safeLineText(u.profile) << '\n';
}

void listProfiles(BbsStore& store, const QStringList& args) {
    Arguments(args, {}, {}).positional(0);
    for (const QString& p : store.profiles())
        out() << safeLineText(p) << '\n';
}

void listConferences(BbsStore& store, const QStringList& args) {
    Arguments(args, {}, {}).positional(0);
    for (const ConferenceRow& c : store.conferences())
        out() << c.number << '\t' << safeLineText(c.name) << '\t'
              << store.highMessageNumber(c.number) << '\n';
}

void listMessages(BbsStore& store, const QStringList& args) {
    const Arguments a(args, {QStringLiteral("conf"), QStringLiteral("user")}, {});
    a.positional(0);
    // An empty optional means no filter, which differs from conference 0, a real one. The user's
    // name is turned into an id here, so an unknown name ends the command before the header line
    // is printed.
    std::optional<int> conference;
    if (const auto c = a.optional(QStringLiteral("conf")))
        conference = number(*c, QStringLiteral("--conf"));
    std::optional<int> user;
    if (const auto u = a.optional(QStringLiteral("user")))
        user = userNamed(store, *u).id;
    out() << "conf\tid\tfrom\tto\tstate\tflags\tsubject\n";
    for (const MessageRow& m : store.messages(conference, user)) {
        // The notes become one column, joined by commas: a held message with a file shows
        // "held,attachment". With none, a "-" keeps the column from being empty. The joined text
        // goes through safeLineText() because it can hold a user's name or a delivery reason.
        QStringList flags;
        if (m.held)
            flags << QStringLiteral("held");
        if (m.hasAttachment)
            flags << QStringLiteral("attachment");
        if (const auto poster = otherPoster(store, m))
            flags << QStringLiteral("via ") + *poster;
        // Internet mail's delivery state comes last: its reason may hold commas.
        if (const auto delivery = store.delivery(m.conference, m.id))
            flags << deliveryText(*delivery);
        out() << m.conference << '\t' << m.id << '\t' << safeLineText(m.fromName) << '\t'
              << safeLineText(m.toName) << '\t' << (m.read ? "read" : "unread") << '\t'
              << (flags.isEmpty() ? QStringLiteral("-")
                                  : safeLineText(flags.join(QLatin1Char(','))))
              << '\t' << safeLineText(m.subject) << '\n';
    }
}

void showMessage(BbsStore& store, const QStringList& args) {
    const Arguments a(args, {QStringLiteral("conf"), QStringLiteral("id")}, {});
    a.positional(0);
    const MessageRow m = messageOf(store, a);
    out() << "Conference: " << m.conference << "\nMessage: " << m.id
          << "\nFrom: " << safeLineText(m.fromName) << " (" << m.fromId
          << ")\nTo: " << safeLineText(m.toName);
    // Empty when the addressee is not a user, such as All or an internet address; then only the
    // name is shown.
    if (m.toId)
        out() << " (" << *m.toId << ")";
    out() << "\nSubject: " << safeLineText(m.subject) << "\nState: " << (m.read ? "read" : "unread")
          << (m.held ? ", held" : "") << "\nFlag: " << m.flag << "\nPosted: " << m.created << "\n";
    // The attachment is fetched just to tell its size, and counts as 0 bytes if the store returns
    // none. A message can also have a file name without stored contents, which the second branch
    // shows.
    if (m.hasAttachment)
        out() << "Attachment: " << safeLineText(m.attachmentName) << " ("
              << store.attachment(m.conference, m.id).value_or(QByteArray()).size() << " bytes)\n";
    else if (!m.attachmentName.isEmpty())
        out() << "Attachment: " << safeLineText(m.attachmentName) << " (no data)\n";
    // Any user's text: nothing in it may drive the operator's terminal.
    out() << "\n" << safeText(m.text) << "\n";
}

// The BBS directory, given as --data DIR before or after the command, and the
// command's own words with it taken out.
struct CommandLine {
    QString dir;
    QString command;
    QStringList rest;
};

// Takes --data and its value out wherever they stand; the first other word is the command and the
// rest keep their order. "--data D mark --id 5" and "mark --id 5 --data D" both give dir "D",
// command "mark" and rest "--id 5". Options of a command are not checked here but by the Arguments
// that command builds.
CommandLine split(const QStringList& args) {
    CommandLine line;
    bool haveDir = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--data")) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("--data needs a value"));
            if (haveDir)
                throw UsageError(QStringLiteral("--data given twice"));
            line.dir = args[++i];
            // Kept apart from the value, so an empty directory name still counts as given and a
            // second --data is refused.
            haveDir = true;
        } else if (line.command.isEmpty()) {
            if (arg.startsWith(QLatin1String("--")))
                throw UsageError(
                    QStringLiteral("the command comes before its options, not %1").arg(arg));
            line.command = arg;
        } else {
            line.rest.append(arg);
        }
    }
    if (line.command.isEmpty())
        throw UsageError(QStringLiteral("no command given"));
    // The command is known at this point, so its usage line goes along. run() has not entered its
    // try block yet and could not add it.
    if (!haveDir)
        throw UsageError(QStringLiteral("the BBS directory is missing: --data DIR"),
                         commandUsage(line.command));
    return line;
}

// init is handled ahead of the table because it makes the BBS that the other commands need to have
// opened for them.
void runCommand(const CommandLine& line) {
    if (line.command == QLatin1String("init")) {
        init(line.dir, line.rest);
        return;
    }
    using Command = void (*)(BbsStore&, const QStringList&);
    static const QMap<QString, Command> commands{
        {QStringLiteral("add-user"), addUser},
        {QStringLiteral("add-profile"), addProfile},
        {QStringLiteral("add-conference"), addConference},
        {QStringLiteral("post"), post},
        {QStringLiteral("mark"), mark},
        {QStringLiteral("list-users"), listUsers},
        {QStringLiteral("list-profiles"), listProfiles},
        {QStringLiteral("list-conferences"), listConferences},
        {QStringLiteral("list-messages"), listMessages},
        {QStringLiteral("show-message"), showMessage},
    };
    const auto it = commands.find(line.command);
    if (it == commands.end())
        throw UsageError(QStringLiteral("unknown command \"%1\"").arg(line.command));
    // Opened only once the command is known, so a mistyped command does not touch the directory.
    // The command's own options are checked after this.
    BbsStore store(line.dir);
    (*it)(store, line.rest);
}

// Adds the usage of the command at fault to errors that lack it. They are thrown again as
// UsageError, so they still end with status 2; a BbsError passes through untouched to main() and
// ends with 1.
int run(const QStringList& args) {
    const CommandLine line = split(args);
    try {
        runCommand(line);
    } catch (const UsageError& e) {
        if (!e.usage().isEmpty())
            throw;
        throw UsageError(QString::fromStdString(e.what()), commandUsage(line.command));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(077);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Looked for anywhere in the line and before anything else, so "bbsctl post --help" prints the
    // full text without needing a directory.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // Counts only as the sole argument; beside other words it goes through split() like any
    // option.
    if (args == QStringList{QStringLiteral("--version")}) {
        std::printf("bbsctl %s\n", QUILLON_VERSION);
        return 0;
    }
    try {
        const int status = run(args);
        out().flush();
        return status;
    } catch (const UsageError& e) {
        // Without a command to name, the commands themselves.
        const QString usage = e.usage().isEmpty() ? commandList() : e.usage();
        std::fprintf(stderr, "bbsctl: %s\n%s\n", e.what(), qPrintable(usage));
        return 2;
    } catch (const std::exception& e) {
        out().flush();
        std::fprintf(stderr, "bbsctl: %s\n", e.what());
        return 1;
    }
}
