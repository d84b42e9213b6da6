/*
 * Turns a state word into its caption and its colour, and a colour into red, green and blue
 * values, by plain switches without shared state.
 */
#include "StateWord.h"

namespace quillon {

Rgb rgbOf(StateColour colour) {
    switch (colour) {
    case StateColour::Green:
        return {0, 255, 0};
    case StateColour::Red:
        return {255, 0, 0};
    // Unchanged has no colour of its own and falls through to black, so a caller that means to
    // keep the old colour must test for Unchanged first.
    case StateColour::Unchanged:
        break;
    }
    return {0, 0, 0};
}

QString captionOf(StateWord word) {
    switch (word) {
    case StateWord::Idle:
        return QStringLiteral("Idle");
    case StateWord::Scanning:
        return QStringLiteral("Scanning");
    case StateWord::CheckingMail:
        return QStringLiteral("Checking Mail");
    case StateWord::Stopped:
        return QStringLiteral("Stopped");
    }
    return {};
}

StateColour colourOf(StateWord word) {
    switch (word) {
    case StateWord::Idle:
        return StateColour::Green;
    case StateWord::Scanning:
    case StateWord::CheckingMail:
        return StateColour::Red;
    case StateWord::Stopped:
        return StateColour::Unchanged;
    }
    return StateColour::Unchanged;
}

} // namespace quillon
