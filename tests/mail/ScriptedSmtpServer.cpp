/*
 * Plays the server side of an SMTP dialogue from a prepared script, one client at a time. accept()
 * resets the dialogue state and greets; readClient() cuts the incoming bytes into command lines or
 * mail data, and handleLine() records a command and picks its answer. Answers pass through
 * replyAfter(), which may wait, to reply(), which sends them whole or queues them for
 * writeNextByte(). Sockets and timers need a running event loop in this object's thread.
 */
#include "ScriptedSmtpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace quillon::test {
namespace {

QByteArray verbOf(const QByteArray& line) {
    const qsizetype blank = line.indexOf(' ');
    return (blank < 0 ? line : line.left(blank)).toUpper();
}

QByteArray defaultReply(const QByteArray& verb) {
    if (verb == "EHLO")
        return "250-scripted.test greets you\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
    if (verb == "HELO" || verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP")
        return "250 ok\r\n";
    if (verb == "DATA")
        return "354 go ahead\r\n";
    if (verb == "QUIT")
        return "221 bye\r\n" + ScriptedSmtpServer::Close;
    return "502 not implemented\r\n";
}

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Script script) : m_script(std::move(script)) {
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    // Port 0 lets the system pick a free port; port() tells which one it took.
    m_server.listen(QHostAddress::LocalHost, 0);
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    if (m_client)
        m_client->abort();
}

QList<QByteArray> ScriptedSmtpServer::verbs() const {
    QList<QByteArray> result;
    for (const QByteArray& command : m_commands)
        result.append(verbOf(command));
    return result;
}

void ScriptedSmtpServer::accept() {
    QTcpSocket* socket = m_server.nextPendingConnection();
    if (!socket)
        return;
    // A new connection replaces the old one. The resets below keep half a command or unsent slow
    // output from reaching it, while m_wire, m_commands and m_data carry on.
    if (m_client) {
        m_client->abort();
        m_client->deleteLater();
    }
    ++m_connections;
    m_client = socket;
    m_buffer.clear();
    m_inData = false;
    m_slowOutput.clear();
    m_closeAfterSlowOutput = false;
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { readClient(); });
    reply(m_script.greeting);
}

void ScriptedSmtpServer::readClient() {
    const QByteArray bytes = m_client->readAll();
    m_wire += bytes;
    m_buffer += bytes;
    while (m_client) {
        if (m_inData) {
            // ".\r\n" right after DATA ends an empty mail of 3 bytes. In "Hi\r\n.\r\n" the match
            // is at 2, so 2 + 5 = 7 bytes are taken; what follows stays buffered as commands.
            const qsizetype end = m_buffer.startsWith(".\r\n") ? 0 : m_buffer.indexOf("\r\n.\r\n");
            if (end < 0)
                return;
            const qsizetype length = end == 0 ? 3 : end + 5;
            m_data = m_buffer.left(length);
            m_buffer.remove(0, length);
            m_inData = false;
            replyAfter(EndOfData, m_script.endOfData);
            continue;
        }
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        handleLine(line);
    }
}

void ScriptedSmtpServer::handleLine(const QByteArray& line) {
    m_commands.append(line);
    const QByteArray verb = verbOf(line);
    const QByteArray answer = m_script.replies.value(verb, defaultReply(verb));
    // Only a 354 answer switches to data; after a scripted refusal the next lines are still read
    // as commands.
    if (verb == "DATA" && answer.startsWith("354"))
        m_inData = true;
    replyAfter(verb, answer);
}

void ScriptedSmtpServer::replyAfter(const QByteArray& verb, const QByteArray& bytes) {
    const auto delay = m_script.delays.value(verb, std::chrono::milliseconds::zero());
    if (delay <= std::chrono::milliseconds::zero()) {
        reply(bytes);
        return;
    }
    QTcpSocket* client = m_client;
    QTimer::singleShot(delay, this, [this, client, bytes] {
        // The reply is dropped if another connection took over during the wait.
        if (m_client == client)
            reply(bytes);
    });
}

void ScriptedSmtpServer::reply(QByteArray bytes) {
    if (!m_client)
        return;
    // The marker itself is not sent: "221 bye\r\n<close>" writes 9 bytes and then disconnects.
    const bool close = bytes.endsWith(Close);
    if (close)
        bytes.chop(Close.size());
    if (m_script.byteByByte) {
        m_slowOutput += bytes;
        m_closeAfterSlowOutput = m_closeAfterSlowOutput || close;
        QTimer::singleShot(1, this, [this] { writeNextByte(); });
        return;
    }
    m_client->write(bytes);
    m_client->flush();
    if (close)
        m_client->disconnectFromHost();
}

void ScriptedSmtpServer::writeNextByte() {
    if (!m_client || m_slowOutput.isEmpty())
        return;
    m_client->write(m_slowOutput.left(1));
    m_client->flush();
    m_slowOutput.remove(0, 1);
    if (!m_slowOutput.isEmpty())
        QTimer::singleShot(1, this, [this] { writeNextByte(); });
    else if (m_closeAfterSlowOutput)
        m_client->disconnectFromHost();
}

} // namespace quillon::test
