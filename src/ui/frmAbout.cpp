/*
 * Builds the about window in its constructor and starts an external system information viewer on
 * request. The viewer is looked up by name on the PATH at each click, so one installed while the
 * window is open is found. Child widgets carry object names and are owned by the dialog, which is
 * given a fixed size once its contents are complete.
 */
#include "frmAbout.h"

#include "GradientTitle.h"
#include "MessageBoxes.h"
#include "ProgramIcon.h"
#include "TextRoom.h"

#include "core/MainWindowInterface.h"
#include "core/Version.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quillon::ui {
namespace {

// An etched line: a grey line over a white one.
QWidget* etchedLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

const QStringList& systemInfoViewers() {
    // Built once and kept for the life of the process, so the returned reference stays valid.
    static const QStringList viewers = {
        QStringLiteral("hardinfo2"), QStringLiteral("hardinfo"), QStringLiteral("kinfocenter"),
        QStringLiteral("lshw-gtk"),  QStringLiteral("i-nex"),
    };
    return viewers;
}

QString findSystemInfoViewer() {
    // List order decides, not PATH order: with both hardinfo and kinfocenter installed, hardinfo
    // is returned because it comes earlier in the list.
    for (const QString& name : systemInfoViewers()) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ProgramTitle);
    setWindowIcon(programIcon());
    // This replaces the whole set of flags, so Qt::Dialog has to be named again for the widget to
    // stay a window of its own.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setPixmap(programIcon().pixmap(48, 48));
    picIcon->setFixedSize(48, 48);

    auto* lblTitle = new QLabel(ProgramTitle, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle->font();
    titleFont.setPointSize(18);
    titleFont.setBold(true);
    titleFont.setItalic(true);
    lblTitle->setFont(titleFont);
    lblTitle->setStyleSheet(QStringLiteral("color: #400040;"));

    auto* lblVersion = new QLabel(Version::versionText(), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    auto* lblDescription =
        new QLabel(QStringLiteral("Support: quillon-support@quillonutils.example, or the project's "
                                  "issue tracker."),
                   this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setWordWrap(true);
    // Lets the user select and copy the support address.
    lblDescription->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    auto* cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    // An auto-default button becomes the default while it has the focus; switching that off leaves
    // cmdOK as the dialog's one default button.
    cmdSysInfo->setAutoDefault(false);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    auto* text = new QVBoxLayout;
    text->addWidget(lblTitle);
    text->addWidget(lblVersion);
    text->addSpacing(8);
    text->addWidget(lblDescription);
    auto* top = new QHBoxLayout;
    top->addWidget(picIcon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdSysInfo);

    auto* layout = new QVBoxLayout(this);
    // The outer layout has no side or top margins, so the title band reaches the window's edges.
    // The body layout below brings its own margins for the rest.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(new GradientTitle(this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 8, 12, 0);
    body->addLayout(top);
    body->addSpacing(8);
    body->addWidget(etchedLine(this));
    body->addLayout(buttons);
    layout->addLayout(body);
    // Has to come before the size is fixed: it raises the buttons' minimum widths, which
    // sizeHint() then takes in. In the other order a widened button could be squeezed.
    giveCaptionsRoom(*this);
    // The width is at least 420: a hint of 380 gives 420, a hint of 460 stays 460. The height
    // follows the hint.
    setFixedSize(qMax(sizeHint().width(), 420), sizeHint().height());
    // Escape closes it through the dialog's reject; OK takes Enter.
    cmdOK->setFocus();
}

void frmAbout::cmdSysInfo_Click() {
    const QString viewer = findSystemInfoViewer();
    // An empty path short-circuits, so nothing is started without a viewer. A viewer that was
    // found but failed to start gives the same message. Started detached, it runs on after this
    // program ends.
    if (viewer.isEmpty() || !QProcess::startDetached(viewer, {})) {
        messageBox(this, QStringLiteral("System Information Is Unavailable At This Time"),
                   MsgBox::OkOnly);
    }
}

} // namespace quillon::ui
