#pragma once

// The base of a control that a window hosts. The host tells it whether it runs
// or is being designed, starts it with fresh properties or with the ones saved
// in its window design, and asks it to write them back; the control reports
// each property it changed, so the host knows its design changed.
//
// A control runs its own Initialize and Terminate handlers from its
// constructor and destructor: the base cannot call them there for it.

#include "KestrinExport.h"
#include "Picture.h"
#include "PropertyBag.h"
#include "WinTypes.h"

#include <QWidget>

class QPainter;

namespace kestrin {

// Sizes a host gives in twips, 15 to the pixel.
inline constexpr int TwipsPerPixel = 15;

class KESTRIN_EXPORT UserControl : public QWidget {
    Q_OBJECT

public:
    ~UserControl() override;

    // The host's mode: true while it runs, false while it is being designed.
    // A host sets it before it starts the control's properties.
    bool AmbientUserMode() const { return m_userMode; }
    void setAmbientUserMode(bool running) { m_userMode = running; }

    // The control's own window, which stays the same for the control's life.
    HWND hWnd() const { return m_window; }

    // The host's side of the life cycle: a new control placed on a window, a
    // control loaded from the saved design, the design being saved.
    void InitProperties();
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag);

    // The picture the control shows on itself.
    Picture picture() const { return m_picture; }
    void setPicture(const Picture& picture);

Q_SIGNALS:
    // A property of the control changed; its saved design is out of date.
    void PropertyChanged(const QString& propertyName);

protected:
    explicit UserControl(QWidget* parent);

    virtual void UserControl_InitProperties() {}
    virtual void UserControl_ReadProperties(const PropertyBag& bag) { Q_UNUSED(bag); }
    virtual void UserControl_WriteProperties(PropertyBag& bag) { Q_UNUSED(bag); }
    // Draws over the control's picture.
    virtual void UserControl_Paint(QPainter& painter) { Q_UNUSED(painter); }
    virtual void UserControl_Resize() {}

    // The drawing area in pixels.
    int ScaleWidth() const { return width(); }
    int ScaleHeight() const { return height(); }
    // Gives the control this size, in twips, whatever size its host asks for.
    void Size(int widthTwips, int heightTwips);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const HWND m_window;
    bool m_userMode = true;
    Picture m_picture;
};

} // namespace kestrin
