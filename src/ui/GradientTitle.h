#pragma once

#include <QWidget>

namespace quillon::ui {

// graTitle1: a band across the top of a window, shading from the program's
// purple into the window colour, with the window's title on it.
class GradientTitle final : public QWidget {
    Q_OBJECT

public:
    static constexpr int Height = 20;

    explicit GradientTitle(QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillon::ui
