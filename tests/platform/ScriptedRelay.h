#pragma once

// scripted_relay.py run for one test: a mail relay that answers chosen
// replies at chosen steps (for its first N sessions) or never answers one
// (keeping the whole mail when that is its end), and stores each mail it had
// whole.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

namespace quillon::test {

class ScriptedRelay final {
public:
    struct Options {
        QList<std::pair<QString, QString>> replies; // step ("rcpt", "end", ...) and reply
        int scriptedSessions = -1;                  // -1: every session
        QString stallAt;                            // "greeting", "rcpt" or "end"; none: no stall
        quint16 port = 0;
    };

    explicit ScriptedRelay(const Options& options) {
        QStringList arguments{QStringLiteral(QUILLON_SCRIPTED_RELAY),
                              QStringLiteral("--dir"),
                              m_directory.path(),
                              QStringLiteral("--scripted"),
                              QString::number(options.scriptedSessions),
                              QStringLiteral("--port"),
                              QString::number(options.port)};
        for (const auto& [step, reply] : options.replies)
            arguments << QStringLiteral("--reply") << step + QLatin1Char('=') + reply;
        if (!options.stallAt.isEmpty())
            arguments << QStringLiteral("--stall-at") << options.stallAt;
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(60000))
            line += m_process.readAllStandardOutput();
        if (line.startsWith("PORT "))
            m_port = quint16(line.mid(5).trimmed().toUInt());
    }
    ~ScriptedRelay() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString problem() const { return QString::fromUtf8(m_process.readAllStandardError()); }

    // Each mail as received, in order.
    QList<QByteArray> mails() const {
        QList<QByteArray> out;
        const QDir dir(m_directory.path());
        for (const QString& name :
             dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                out.append(file.readAll());
        }
        return out;
    }

    // How many sessions it keeps waiting without an answer.
    int stalls() const {
        return int(QDir(m_directory.path()).entryList({QStringLiteral("stalled.*")}).size());
    }

    // The value of a header line of a stored mail, e.g. "Message-ID".
    static QByteArray headerOf(const QByteArray& mail, const QByteArray& name) {
        for (const QByteArray& line : mail.left(mail.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }

private:
    QTemporaryDir m_directory;
    mutable QProcess m_process;
    quint16 m_port = 0;
};

} // namespace quillon::test
