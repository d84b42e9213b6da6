/*
 * Keeps a map from class identifiers to library paths in a small text file. A change is a full
 * cycle: the file is read and parsed into a map, one entry is set or removed, and the whole map is
 * written out again under a fixed heading line. Parsing is all or nothing, so a single bad line
 * stops the change before anything is written. The same validity checks guard both reading and
 * updating.
 */
#include "ClassRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kestrin::ClassRegistry {
namespace {

// A line break in a path would split its entry in two at the next parse. An equals sign may stay,
// since parse() cuts at the first one.
bool isValidLibraryPath(const QString& path) {
    return QDir::isAbsolutePath(path) && !path.contains(QLatin1Char('\n')) &&
           !path.contains(QLatin1Char('\r')) && !path.contains(QChar(0));
}

} // namespace

QString filePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/ControlClasses/registry.conf");
}

bool isValidClassId(const QString& classId) {
    // isLetter() also accepts letters outside ASCII; the loop below, which starts again at the
    // first character, refuses those.
    if (classId.isEmpty() || !classId.front().isLetter())
        return false;
    for (const QChar c : classId) {
        const bool asciiLetterOrDigit = c.unicode() < 0x80 && c.isLetterOrNumber();
        if (!asciiLetterOrDigit && c != QLatin1Char('_') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

QByteArray serialize(const Entries& entries) {
    QString text = QStringLiteral("# Control classes of this user: class identifier=library\n");
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        text += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n');
    return text.toUtf8();
}

std::optional<Entries> parse(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces malformed bytes, so text that does not convert back to the same bytes was
    // not valid UTF-8.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    Entries entries;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // This covers both a missing equals sign (-1) and an empty identifier (0).
        if (equals <= 0)
            return std::nullopt;
        const QString classId = line.left(equals).toString();
        const QString library = line.mid(equals + 1).toString();
        if (!isValidClassId(classId) || !isValidLibraryPath(library))
            return std::nullopt;
        // When an identifier occurs twice, the later line wins.
        entries.insert(classId, library);
    }
    return entries;
}

std::optional<Entries> read() {
    QFile file(filePath());
    // A missing file counts as an empty registry, which lets the first update create it.
    if (!file.exists())
        return Entries();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

bool update(const QString& classId, const QString& libraryPath) {
    if (!isValidClassId(classId) || (!libraryPath.isEmpty() && !isValidLibraryPath(libraryPath)))
        return false;
    std::optional<Entries> entries = read();
    if (!entries) // someone else's file, or damaged: not ours to overwrite
        return false;
    if (libraryPath.isEmpty()) {
        // Returning here also avoids creating the directory or an empty registry just to remove
        // nothing.
        if (!entries->remove(classId))
            return true; // nothing to remove
    } else {
        entries->insert(classId, libraryPath);
    }
    const QString path = filePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the old one only in commit(). An earlier
    // write error makes commit() return false, so write() needs no check of its own.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(serialize(*entries));
    return file.commit();
}

} // namespace kestrin::ClassRegistry
