// The main window's frame as the user defaults keep it: the text
// "x y width height" in points from the desktop's top-left corner, the frame
// being the window's geometry without the window manager's decoration. Plain
// functions of the screens' rectangles (the primary screen first); any thread.
#pragma once

#include <QRect>
#include <QString>
#include <optional>
#include <vector>

// The frame a text names: four numbers (integral or not, rounded), the width
// and height above 0; anything after the fourth number is ignored. None when
// the text does not parse.
std::optional<QRect> KPFrameFromText(const QString& text);
// The text of a frame, as read back by KPFrameFromText.
QString KPFrameText(const QRect& frame);

// True when the frame shares at least one point with one of the screens.
bool KPFrameOnScreens(const QRect& frame, const std::vector<QRect>& screens);

// The window's first frame: content 560 x 520 at (140, 140) from the primary
// screen's top-left corner.
QRect KPDefaultFrame(const std::vector<QRect>& screens);

// The frame the window starts with, and whether it is saved under "Notes".
struct KPStartFrame {
    QRect frame;
    bool saved = true;  // false while "KPTestFrame" overrides the saved frame
    // The default's size is the content's, below the menu bar and toolbar:
    // the window grows by their height once it has them.
    bool content = false;
};
// From the "KPTestFrame" text (used when it parses and lies on a screen, and
// then "Notes" is neither read nor written), the text saved under "Notes"
// (moved onto the primary screen when it lies off every screen, as after a
// monitor was unplugged), or the default frame. No screens: the frames are
// taken as they are.
KPStartFrame KPStartFrameFor(const std::optional<QString>& testFrame,
                             const std::optional<QString>& savedFrame,
                             const std::vector<QRect>& screens);
