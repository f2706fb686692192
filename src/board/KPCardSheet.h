// What a card shows, taken from its note on the main thread (title and body,
// tint, date, number, pin), and the drawing of the card from it alone (the
// emoji pictures put in then), which any thread may do: the board draws the
// cards in sight on a thread of its own with it (KPCardsAside).
#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <cstdint>

#include "KTAttrString.h"

class KTEmoji;
class QPainter;

struct KPCardSheet {
    uint32_t hash = 0;  // the note id's hash: the pin's colour and place
    QColor tint;        // the paper
    KTAttrString title;
    KTAttrString body;         // what can show of the body; empty when none
    KTEmoji* emoji = nullptr;  // whose pictures stand in for emoji sequences; none: no pictures
    int titleMax = 64;         // the most points the title may take
    QString date;
    QString number;  // the card's place in the list, from 1
};

// Draws shadow, card and pin with the card's top-left at `at`, pressed (darker)
// or not. Any thread; the painter's device gives the pixel ratio.
void KPDrawCardSheet(QPainter& p, const KPCardSheet& sheet, const QPointF& at, bool down);
// Draws the card itself in card coordinates (0, 0, 120, 100).
void KPDrawCardPaper(QPainter& p, const KPCardSheet& sheet, bool down);
// A card's picture: the pin from y 0, the card from y 4, the shadow to x 122
// and y 106, on transparency, at a pixel ratio. Null when it cannot be made.
QImage KPCardImage(const KPCardSheet& sheet, qreal dpr);
// Loads the pictures a card is drawn with (its pin, the paper's grain) into
// the kept resources; main thread, as a first load reads the environment.
void KPLoadCardResources(const KPCardSheet& sheet, qreal dpr);
