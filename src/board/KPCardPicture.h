// One rendered card (pin, paper, text, shadow) and the facts it was rendered
// from, so the board can tell when it must be drawn again. Owned by the
// board's picture cache and shared with whoever holds it; drawn on the main
// thread or the board's drawing thread, then used on the main thread.
#pragma once

#include <QImage>
#include <cstdint>

struct KPCardPicture {
    QImage image;         // 122 x 106 points at the screen's device pixel ratio
    int64_t updated = 0;  // the note's "updated" stamp
    uint32_t words = 0;   // digest of the note's text and colour
    uint32_t number = 0;  // the card's place in the list, from 1
    int32_t day = 0;      // the day number it was drawn on
    qreal dpr = 1.0;      // the device pixel ratio it was drawn at

    // Whether it was drawn from the same facts as `other` (the image aside).
    bool sameFacts(const KPCardPicture& other) const {
        return updated == other.updated && words == other.words && number == other.number &&
               day == other.day && dpr == other.dpr;
    }
};
