#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace quillon::test {

// A mail server of our own that answers from a script, for the faults a real
// one will not show on request. It runs in the test's thread: the client's
// local event loop serves it. It records every byte the client sent.
class ScriptedSmtpServer final : public QObject {
public:
    // Reply markers: an empty reply is silence; a reply ending in Close is sent
    // and then the connection is closed.
    static inline const QByteArray Close = QByteArrayLiteral("<close>");
    // The key of Script::delays for the end of the mail data.
    static inline const QByteArray EndOfData = QByteArrayLiteral(".");

    struct Script {
        QByteArray greeting = "220 scripted.test ESMTP\r\n";
        // Upper-case verb -> reply. Verbs not listed get the defaults.
        QMap<QByteArray, QByteArray> replies;
        QByteArray endOfData = "250 2.0.0 accepted\r\n";
        // Send every reply one byte at a time.
        bool byteByByte = false;
        // Upper-case verb (EndOfData for the end of the mail data) -> how long
        // the server thinks before it replies.
        QMap<QByteArray, std::chrono::milliseconds> delays;

        Script& withGreeting(const QByteArray& reply) {
            greeting = reply;
            return *this;
        }
        Script& on(const QByteArray& verb, const QByteArray& reply) {
            replies.insert(verb, reply);
            return *this;
        }
        Script& withEndOfData(const QByteArray& reply) {
            endOfData = reply;
            return *this;
        }
        Script& after(const QByteArray& verb, std::chrono::milliseconds delay) {
            delays.insert(verb, delay);
            return *this;
        }
        Script& slowly() {
            byteByByte = true;
            return *this;
        }
    };

    explicit ScriptedSmtpServer(Script script);
    ~ScriptedSmtpServer() override;

    quint16 port() const { return m_server.serverPort(); }

    // Everything the client sent, over all connections.
    const QByteArray& wire() const { return m_wire; }
    // The command lines (without CR LF), the mail data left out.
    const QList<QByteArray>& commands() const { return m_commands; }
    // The mail data of the last DATA, as sent (dot-stuffed, with the final dot).
    const QByteArray& lastData() const { return m_data; }
    QList<QByteArray> verbs() const;
    int connectionCount() const { return m_connections; }

private:
    void accept();
    void readClient();
    void handleLine(const QByteArray& line);
    void reply(QByteArray bytes);
    void replyAfter(const QByteArray& verb, const QByteArray& bytes);
    void writeNextByte();

    Script m_script;
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    QByteArray m_buffer;
    QByteArray m_wire;
    QList<QByteArray> m_commands;
    QByteArray m_data;
    bool m_inData = false;
    QByteArray m_slowOutput;
    bool m_closeAfterSlowOutput = false;
    int m_connections = 0;
};

} // namespace quillon::test
