// The small drawing vocabulary of the board and the pad: paper tints and their
// edge colours, colour multiplication, cork, paper, the folded corner, pins,
// the cached picture resources and the note id hash. Free functions whose
// caches (pictures, flap shades, composed textures) live for the process and
// are locked: the board draws cards on a thread of its own too. A picture's
// first load reads the environment, so the board loads those it needs on the
// main thread first.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string_view>

#include "KTJSON.h"

class QPainter;

// One row of the tint table: the colour name, its paper colour and its darker
// edge colour, both as six hexadecimal digits RRGGBB.
struct KPTintRow {
    const char* name;
    const char* tint;
    const char* edge;
};
extern const std::array<KPTintRow, 7> TINTS;

// The folded page corner: 23 rows of 23 characters; "." is transparent, a hex
// digit picks one of 16 shades of the tint (0 black, f the tint itself).
extern const std::array<const char*, 23> FLAP;

// The paper and edge colours of a tint name; none (a null pointer), "white"
// and unknown names give the white row.
QColor KPTint(const std::string* name);
QColor KPTint(const QString& name);
QColor KPEdge(const std::string* name);
QColor KPEdge(const QString& name);
// The seven names in table order, "white" first.
QStringList KPTintNames();
// The table name a note's "color" resolves to ("white" when absent or unknown).
QString KPTintName(const KTObject& note);

// The component-wise product of two colours, alpha 1.
QColor KPMultiply(const QColor& a, const QColor& b);

// 32-bit FNV-1a over the UTF-16 units of the text; stable across runs.
uint32_t KPIdHash(QStringView s);
uint32_t KPIdHash(std::string_view utf8);

// A picture from the resource folder (name + ".png"), loaded once and kept.
// At a device pixel ratio of 1.5 or more the "@2x" file is preferred when it
// exists. A missing or unreadable file gives a cached, blank 1 x 1 picture.
QImage KPResource(const QString& name, qreal dpr = 1.0);
// The pin picture of a colour name ("red" when none), drawn 15 x 15.
QImage KPPin(const QString& color, qreal dpr = 1.0);

// Repeats an image at its natural size over rect, on a grid anchored at the
// origin, so parts repainted later line up with their neighbours.
void KPTile(QPainter& p, const QImage& image, const QRectF& rect);
// Cork: the colour cc9966 under the "cork" texture.
void KPFillCork(QPainter& p, const QRectF& rect);
// Paper: the tint under the mostly transparent "grain" texture.
void KPFillPaper(QPainter& p, const QRectF& rect, const QColor& tint);
// The 23 x 23 folded corner with its top-left pixel at `at`.
void KPDrawFlap(QPainter& p, const QPointF& at, const QColor& tint);
// The 16 shades of a tint the flap is drawn with (cached per colour).
const std::array<QColor, 16>& KPFlapShades(const QColor& tint);
