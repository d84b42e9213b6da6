/*
 * Recognises the bounce of a forwarded copy by the fixed wording of its subject and first three
 * lines, then matches it to the copy by subject.
 */
#include "ForwardBounce.h"

#include <QRegularExpression>
#include <QStringList>

namespace quillon::ForwardBounce {
namespace {

const QString Prefix = QStringLiteral("Undeliverable: ");
const QString CopyPrefix = QStringLiteral(":Fwd: ");

} // namespace

bool hasBounceSubject(const QString& subject) {
    return subject.startsWith(Prefix + CopyPrefix);
}

std::optional<Details> read(const QString& subject, const QString& text) {
    const QString trimmedSubject = subject.trimmed();
    if (!hasBounceSubject(trimmedSubject))
        return std::nullopt;
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    static const QRegularExpression firstLine(
        QStringLiteral("^Your message to (\\S+) could not be delivered\\.$"));
    // value() gives an empty string past the end, so a text of one line fails the reason test
    // below.
    const QRegularExpressionMatch match = firstLine.match(lines.value(0));
    if (!match.hasMatch())
        return std::nullopt;
    // The reason follows after one blank line.
    const QString reasonLine = lines.value(2);
    if (!lines.value(1).isEmpty() || !reasonLine.startsWith(QLatin1String("Reason: ")))
        return std::nullopt;
    // Only the outer prefix is cut: "Undeliverable: :Fwd: Hello" leaves ":Fwd: Hello", the form
    // namesCopy compares.
    return Details{match.captured(1), reasonLine.mid(8).trimmed(),
                   trimmedSubject.mid(Prefix.size())};
}

bool namesCopy(const Details& bounce, const QString& copySubject) {
    const QString copy = copySubject.trimmed();
    // A subject cut to ":Fwd: Hel" still matches ":Fwd: Hello". An empty one would match every
    // copy, so it is ruled out first.
    return !bounce.copySubject.isEmpty() && copy.startsWith(bounce.copySubject);
}

} // namespace quillon::ForwardBounce
