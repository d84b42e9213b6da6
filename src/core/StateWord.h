#pragma once

#include <QString>

namespace quillon {

// The colour of the main window's state word. Unchanged keeps whatever it had.
enum class StateColour { Unchanged, Green, Red };

struct Rgb {
    int red;
    int green;
    int blue;
};

// Pure green and pure red.
Rgb rgbOf(StateColour colour);

// The four states the word shows, each with its caption and colour.
enum class StateWord { Idle, Scanning, CheckingMail, Stopped };

QString captionOf(StateWord word);
StateColour colourOf(StateWord word);

} // namespace quillon
