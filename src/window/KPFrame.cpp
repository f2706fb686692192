/*
 * Works out where the window starts, and converts frames to and from their saved text.
 * KPStartFrameFor tries the test text, then the saved text, then the default, and text that
 * doesn't parse simply passes the choice on. A saved frame off every screen is moved instead of
 * dropped, while a test frame there is passed over.
 */
#include "KPFrame.h"

#include <QStringList>
#include <cmath>

namespace {

// Larger numbers than any desktop needs are taken for garbage, which also
// keeps the rounding inside an int.
constexpr double kLimit = 1 << 24;

// `frame` moved (and shrunk if need be) to lie inside `screen`.
QRect movedInto(QRect frame, const QRect& screen) {
    // Shrinking comes first: a frame larger than the screen would give std::clamp an upper bound
    // below its lower one, which is undefined.
    frame.setWidth(std::min(frame.width(), screen.width()));
    frame.setHeight(std::min(frame.height(), screen.height()));
    // QRect's right() is left + width - 1, hence the + 1: on a screen 1920 wide from 0, a frame
    // 560 wide can start at 1360 at most.
    const int x = std::clamp(frame.x(), screen.left(), screen.right() - frame.width() + 1);
    const int y = std::clamp(frame.y(), screen.top(), screen.bottom() - frame.height() + 1);
    frame.moveTo(x, y);
    return frame;
}

}  // namespace

std::optional<QRect> KPFrameFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double d = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(d) || std::fabs(d) > kLimit) return std::nullopt;
        v[i] = int(std::lround(d));
    }
    // Checked after rounding, so a width of 0.4 has become 0 and is refused.
    if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

QString KPFrameText(const QRect& frame) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height());
}

bool KPFrameOnScreens(const QRect& frame, const std::vector<QRect>& screens) {
    for (const QRect& screen : screens)
        if (frame.intersects(screen)) return true;
    return false;
}

QRect KPDefaultFrame(const std::vector<QRect>& screens) {
    const QPoint origin = screens.empty() ? QPoint() : screens.front().topLeft();
    return QRect(origin + QPoint(140, 140), QSize(560, 520));
}

KPStartFrame KPStartFrameFor(const std::optional<QString>& testFrame,
                             const std::optional<QString>& savedFrame,
                             const std::vector<QRect>& screens) {
    const auto usable = [&](const std::optional<QRect>& frame) {
        return frame && (screens.empty() || KPFrameOnScreens(*frame, screens));
    };
    if (testFrame) {
        const std::optional<QRect> frame = KPFrameFromText(*testFrame);
        if (usable(frame)) return {*frame, false};
    }
    if (savedFrame) {
        if (const std::optional<QRect> frame = KPFrameFromText(*savedFrame)) {
            if (usable(frame)) return {*frame, true};
            // There is a screen to take here: with an empty list any parsed frame is usable and
            // has already been returned.
            return {movedInto(*frame, screens.front()), true};
        }
    }
    return {KPDefaultFrame(screens), true, true};
}
