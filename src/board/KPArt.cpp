#include "KPArt.h"

#include <QPainter>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "KTFiles.h"
#include "KTLog.h"

const std::array<KPTintRow, 7> TINTS = {{
    {"white", "ffffff", "999999"},
    {"yellow", "ffffcc", "ffcc00"},
    {"blue", "ccffff", "00ccff"},
    {"green", "ccffcc", "66ff66"},
    {"pink", "ffcccc", "ff9999"},
    {"purple", "ccccff", "9999ff"},
    {"gray", "eeeeee", "bbbbbb"},
}};

const std::array<const char*, 23> FLAP = {
    ".489abbbcccdddddeefefff", "..489abbbccdcdddedeefef", "...489abbbccdcdddeeeefe",
    "....489abbbccdcddddeeef", ".....489abbbccdddddddee", "......489abbbccccdddeee",
    ".......489abbbccdddddde", "........489abbbcccddddd", ".........489abbbcccdddd",
    "..........4899bbbcccddd", "...........489abbbccdcd", "............489abbbccdc",
    ".............489abbbccd", "..............489abbcbc", "...............489abbbc",
    "................489abbb", ".................489abb", "..................489ab",
    "...................489a", "....................489", ".....................48",
    "......................4", ".......................",
};

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Six hexadecimal digits RRGGBB to an opaque colour.
QColor hex(const char* text) {
    int v[3];
    for (int i = 0; i < 3; ++i) v[i] = hexDigit(text[2 * i]) * 16 + hexDigit(text[2 * i + 1]);
    return QColor::fromRgbF(float(v[0] / 255.0), float(v[1] / 255.0), float(v[2] / 255.0), 1.0f);
}

// The table row of a colour name; rows 1 to 6 are compared, anything else is 0.
size_t tint_index(std::string_view name) {
    for (size_t i = 1; i < TINTS.size(); ++i)
        if (name == TINTS[i].name) return i;
    return 0;
}

size_t tint_index(const std::string* name) {
    return name ? tint_index(std::string_view(*name)) : 0;
}

size_t tint_index(const QString& name) {
    return tint_index(std::string_view(name.toStdString()));
}

bool isBlank(const QImage& image) {
    return image.width() == 1 && image.height() == 1 && qAlpha(image.pixel(0, 0)) == 0;
}

// A picture that is missing or unreadable gets one log line naming its file;
// the caller then draws without it (flat colours, no pin picture).
QImage loadPicture(const QString& file, qreal dpr) {
    QImage image;
    std::string error;
    const std::optional<std::string> path = KTFiles::resourcePath(file.toStdString(), &error);
    if (!path) {
        KTLog("Kestrel Notes: " + error);
    } else if (!image.load(QString::fromStdString(*path), "png")) {
        KTLog("Kestrel Notes: cannot read the picture " + *path);
    } else {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
    }
    return image;
}

}  // namespace

QColor KPTint(const std::string* name) {
    return hex(TINTS[tint_index(name)].tint);
}
QColor KPTint(const QString& name) {
    return hex(TINTS[tint_index(name)].tint);
}
QColor KPEdge(const std::string* name) {
    return hex(TINTS[tint_index(name)].edge);
}
QColor KPEdge(const QString& name) {
    return hex(TINTS[tint_index(name)].edge);
}

QStringList KPTintNames() {
    QStringList names;
    for (const KPTintRow& row : TINTS) names << QString::fromLatin1(row.name);
    return names;
}

QString KPTintName(const KTObject& note) {
    return QString::fromLatin1(TINTS[tint_index(note ? note->ktString("color") : nullptr)].name);
}

QColor KPMultiply(const QColor& a, const QColor& b) {
    const QColor x = a.toRgb(), y = b.toRgb();
    return QColor::fromRgbF(x.redF() * y.redF(), x.greenF() * y.greenF(), x.blueF() * y.blueF(),
                            1.0f);
}

uint32_t KPIdHash(QStringView s) {
    uint32_t h = 2166136261u;
    for (const QChar c : s) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return h;
}

uint32_t KPIdHash(std::string_view utf8) {
    // Ids are ASCII, where each byte is its own UTF-16 unit: no conversion
    // (the board hashes every card's id at each layout).
    uint32_t h = 2166136261u;
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return KPIdHash(QStringView(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

QImage KPResource(const QString& name, qreal dpr) {
    // Name (with "@2x" for the sharp variant) to the picture; a miss is kept too.
    // Cards are drawn on other threads too; the sharp variant's miss recurses.
    static std::recursive_mutex mutex;
    static std::unordered_map<QString, QImage> cache;
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (dpr >= 1.5) {
        const QString key = name + "@2x";
        auto it = cache.find(key);
        if (it == cache.end()) {
            QImage image = loadPicture(key + ".png", 2.0);
            if (image.isNull()) image = KPResource(name, 1.0);
            it = cache.emplace(key, image).first;
        }
        return it->second;
    }
    auto it = cache.find(name);
    if (it == cache.end()) {
        QImage image = loadPicture(name + ".png", 1.0);
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        it = cache.emplace(name, image).first;
    }
    return it->second;
}

QImage KPPin(const QString& color, qreal dpr) {
    return KPResource("pin-" + (color.isEmpty() ? QStringLiteral("red") : color), dpr);
}

void KPTile(QPainter& p, const QImage& image, const QRectF& rect) {
    // A missing picture is a blank pixel: tiling it would paint nothing, slowly.
    if (image.isNull() || isBlank(image) || rect.isEmpty()) return;
    const QSizeF size = image.deviceIndependentSize();
    const qreal w = size.width(), h = size.height();
    const qreal dpr = image.devicePixelRatio();
    const qreal x0 = std::floor(rect.x() / w) * w;
    const qreal y0 = std::floor(rect.y() / h) * h;
    // Each tile is cut to rect here rather than through a clip, which keeps
    // the painter's state untouched and the copies cheap.
    for (qreal y = y0; y < rect.y() + rect.height(); y += h) {
        for (qreal x = x0; x < rect.x() + rect.width(); x += w) {
            const QRectF target = QRectF(x, y, w, h).intersected(rect);
            if (target.isEmpty()) continue;
            const QRectF source((target.x() - x) * dpr, (target.y() - y) * dpr,
                                target.width() * dpr, target.height() * dpr);
            p.drawImage(target, image, source);
        }
    }
}

namespace {

// A texture already composed over its opaque ground colour, so that filling is
// a plain copy of opaque tiles: the same pixels as filling with the colour and
// tiling the texture over it, at a fraction of the cost. Kept per colour,
// texture and pixel ratio; none when the texture is missing.
QImage composedTile(const QColor& ground, const QString& texture, qreal dpr) {
    static std::mutex mutex;
    static std::map<std::tuple<quint64, QString, qreal>, QImage> cache;
    const QImage picture = KPResource(texture, dpr);
    const std::lock_guard<std::mutex> lock(mutex);
    if (picture.isNull() || isBlank(picture)) return QImage();
    QImage& tile = cache[{quint64(ground.toRgb().rgba64()), texture, picture.devicePixelRatio()}];
    if (tile.isNull()) {
        tile = QImage(picture.size(), QImage::Format_RGB32);
        tile.setDevicePixelRatio(picture.devicePixelRatio());
        QPainter p(&tile);
        p.fillRect(QRectF(QPointF(0, 0), tile.deviceIndependentSize()), ground);
        p.drawImage(QPointF(0, 0), picture);
    }
    return tile;
}

void fillTextured(QPainter& p, const QRectF& rect, const QColor& ground, const QString& texture) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (ground.alpha() != 255) {  // a ground that shows through cannot be composed ahead
        p.fillRect(rect, ground);
        KPTile(p, KPResource(texture, dpr), rect);
        return;
    }
    const QImage tile = composedTile(ground, texture, dpr);
    if (tile.isNull())
        p.fillRect(rect, ground);
    else
        KPTile(p, tile, rect);
}

}  // namespace

void KPFillCork(QPainter& p, const QRectF& rect) {
    fillTextured(p, rect, hex("cc9966"), "cork");
}

void KPFillPaper(QPainter& p, const QRectF& rect, const QColor& tint) {
    fillTextured(p, rect, tint, "grain");
}

const std::array<QColor, 16>& KPFlapShades(const QColor& tint) {
    // Keyed by the colour's exact 16-bit components.
    static std::mutex mutex;
    static std::unordered_map<quint64, std::array<QColor, 16>> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    const quint64 key = quint64(tint.toRgb().rgba64());
    auto it = cache.find(key);
    if (it == cache.end()) {
        std::array<QColor, 16> shades;
        for (int k = 0; k < 16; ++k) {
            const float level = float(17 * k) / 255.0f;
            shades[size_t(k)] = KPMultiply(QColor::fromRgbF(level, level, level, 1.0f), tint);
        }
        it = cache.emplace(key, shades).first;
    }
    return it->second;
}

void KPDrawFlap(QPainter& p, const QPointF& at, const QColor& tint) {
    const std::array<QColor, 16>& shades = KPFlapShades(tint);
    for (int r = 0; r < 23; ++r) {
        const char* row = FLAP[size_t(r)];
        int col = 0;
        while (col < 23) {
            const char c = row[col];
            int n = 1;
            while (col + n < 23 && row[col + n] == c) ++n;
            if (c != '.')
                p.fillRect(QRectF(at.x() + col, at.y() + r, n, 1), shades[size_t(hexDigit(c))]);
            col += n;
        }
    }
}
