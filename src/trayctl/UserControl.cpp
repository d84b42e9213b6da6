/*
 * Gives a hosted widget its own window handle and passes host calls and Qt events on to
 * overridable handlers. The handle is made in the constructor and destroyed in the base
 * destructor, after a derived destructor has run, so a derived class can still use it while
 * cleaning up.
 */
#include "UserControl.h"

#include "WindowHandles.h"

#include <QPainter>

namespace kestrin {

UserControl::UserControl(QWidget* parent) : QWidget(parent), m_window(CreateControlWindow()) {}

UserControl::~UserControl() {
    DestroyControlWindow(m_window);
}

void UserControl::InitProperties() {
    UserControl_InitProperties();
}

void UserControl::ReadProperties(const PropertyBag& bag) {
    UserControl_ReadProperties(bag);
}

void UserControl::WriteProperties(PropertyBag& bag) {
    UserControl_WriteProperties(bag);
}

void UserControl::setPicture(const Picture& picture) {
    m_picture = picture;
    update();
}

void UserControl::Size(int widthTwips, int heightTwips) {
    // Integer division drops part pixels: 510 twips give 34 pixels, and so would 524.
    setFixedSize(widthTwips / TwipsPerPixel, heightTwips / TwipsPerPixel);
}

void UserControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    switch (m_picture.Type()) {
    case PictureType::Icon:
        m_picture.icon().paint(&painter, rect());
        break;
    case PictureType::Bitmap:
        painter.drawPixmap(0, 0, m_picture.bitmap());
        break;
    case PictureType::None:
    case PictureType::Metafile:
        break;
    }
    UserControl_Paint(painter);
}

void UserControl::resizeEvent(QResizeEvent*) {
    UserControl_Resize();
}

} // namespace kestrin
