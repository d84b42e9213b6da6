/*
 * Runs a Python SMTP server script as a child process and reads back the mail it stored. The
 * constructor turns the options into script arguments, starts the script and waits for a line
 * "PORT n" on its standard output; whatever comes instead is kept as the startup problem. The
 * script is told to store into the object's temporary directory, and mails() reads that directory
 * afresh on each call. The destructor stops the process while the directory still exists.
 * TestCertificate stands apart: its two paths can be passed in the options of a sink that needs a
 * certificate.
 */
#include "SmtpSink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillon::test {
namespace {

// Generous: the sink starts a Python interpreter on a loaded machine.
constexpr int StartTimeoutMs = 60000;

// A file that cannot be opened reads as empty, so a missing .eml shows up in mails() as an empty
// raw message and not as an error.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QStringList StoredMail::headerValues(const QString& name) const {
    QStringList values;
    // Goes through the whole list, since a header may occur more than once; the values keep their
    // order in the mail.
    for (const auto& [field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

TestCertificate::TestCertificate() {
    certificatePath = directory.filePath(QStringLiteral("cert.pem"));
    keyPath = directory.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    // waitForFinished is also false when openssl could not be started, so ok stays false on a
    // machine without it. The exit code means something only after a normal exit, hence the order
    // of the tests.
    ok = openssl.waitForFinished(StartTimeoutMs) && openssl.exitStatus() == QProcess::NormalExit &&
         openssl.exitCode() == 0 && QFile::exists(certificatePath);
}

SmtpSink::SmtpSink(const Options& options) {
    QStringList arguments{QStringLiteral(QUILLON_SMTP_SINK_SCRIPT), QStringLiteral("--dir"),
                          m_directory.path(), QStringLiteral("--mode"), options.mode};
    if (!options.certificatePath.isEmpty())
        arguments << QStringLiteral("--cert") << options.certificatePath;
    if (!options.keyPath.isEmpty())
        arguments << QStringLiteral("--key") << options.keyPath;
    // The password travels only with a user name; without one it is ignored.
    if (!options.authUser.isEmpty()) {
        arguments << QStringLiteral("--auth-user") << options.authUser
                  << QStringLiteral("--auth-pass") << options.authPassword;
    }
    if (options.loginOnly)
        arguments << QStringLiteral("--no-plain");
    if (options.port != 0)
        arguments << QStringLiteral("--port") << QString::number(options.port);
    if (options.refusing)
        arguments << QStringLiteral("--refusing");
    if (!options.refuseAllWith.isEmpty())
        arguments << QStringLiteral("--refuse-all") << options.refuseAllWith;
    if (options.cramMd5Only)
        arguments << QStringLiteral("--cram-md5-only");
    // -1 stands for "not set", so 0 is a real value and is passed on.
    if (options.slowAnswerMs >= 0)
        arguments << QStringLiteral("--slow-answer-ms") << QString::number(options.slowAnswerMs);
    if (!options.refuseSenderWith.isEmpty())
        arguments << QStringLiteral("--refuse-sender") << options.refuseSenderWith;
    if (!options.greeting.isEmpty())
        arguments << QStringLiteral("--greeting") << options.greeting;
    if (!options.maildir.isEmpty())
        arguments << QStringLiteral("--maildir") << options.maildir;
    // Keeps Python's error text out of the output that is searched for the port line; it is read
    // only for the startup problem.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    const QDeadlineTimer deadline(StartTimeoutMs);
    QByteArray output;
    // The line may arrive in pieces, so output is gathered up to a line end. If the script exits
    // early, waitForReadyRead fails and the loop ends without using up the time-out.
    while (!deadline.hasExpired() && !output.contains('\n')) {
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        output += m_process.readAllStandardOutput();
    }
    // "PORT 2525\n" gives 2525. Text that is no number gives 0, which isRunning() takes as not
    // started.
    if (output.startsWith("PORT "))
        m_port = quint16(output.mid(5).trimmed().toUInt());
    if (!m_port)
        m_problem = QString::fromUtf8(output + m_process.readAllStandardError());
}

SmtpSink::~SmtpSink() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    m_process.terminate();
    // Ten seconds to leave after the polite request, then the process is killed; the second wait
    // lets QProcess notice the end before it is destroyed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QList<StoredMail> SmtpSink::mails() const {
    QList<StoredMail> result;
    const QDir directory(m_directory.path());
    // Sorted by file name, so the list does not depend on the order in which the file system
    // returns the entries.
    const QStringList names =
        directory.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        // JSON that does not parse becomes an empty object: the mail is still listed, with empty
        // fields.
        const QJsonObject info =
            QJsonDocument::fromJson(readFile(directory.filePath(name))).object();
        StoredMail mail;
        // The raw message lies beside its description under the same base name: "a.json" belongs
        // to "a.eml". The copy is needed because replace() changes the string it is called on.
        mail.raw = readFile(directory.filePath(
            QString(name).replace(QLatin1String(".json"), QLatin1String(".eml"))));
        mail.mailFrom = info.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue& to : info.value(QStringLiteral("rcpt_tos")).toArray())
            mail.recipients.append(to.toString());
        for (const QJsonValue& command : info.value(QStringLiteral("rcpt_commands")).toArray())
            mail.rcptCommands.append(command.toString());
        for (const QJsonValue& header : info.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            mail.headers.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        mail.body = info.value(QStringLiteral("body"))
                        .toString()
                        .replace(QLatin1String("\r\n"), QLatin1String("\n"));
        mail.tls = info.value(QStringLiteral("tls")).toBool();
        mail.authLogin = info.value(QStringLiteral("auth_login")).toString();
        // Attachment data is base64 in the JSON, which cannot hold arbitrary bytes as text.
        for (const QJsonValue& value : info.value(QStringLiteral("attachments")).toArray()) {
            const QJsonObject part = value.toObject();
            mail.attachments.append(
                {part.value(QStringLiteral("filename")).toString(),
                 part.value(QStringLiteral("content_type")).toString(),
                 QByteArray::fromBase64(part.value(QStringLiteral("data")).toString().toLatin1())});
        }
        result.append(mail);
    }
    return result;
}

} // namespace quillon::test
