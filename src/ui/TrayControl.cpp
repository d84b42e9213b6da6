#include "TrayControl.h"

#include "core/AppDirectory.h"

#include "trayctl/KestrinExports.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMetaProperty>
#include <QPixmap>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWidget>

namespace quillon::ui {
namespace {

const QString LibraryBaseName = QStringLiteral("kestrin");

// The library named for the class in the per-user class registry, or empty.
QString registeredLibrary() {
    const QString configHome =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile file(QDir(configHome).filePath(QStringLiteral("ControlClasses/registry.conf")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return {};
    const QString prefix = QString::fromLatin1(TrayControlClassId) + QLatin1Char('=');
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(prefix)) {
            const QString path = line.mid(prefix.size());
            return QDir::isAbsolutePath(path) ? path : QString();
        }
    }
    return {};
}

QStringList libraryCandidates() {
    QStringList candidates;
    const QDir programDir(programDirectory());
    for (const QString& name :
         {QStringLiteral("libkestrin.so.1"), QStringLiteral("libkestrin.so")}) {
        if (programDir.exists(name))
            candidates << programDir.filePath(name);
    }
    if (const QString registered = registeredLibrary(); !registered.isEmpty())
        candidates << registered;
    candidates << LibraryBaseName;
    return candidates;
}

// The factory of the class, from the first library that loads and has it.
kestrin::ClassFactory* classFactory(QString* error) {
    static kestrin::ClassFactory* factory = nullptr;
    if (factory)
        return factory;
    QStringList reasons;
    for (const QString& candidate : libraryCandidates()) {
        // Kept loaded for the life of the process: its icons and controls may
        // outlive any one window.
        auto* library = new QLibrary(candidate, 1);
        library->setLoadHints(QLibrary::PreventUnloadHint);
        auto getClassObject = reinterpret_cast<kestrin::DllGetClassObjectFunction>(
            library->resolve("DllGetClassObject"));
        if (!getClassObject) {
            reasons << library->errorString();
            delete library;
            continue;
        }
        void* object = nullptr;
        if (getClassObject(TrayControlClassId, kestrin::IID_IClassFactory, &object) !=
                kestrin::S_OK ||
            !object) {
            reasons << candidate + QStringLiteral(": the class is not in this library");
            delete library;
            continue;
        }
        factory = static_cast<kestrin::ClassFactory*>(object);
        return factory;
    }
    if (error)
        *error = reasons.join(QStringLiteral("; "));
    return nullptr;
}

// The picture as a saved design stores it: an icon (type 3) and its images as PNG.
QByteArray storedIcon(const QIcon& icon) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    const QList<QSize> sizes = {QSize(16, 16), QSize(32, 32), QSize(48, 48)};
    stream << qint16(3) << quint32(sizes.size());
    for (const QSize& size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.pixmap(size).toImage().save(&buffer, "PNG");
        stream << png;
    }
    return bytes;
}

// The icon as a value of the control's own picture type, found through its
// property; invalid when the control cannot read the stored form.
QVariant pictureValue(const QWidget& control, const QIcon& icon) {
    const QMetaObject* meta = control.metaObject();
    const int index = meta->indexOfProperty("TrayIcon");
    if (index < 0)
        return {};
    const QMetaType type = meta->property(index).metaType();
    QVariant value(type);
    QByteArray bytes = storedIcon(icon);
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    if (!type.load(stream, value.data()) || stream.status() != QDataStream::Ok)
        return {};
    return value;
}

} // namespace

QWidget* createTrayControl(QWidget* parent, QString* error) {
    kestrin::ClassFactory* factory = classFactory(error);
    if (!factory)
        return nullptr;
    QWidget* control = factory->CreateInstance(parent);
    if (!control && error)
        *error = QStringLiteral("the control needs a window system");
    return control;
}

void applyTrayDesign(QWidget& control, const QIcon& icon, const QString& tip) {
    // The order a running host reads them back: the icon goes in first, and
    // the picture and tip follow as changes.
    control.setProperty("InTray", true);
    if (const QVariant picture = pictureValue(control, icon); picture.isValid())
        control.setProperty("TrayIcon", picture);
    control.setProperty("TrayTip", tip);
}

TrayKind detectTrayKind() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return TrayKind::None;
    // Qt uses the status-notifier protocol whenever a host of it is on the
    // session bus, and the X11 tray otherwise.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return TrayKind::SystemTray;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool() ? TrayKind::StatusNotifier
                                                                       : TrayKind::SystemTray;
}

} // namespace quillon::ui
