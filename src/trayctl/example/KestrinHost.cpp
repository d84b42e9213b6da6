// A window hosting one cKestrin, for trying the control by hand: it loads the
// control as a running host loads its saved design (InTray true and a tip) and
// prints each mouse event on its own line.
//
//   kestrin_host [--tip TEXT] [--double-click-interval MS]

#include "trayctl/cKestrin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

using namespace kestrin;

namespace {

void print(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString buttonEvent(const char* name, qint16 button, qint32 id) {
    return QStringLiteral("%1 Button=%2 Id=%3").arg(QLatin1String(name)).arg(button).arg(id);
}

void printEvents(cKestrin& control) {
    QObject::connect(&control, &cKestrin::MouseMove,
                     [](qint32& id) { print(QStringLiteral("MouseMove Id=%1").arg(id)); });
    QObject::connect(&control, &cKestrin::MouseDown, [](qint16& button, qint32& id) {
        print(buttonEvent("MouseDown", button, id));
    });
    QObject::connect(&control, &cKestrin::MouseUp,
                     [](qint16& button, qint32& id) { print(buttonEvent("MouseUp", button, id)); });
    QObject::connect(&control, &cKestrin::MouseDblClick, [](qint16& button, qint32& id) {
        print(buttonEvent("MouseDblClick", button, id));
    });
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hosts one tray icon control."));
    parser.addHelpOption();
    const QCommandLineOption tipOption(QStringLiteral("tip"),
                                       QStringLiteral("The icon's tool tip."),
                                       QStringLiteral("text"), QStringLiteral("Kestrin host"));
    parser.addOption(tipOption);
    const QCommandLineOption intervalOption(
        QStringLiteral("double-click-interval"),
        QStringLiteral("The longest time between the two clicks of a double click."),
        QStringLiteral("milliseconds"));
    parser.addOption(intervalOption);
    parser.process(app);
    if (parser.isSet(intervalOption)) {
        bool valid = false;
        const int interval = parser.value(intervalOption).toInt(&valid);
        if (!valid || interval <= 0) {
            std::fputs("kestrin_host: --double-click-interval takes a number of milliseconds\n",
                       stderr);
            return 2;
        }
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval);
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Kestrin host"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(
        new QLabel(QStringLiteral("Click the icon in the notification area."), &window));
    auto* control = new cKestrin(&window);
    layout->addWidget(control);
    printEvents(*control);

    // The host's saved design, read back by a running host.
    PropertyBag design;
    design.WriteProperty(QStringLiteral("InTray"), true);
    design.WriteProperty(QStringLiteral("TrayTip"), parser.value(tipOption));
    control->setAmbientUserMode(true);
    control->ReadProperties(design);

    // Top left, away from a tray along the bottom edge of the screen.
    window.move(0, 0);
    window.show();
    return app.exec();
}
