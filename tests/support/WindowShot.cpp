// Saves a picture of one X window as PNG, for looking at windows by eye:
//   window_shot WINDOW-ID FILE.png
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool valid = false;
    const WId window = arguments.value(1).toULongLong(&valid, 0);
    if (arguments.size() != 3 || !valid) {
        std::fputs("usage: window_shot WINDOW-ID FILE.png\n", stderr);
        return 2;
    }
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    QDir().mkpath(QFileInfo(arguments[2]).absolutePath());
    if (picture.isNull() || !picture.save(arguments[2], "PNG")) {
        std::fputs("window_shot: no picture of that window\n", stderr);
        return 1;
    }
    return 0;
}
