#pragma once

// The tray icon control: placed on a window, it puts an icon with a tool tip
// into the desktop's notification area while InTray is true, and turns mouse
// activity over the icon into events.

#include "KestrinExport.h"
#include "KestrinInterface.h"
#include "UserControl.h"
#include "mKestrin.h"

namespace kestrin {

class KESTRIN_EXPORT cKestrin final : public UserControl, public _cKestrin {
    Q_OBJECT
    Q_CLASSINFO("ClassId", "KestrinCtl.cKestrin")
    Q_PROPERTY(kestrin::Picture TrayIcon READ get_TrayIcon WRITE putref_TrayIcon)
    Q_PROPERTY(QString TrayTip READ get_TrayTip WRITE put_TrayTip)
    Q_PROPERTY(bool InTray READ get_InTray WRITE put_InTray)

public:
    static constexpr char LibraryName[] = "KestrinCtl";
    static constexpr char ClassId[] = "KestrinCtl.cKestrin";

    explicit cKestrin(QWidget* parent = nullptr);
    ~cKestrin() override;

    // The tip of a control that was given none.
    static QString defaultTip();
    // Instances alive in the process.
    static int liveInstances();

    // Ignored for nothing and for a picture that is not an icon.
    void putref_TrayIcon(const Picture& icon) override;
    Picture get_TrayIcon() const override { return m_icon; }
    void put_TrayTip(const QString& tip) override;
    QString get_TrayTip() const override { return m_tip; }
    // Shows the icon only while the host runs. Refused, InTray staying false,
    // while another instance of the process shows its icon.
    void put_InTray(bool inTray) override;
    bool get_InTray() const override { return m_inTray; }

Q_SIGNALS:
    // Button: 1 left, 2 right. Id: the icon id. Handlers may change the
    // arguments, as they are passed by reference; the control ignores that.
    void MouseMove(qint32& Id);
    void MouseDown(qint16& Button, qint32& Id);
    void MouseUp(qint16& Button, qint32& Id);
    void MouseDblClick(qint16& Button, qint32& Id);

protected:
    void UserControl_InitProperties() override;
    void UserControl_ReadProperties(const PropertyBag& bag) override;
    void UserControl_WriteProperties(PropertyBag& bag) override;
    void UserControl_Paint(QPainter& painter) override;
    void UserControl_Resize() override;

private:
    friend LRESULT mKestrin::TrayWndProc(HWND, UINT, WPARAM, LPARAM);

    void UserControl_Initialize();
    void UserControl_Terminate();

    bool showIcon();
    void hideIcon();
    void modifyIcon(UINT flags, const QString& tip, const Picture& icon);
    void AddIcon(HWND window, UINT iconId, const QString& tip, const Picture& icon);
    void DeleteIcon(HWND window, UINT iconId);
    void RaiseMouseEvent(UINT mouseMessage, qint32 iconId);

    bool m_inTray = false;
    bool m_shown = false;
    HWND m_window = 0;
    UINT m_iconId = 0;
    Picture m_icon;
    QString m_tip;
};

} // namespace kestrin
