/*
 * Keeps a tray icon in step with the control's properties and turns tray mouse messages into
 * signals. Putting the icon up replaces the window's procedure and stores the instance in its user
 * data; taking it down undoes both. The replaced procedure sits in one slot shared by all
 * instances, so one instance at a time can show an icon. Tip and icon changes reach the shell only
 * while the icon is up; otherwise they wait in members for the next add.
 */
#include "cKestrin.h"

#include "DrawEdge.h"
#include "ShellNotify.h"
#include "WindowHandles.h"

#include <QPainter>
#include <QPainterPath>

#include <atomic>

namespace kestrin {
namespace {

const QString InTrayKey = QStringLiteral("InTray");
const QString TrayIconKey = QStringLiteral("TrayIcon");
const QString TrayTipKey = QStringLiteral("TrayTip");

constexpr int ControlSizeTwips = 510;

std::atomic<int> instanceCount{0};

enum class MouseEvent { Move, Down, Up, DblClick };

struct MouseEventRow {
    UINT message;
    MouseEvent event;
    qint16 button;
};

// The middle button has no row, so its messages raise no event.
constexpr MouseEventRow MouseEvents[] = {
    {WM_MOUSEMOVE, MouseEvent::Move, 0},         {WM_LBUTTONDOWN, MouseEvent::Down, 1},
    {WM_LBUTTONUP, MouseEvent::Up, 1},           {WM_LBUTTONDBLCLK, MouseEvent::DblClick, 1},
    {WM_RBUTTONDOWN, MouseEvent::Down, 2},       {WM_RBUTTONUP, MouseEvent::Up, 2},
    {WM_RBUTTONDBLCLK, MouseEvent::DblClick, 2},
};

// The control's design-time picture: a small falcon's silhouette on a disc.
QPixmap drawDesignIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out in a 32-unit square: at size 16 the factor is 0.5 and the disc spans
    // 0.5 to 15.5 pixels.
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8a, 0x4b, 0x1c));
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    QPainterPath bird;
    bird.moveTo(4, 14);
    bird.quadTo(10, 9, 16, 15);
    bird.quadTo(22, 9, 28, 14);
    bird.quadTo(21, 13, 17, 20);
    bird.lineTo(16, 25);
    bird.lineTo(15, 20);
    bird.quadTo(11, 13, 4, 14);
    painter.setBrush(QColor(0xf5, 0xe6, 0xc8));
    painter.drawPath(bird);
    return pixmap;
}

Picture designTimePicture() {
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addPixmap(drawDesignIcon(size));
    return Picture::fromIcon(icon);
}

// Shell_NotifyIconA refuses a record without its size. The flags start at 0, so a caller must set
// one for each optional field it fills.
NOTIFYICONDATAA iconRecord(HWND window, UINT iconId) {
    NOTIFYICONDATAA data;
    data.cbSize = NOTIFYICONDATAA_SIZE;
    data.hWnd = window;
    data.uID = iconId;
    return data;
}

} // namespace

cKestrin::cKestrin(QWidget* parent) : UserControl(parent) {
    ++instanceCount;
    setPicture(designTimePicture());
    UserControl_Initialize();
    // A control has its size from the start, not only once it is first resized.
    UserControl_Resize();
}

cKestrin::~cKestrin() {
    // Has to run before the base destructor, which destroys the window whose procedure is put back
    // here.
    UserControl_Terminate();
    --instanceCount;
}

QString cKestrin::defaultTip() {
    return QStringLiteral("Kestrin tray icon");
}

int cKestrin::liveInstances() {
    return instanceCount.load();
}

void cKestrin::UserControl_Initialize() {
    m_inTray = false;
    m_shown = false;
    m_iconId = 0;
    m_window = hWnd();
}

void cKestrin::UserControl_Terminate() {
    if (m_inTray)
        put_InTray(false);
}

void cKestrin::UserControl_InitProperties() {
    put_InTray(false);
    put_TrayTip(defaultTip());
    putref_TrayIcon(picture());
}

void cKestrin::UserControl_ReadProperties(const PropertyBag& bag) {
    // In this order: at run time the icon is added first, with the tip and
    // icon still empty, and then brought up to date by the two changes.
    put_InTray(bag.ReadProperty(InTrayKey, false).toBool());
    // Without a saved icon the picture now shown is used; a saved empty picture is ignored by the
    // setter.
    putref_TrayIcon(bag.ReadProperty(TrayIconKey, QVariant::fromValue(picture())).value<Picture>());
    put_TrayTip(bag.ReadProperty(TrayTipKey, defaultTip()).toString());
}

void cKestrin::UserControl_WriteProperties(PropertyBag& bag) {
    bag.WriteProperty(InTrayKey, m_inTray);
    bag.WriteProperty(TrayIconKey, QVariant::fromValue(m_icon));
    bag.WriteProperty(TrayTipKey, m_tip);
}

void cKestrin::UserControl_Paint(QPainter& painter) {
    const RECT area{0, 0, ScaleWidth(), ScaleHeight()};
    DrawEdge(painter, palette(), area, BDR_RAISEDOUTER, BF_RECT | BF_SOFT);
}

void cKestrin::UserControl_Resize() {
    // Fixing the size can cause a resize event that leads back here; by then the control is
    // already 34 by 34 pixels, so it ends there.
    Size(ControlSizeTwips, ControlSizeTwips);
}

void cKestrin::putref_TrayIcon(const Picture& icon) {
    if (icon.Type() != PictureType::Icon)
        return;
    // The new picture goes to the shell as an argument, since m_icon still holds the old one.
    if (m_shown)
        modifyIcon(NIF_ICON, QString(), icon);
    m_icon = icon;
    setPicture(icon);
    Q_EMIT PropertyChanged(TrayIconKey);
}

void cKestrin::put_TrayTip(const QString& tip) {
    if (m_shown)
        modifyIcon(NIF_TIP, tip, Picture());
    m_tip = tip;
    Q_EMIT PropertyChanged(TrayTipKey);
}

void cKestrin::put_InTray(bool inTray) {
    if (inTray == m_inTray)
        return;
    // While designing, InTray turns true with no icon. A later switch to run mode adds none,
    // because this test runs only when InTray changes.
    if (inTray && AmbientUserMode() && !showIcon())
        return;
    // Goes by m_shown and not by the mode, which may have changed since the icon was added.
    if (!inTray && m_shown)
        hideIcon();
    m_inTray = inTray;
    Q_EMIT PropertyChanged(InTrayKey);
}

bool cKestrin::showIcon() {
    // One slot keeps the replaced procedure for the whole library. Taking it
    // while another instance holds it would lose that instance's procedure
    // for good, so the second instance stays out of the tray instead.
    if (mKestrin::PreviousWndProc) {
        qWarning("kestrin: another cKestrin of this process shows its icon; this one stays "
                 "out of the tray");
        return false;
    }
    // The procedure and the instance pointer are set before the icon is added, so its first
    // message finds both in place.
    mKestrin::PreviousWndProc =
        procedureOf(SetWindowLongA(m_window, GWL_WNDPROC, procedureValue(&mKestrin::TrayWndProc)));
    SetWindowLongA(m_window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    AddIcon(m_window, m_iconId, m_tip, m_icon);
    // The procedure is already replaced, and put_InTray calls hideIcon to restore it only when
    // this is true.
    m_shown = true; // whatever the shell answered
    return true;
}

void cKestrin::hideIcon() {
    // The icon goes first, so no click is sent after the old procedure is back. The shared slot is
    // cleared last: it holds the procedure to restore, and clearing it lets another instance show
    // its icon.
    DeleteIcon(m_window, m_iconId);
    SetWindowLongA(m_window, GWL_WNDPROC, procedureValue(mKestrin::PreviousWndProc));
    SetWindowLongA(m_window, GWL_USERDATA, 0);
    mKestrin::PreviousWndProc = nullptr;
    m_shown = false;
}

// Leaves NIF_MESSAGE out, so the desktop tray keeps the callback message given at the add.
void cKestrin::modifyIcon(UINT flags, const QString& tip, const Picture& icon) {
    NOTIFYICONDATAA data = iconRecord(m_window, m_iconId);
    data.uFlags = flags;
    if (flags & NIF_ICON)
        data.hIcon = icon.Handle();
    if (flags & NIF_TIP)
        setTip(data, tip);
    Shell_NotifyIconA(NIM_MODIFY, &data);
}

void cKestrin::AddIcon(HWND window, UINT iconId, const QString& tip, const Picture& icon) {
    NOTIFYICONDATAA data = iconRecord(window, iconId);
    if (!icon.isNothing()) {
        data.hIcon = icon.Handle();
        data.uFlags |= NIF_ICON;
    }
    if (!tip.isEmpty()) {
        setTip(data, tip);
        data.uFlags |= NIF_TIP;
    }
    // Set even when tip and icon are empty: the desktop tray sends no click for an icon whose
    // callback message is 0.
    data.uCallbackMessage = mKestrin::TrayCallbackMessage;
    data.uFlags |= NIF_MESSAGE;
    Shell_NotifyIconA(NIM_ADD, &data);
}

void cKestrin::DeleteIcon(HWND window, UINT iconId) {
    const NOTIFYICONDATAA data = iconRecord(window, iconId);
    Shell_NotifyIconA(NIM_DELETE, &data);
}

void cKestrin::RaiseMouseEvent(UINT mouseMessage, qint32 iconId) {
    for (const MouseEventRow& row : MouseEvents) {
        if (row.message != mouseMessage)
            continue;
        // Copies, because the signals take references and the table is constant. Message 516, a
        // right press, gives button 2 and MouseDown.
        qint16 button = row.button;
        qint32 id = iconId;
        switch (row.event) {
        case MouseEvent::Move:
            Q_EMIT MouseMove(id);
            break;
        case MouseEvent::Down:
            Q_EMIT MouseDown(button, id);
            break;
        case MouseEvent::Up:
            Q_EMIT MouseUp(button, id);
            break;
        case MouseEvent::DblClick:
            Q_EMIT MouseDblClick(button, id);
            break;
        }
        return;
    }
}

} // namespace kestrin
