#pragma once

class QPushButton;
class QTableView;
class QWidget;

namespace quillon::ui {

// The width a caption takes with a blank's room on either side: a caption
// that touches its button's edges reads as clipped.
int paddedCaptionWidth(const QPushButton& button);

// The width inside the button's bevel at its current size.
int captionRoom(const QPushButton& button);

// A button in a layout is at least as wide as its padded caption needs.
void giveCaptionRoom(QPushButton& button);

// The same for every push button of `window`.
void giveCaptionsRoom(QWidget& window);

// The table's columns as wide as their contents and their titles, with the
// widest ones narrowed (not below their titles) until every title starts
// inside the view and the last one, which takes the rest, shows its title.
void fitColumns(QTableView& table);

} // namespace quillon::ui
