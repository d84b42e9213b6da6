/*
 * Shows a frameless modal window that closes itself through accept(), whichever of its three
 * triggers comes first: the timer, a key press, or a mouse release on the frame. The constructor
 * lays everything out inside m_frame, watches that frame with an event filter, and starts m_timer
 * last. Labels and the logo stop mouse events from propagating, which is what keeps clicks on them
 * from reaching the filter.
 */
#include "frmSplash.h"

#include "ProgramIcon.h"

#include "core/Version.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::ui {
namespace {

// A pointSize of 0 keeps the label's default size and only makes it bold.
QLabel* boldLabel(const QString& text, int pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    label->setFont(font);
    // A label keeps its clicks: only the frame's free area closes the splash.
    label->setAttribute(Qt::WA_NoMousePropagation);
    return label;
}

} // namespace

frmSplash::frmSplash(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(ProgramTitle);
    setModal(true);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    m_frame->setFrameStyle(QFrame::Box | QFrame::Raised);
    m_frame->setLineWidth(2);
    // The filter lets the dialog see the frame's mouse events without a QFrame subclass.
    m_frame->installEventFilter(this);

    auto* lblProductName = boldLabel(ProgramTitle, 28, m_frame);
    lblProductName->setObjectName(QStringLiteral("lblProductName"));
    auto* imgLogo = new QLabel(m_frame);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setPixmap(programIcon().pixmap(96, 96));
    imgLogo->setFixedSize(96, 96);
    imgLogo->setScaledContents(true);
    // The logo is not made by boldLabel, so it needs this attribute set here; without it a click
    // on the picture would pass to the frame and close the splash.
    imgLogo->setAttribute(Qt::WA_NoMousePropagation);
    auto* lblVersion = boldLabel(Version::versionText(), 0, m_frame);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* label1 = boldLabel(QStringLiteral("Click Me to continue!"), 0, m_frame);
    label1->setObjectName(QStringLiteral("Label1"));

    auto* grid = new QGridLayout(m_frame);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    // The logo spans the rows of the name and the version; the prompt below spans both columns.
    grid->addWidget(imgLogo, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(lblProductName, 0, 1, Qt::AlignLeft);
    grid->addWidget(lblVersion, 1, 1, Qt::AlignRight);
    grid->addWidget(label1, 2, 0, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    // Fixed before the centring, which reads size(). Each dimension is raised on its own: a hint
    // of 380 x 240 gives 420 x 240.
    setFixedSize(sizeHint().expandedTo(QSize(420, 200)));
    // Centred on the screen: the main window it belongs to is not placed yet.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On an available area of 1920 x 1040 at the origin, a 420 x 200 splash lands at (750,
        // 420).
        QRect place(QPoint(), size());
        place.moveCenter(screen->availableGeometry().center());
        move(place.topLeft());
    }

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(TimerIntervalMs);
    // A coarse timer may fire up to 5% early.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &QDialog::accept);
    // The interval counts from construction, not from the moment the window is shown.
    m_timer->start();
}

// QDialog's own handler is not called, so Escape does not reject: the result is Accepted for any
// key.
void frmSplash::keyPressEvent(QKeyEvent* event) {
    // Every key, Escape and Enter as much as any other, just closes it.
    event->accept();
    accept();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    // Acting on the release, not the press, lets the whole click end on the splash before it
    // closes.
    if (watched == m_frame && event->type() == QEvent::MouseButtonRelease) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace quillon::ui
