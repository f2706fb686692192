// artgen: draws the program's pictures into a folder: the seamless "cork" and
// "grain" textures, the four 15 x 15 pins, the "corkboard" and "corkboard-on"
// toolbar icons and the "prefs-desk" preferences icon, each also at twice the
// size ("@2x") for HiDPI screens. Everything is drawn from a fixed seed, so
// every build makes the same pictures. With --icons it draws the application's
// icon instead, at every size of the desktop's icon theme, as
// OUTDIR/NxN/apps/kestrel-notes.png.
//
//   artgen OUTDIR
//   artgen --icons OUTDIR
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// A small deterministic generator (xorshift32), the same on every machine.
class Dice {
  public:
    explicit Dice(uint32_t seed) : s_(seed ? seed : 1) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    double unit() { return double(next() >> 8) / double(1u << 24); }  // [0, 1)
    double range(double a, double b) { return a + (b - a) * unit(); }

  private:
    uint32_t s_;
};

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Draws a picture of size x size points at the given scale and saves it.
bool save(const QString& dir, const QString& name, int size, int scale,
          const std::function<void(QPainter&)>& draw) {
    QImage image(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p);
    }
    const QString file = dir + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
    if (!image.save(file, "png")) {
        std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// Calls draw at the position and at its copies one tile away in every
// direction, so shapes that cross an edge come back at the opposite one.
void wrapped(double tile, const QPointF& at, const std::function<void(const QPointF&)>& draw) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) draw(at + QPointF(dx * tile, dy * tile));
}

// Cork: granules of light and dark brown over the plain cork colour, which
// shows through between them; pores are small dark specks.
void cork(QPainter& p) {
    const double tile = 128;
    Dice dice(0xC0A4u);
    const QColor dark(0x7a, 0x48, 0x1f), light(0xe9, 0xc2, 0x8a), mid(0xb5, 0x7f, 0x47);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 2600; ++i) {
        const QPointF at(dice.range(0, tile), dice.range(0, tile));
        const double rx = dice.range(0.7, 2.6), ry = rx * dice.range(0.55, 1.0);
        const double angle = dice.range(0, 180);
        const double tone = dice.unit();
        QColor c = tone < 0.5 ? mix(dark, mid, tone * 2) : mix(mid, light, (tone - 0.5) * 2);
        c.setAlphaF(float(dice.range(0.35, 0.8)));
        wrapped(tile, at, [&](const QPointF& q) {
            p.save();
            p.translate(q);
            p.rotate(angle);
            p.setBrush(c);
            p.drawEllipse(QPointF(0, 0), rx, ry);
            p.restore();
        });
    }
    for (int i = 0; i < 260; ++i) {
        const QPointF at(dice.range(0, tile), dice.range(0, tile));
        const double r = dice.range(0.35, 0.9);
        QColor c(0x4a, 0x2a, 0x12);
        c.setAlphaF(float(dice.range(0.4, 0.75)));
        wrapped(tile, at, [&](const QPointF& q) {
            p.setBrush(c);
            p.drawEllipse(q, r, r);
        });
    }
}

// Paper grain: faint specks and a few fibres, nearly transparent, so the
// tint beneath carries the colour.
void grain(QPainter& p) {
    const double tile = 128;
    Dice dice(0x9A1Bu);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 1800; ++i) {
        const QPointF at(dice.range(0, tile), dice.range(0, tile));
        const bool darkSpeck = dice.unit() < 0.6;
        QColor c = darkSpeck ? QColor(0x50, 0x40, 0x30) : QColor(Qt::white);
        c.setAlphaF(float(dice.range(0.03, darkSpeck ? 0.09 : 0.25)));
        const double r = dice.range(0.3, 0.8);
        wrapped(tile, at, [&](const QPointF& q) {
            p.setBrush(c);
            p.drawEllipse(q, r, r);
        });
    }
    for (int i = 0; i < 60; ++i) {
        const QPointF at(dice.range(0, tile), dice.range(0, tile));
        const double angle = dice.range(0, 2 * M_PI), len = dice.range(4, 12);
        const QPointF bend(dice.range(-2, 2), dice.range(-2, 2));
        QColor c(0x60, 0x50, 0x40);
        c.setAlphaF(float(dice.range(0.04, 0.08)));
        wrapped(tile, at, [&](const QPointF& q) {
            QPainterPath path(q);
            const QPointF end = q + QPointF(std::cos(angle) * len, std::sin(angle) * len);
            path.quadTo((q + end) / 2 + bend, end);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(c, 0.5));
            p.drawPath(path);
            p.setPen(Qt::NoPen);
        });
    }
}

// A push-pin seen from above: a round head with a soft shadow to the lower
// right and a highlight to the upper left.
void pin(QPainter& p, const QColor& colour) {
    const QPointF centre(7.0, 6.5);
    const double r = 4.6;
    QRadialGradient shadow(centre + QPointF(1.6, 1.9), r + 1.2);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 110));
    shadow.setColorAt(0.75, QColor(0, 0, 0, 60));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(centre + QPointF(1.6, 1.9), r + 1.2, r + 1.2);

    QRadialGradient head(centre + QPointF(-1.6, -1.8), r * 1.7);
    head.setColorAt(0.0, mix(colour, Qt::white, 0.55));
    head.setColorAt(0.45, colour);
    head.setColorAt(1.0, mix(colour, Qt::black, 0.55));
    p.setBrush(head);
    p.setPen(QPen(mix(colour, Qt::black, 0.6), 0.5));
    p.drawEllipse(centre, r, r);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(centre + QPointF(-1.5, -1.7), 1.3, 1.0);
}

// The board button's icon: a framed piece of cork with three pinned cards; the
// "on" variant sits on a lit, rounded backing.
void corkboard(QPainter& p, bool on) {
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3d, 0x7b, 0xe0, 70));
        p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    }
    const QRectF frame(2.5, 5.5, 27, 21);
    p.setPen(QPen(QColor(0x5c, 0x3a, 0x1a), 1));
    p.setBrush(QColor(0x9b, 0x66, 0x33));
    p.drawRoundedRect(frame, 2, 2);
    const QRectF corkRect = frame.adjusted(2.5, 2.5, -2.5, -2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xcc, 0x99, 0x66));
    p.drawRect(corkRect);
    Dice dice(0x1C0Bu);
    for (int i = 0; i < 40; ++i) {
        QColor c = dice.unit() < 0.5 ? QColor(0x8a, 0x58, 0x2c) : QColor(0xe6, 0xbe, 0x88);
        c.setAlpha(150);
        p.setBrush(c);
        p.drawEllipse(QPointF(corkRect.x() + dice.range(0.5, corkRect.width() - 0.5),
                              corkRect.y() + dice.range(0.5, corkRect.height() - 0.5)),
                      0.6, 0.6);
    }
    const struct {
        QRectF rect;
        QColor paper, pin;
    } cards[] = {
        {QRectF(7, 10, 7, 6), QColor(0xff, 0xff, 0xcc), QColor(0xd6, 0x28, 0x28)},
        {QRectF(17, 9.5, 7, 6), QColor(0xcc, 0xff, 0xff), QColor(0x2a, 0x62, 0xd6)},
        {QRectF(11.5, 17, 8, 5.5), QColor(0xff, 0xff, 0xff), QColor(0x2a, 0x9d, 0x3a)},
    };
    for (const auto& card : cards) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 70));
        p.drawRect(card.rect.translated(0.7, 0.7));
        p.setBrush(card.paper);
        p.setPen(QPen(QColor(0x55, 0x55, 0x55), 0.4));
        p.drawRect(card.rect);
        p.setPen(QPen(QColor(0x88, 0x88, 0x88), 0.5));
        p.drawLine(QPointF(card.rect.x() + 1.2, card.rect.y() + 2.6),
                   QPointF(card.rect.right() - 1.2, card.rect.y() + 2.6));
        p.drawLine(QPointF(card.rect.x() + 1.2, card.rect.y() + 4.0),
                   QPointF(card.rect.right() - 2.2, card.rect.y() + 4.0));
        p.setPen(Qt::NoPen);
        p.setBrush(card.pin);
        p.drawEllipse(QPointF(card.rect.center().x(), card.rect.y() + 0.4), 1.2, 1.2);
    }
}

// The preferences pane of the daemon's desk: a small desk with a screen on it.
void desk(QPainter& p) {
    const QColor wood(0x9b, 0x66, 0x33), woodDark(0x5c, 0x3a, 0x1a);
    p.setPen(QPen(woodDark, 1));
    p.setBrush(wood);
    p.drawRect(QRectF(2.5, 19.5, 27, 3));  // top
    p.drawRect(QRectF(4.5, 22.5, 2, 7));   // legs
    p.drawRect(QRectF(25.5, 22.5, 2, 7));
    p.drawRect(QRectF(18.5, 22.5, 7, 5));  // drawer
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 1));
    p.setBrush(QColor(0x44, 0x44, 0x44));
    p.drawRoundedRect(QRectF(6.5, 3.5, 19, 13), 1.5, 1.5);
    QLinearGradient screen(0, 5, 0, 15);
    screen.setColorAt(0, QColor(0x6f, 0xb4, 0xf0));
    screen.setColorAt(1, QColor(0x2a, 0x62, 0xd6));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(8, 5, 16, 10));
    p.setBrush(QColor(0x44, 0x44, 0x44));
    p.drawRect(QRectF(14.5, 16.5, 3, 3));
    p.setBrush(QColor(0xff, 0xff, 0xcc));
    p.drawRect(QRectF(10, 7, 5, 4));
    p.setBrush(QColor(0xcc, 0xff, 0xcc));
    p.drawRect(QRectF(17, 8, 5, 4));
}

// The icon at 16 and 24 pixels, on whole pixels: frame, cork, card and pin
// each a few pixels of flat colour with a crisp outline.
void appIconSmall(QPainter& p, int size) {
    p.setRenderHint(QPainter::Antialiasing, false);
    const bool tiny = size < 20;
    const int top = tiny ? 2 : 3, bottom = size - (tiny ? 2 : 3);
    const QRect frame(0, top, size, bottom - top);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4e, 0x2c, 0x10));  // the outline, its corners left out
    p.drawRect(frame.adjusted(1, 0, -1, 0));
    p.drawRect(frame.adjusted(0, 1, 0, -1));
    p.setBrush(QColor(0x9e, 0x68, 0x34));
    p.drawRect(frame.adjusted(1, 1, -1, -1));
    const QRect corkRect = frame.adjusted(2, 2, -2, -2);
    p.setBrush(QColor(0xcf, 0x9c, 0x60));
    p.drawRect(corkRect);
    p.setBrush(QColor(0xa8, 0x72, 0x3c));
    Dice dice(0x5EEDu);
    for (int i = 0; i < (tiny ? 5 : 10); ++i)
        p.drawRect(QRect(corkRect.x() + int(dice.range(0, corkRect.width())),
                         corkRect.y() + int(dice.range(0, corkRect.height())), 1, 1));
    // The card: a pale edge, yellow paper, one line of writing.
    const QRect card = tiny ? QRect(4, 5, 8, 7) : QRect(6, 7, 12, 11);
    p.setBrush(QColor(0x6a, 0x42, 0x1a, 150));
    p.drawRect(card.translated(1, 1));
    p.setBrush(QColor(0xb8, 0x98, 0x30));
    p.drawRect(card);
    p.setBrush(QColor(0xff, 0xe8, 0x70));
    p.drawRect(card.adjusted(1, 1, -1, -1));
    if (!tiny) {
        p.setBrush(QColor(0x9a, 0x86, 0x48));
        p.drawRect(QRect(card.x() + 2, card.y() + 5, card.width() - 4, 1));
        p.drawRect(QRect(card.x() + 2, card.y() + 7, card.width() - 6, 1));
    }
    // The pin: a dark rim around a red head with one light pixel.
    const int pinSize = tiny ? 4 : 5;
    const QRect pin(card.x() + (card.width() - pinSize) / 2, card.y() - (tiny ? 2 : 2), pinSize,
                    pinSize);
    p.setBrush(QColor(0x6e, 0x10, 0x10));
    p.drawRect(pin.adjusted(1, 0, -1, 0));
    p.drawRect(pin.adjusted(0, 1, 0, -1));
    p.setBrush(QColor(0xd6, 0x28, 0x28));
    p.drawRect(pin.adjusted(1, 1, -1, -1));
    p.setBrush(QColor(0xff, 0xb0, 0xa0));
    p.drawRect(QRect(pin.x() + 1, pin.y() + 1, 1, 1));
}

// The application's icon: a framed corkboard with one yellow card pinned to
// it. Sizes from 32 up are drawn from one design on a 512 grid; the two
// smallest are drawn pixel by pixel, as a scaled drawing blurs there.
void appIcon(QPainter& p, int size) {
    if (size < 32) {
        appIconSmall(p, size);
        return;
    }
    p.scale(size / 512.0, size / 512.0);
    const bool detailed = size >= 48;
    const QRectF board(28, 76, 456, 368);

    // The board's shadow on the desktop.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(board.translated(0, 10).adjusted(-i * 2, -i, i * 2, i * 3), 40, 40);
    }

    // The frame: wood, lit from above.
    QLinearGradient wood(0, board.top(), 0, board.bottom());
    wood.setColorAt(0, QColor(0xb8, 0x7e, 0x45));
    wood.setColorAt(1, QColor(0x7a, 0x4a, 0x22));
    p.setBrush(wood);
    p.setPen(QPen(QColor(0x4e, 0x2c, 0x10), 6));
    p.drawRoundedRect(board.adjusted(3, 3, -3, -3), 36, 36);

    // The cork inside it.
    const QRectF corkRect = board.adjusted(34, 34, -34, -34);
    QLinearGradient corkShade(0, corkRect.top(), 0, corkRect.bottom());
    corkShade.setColorAt(0, QColor(0xd9, 0xa8, 0x6c));
    corkShade.setColorAt(1, QColor(0xc2, 0x8c, 0x52));
    p.setPen(QPen(QColor(0x5e, 0x36, 0x16), 4));
    p.setBrush(corkShade);
    p.drawRoundedRect(corkRect, 10, 10);
    p.save();
    p.setClipRect(corkRect.adjusted(2, 2, -2, -2));
    p.setPen(Qt::NoPen);
    Dice dice(0x1C0Au);
    const int specks = detailed ? 900 : 120;
    const double speck = detailed ? 2.6 : 6.0;
    for (int i = 0; i < specks; ++i) {
        QColor c = dice.unit() < 0.55 ? QColor(0x8e, 0x5a, 0x2a) : QColor(0xf0, 0xcc, 0x96);
        c.setAlphaF(float(dice.range(0.35, 0.75)));
        p.setBrush(c);
        const double r = dice.range(0.5, 1.0) * speck;
        p.drawEllipse(QPointF(corkRect.x() + dice.range(0, corkRect.width()),
                              corkRect.y() + dice.range(0, corkRect.height())),
                      r, r * dice.range(0.6, 1.0));
    }
    p.restore();

    // The card, turned a little, with its shadow on the cork.
    p.save();
    p.translate(262, 272);
    p.rotate(-5);
    const QRectF card(-128, -108, 256, 226);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(0x3a, 0x20, 0x08, 22));
        p.drawRect(card.translated(7, 9).adjusted(-i, -i, i, i));
    }
    QLinearGradient paper(0, card.top(), 0, card.bottom());
    paper.setColorAt(0, QColor(0xff, 0xf6, 0xa8));
    paper.setColorAt(1, QColor(0xff, 0xe2, 0x62));
    p.setBrush(paper);
    p.setPen(QPen(QColor(0xb8, 0x98, 0x30), 3));
    p.drawRect(card);
    if (detailed) {
        // A title and a few lines of writing.
        p.setPen(QPen(QColor(0x5a, 0x4a, 0x20), 12, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-96, -40), QPointF(40, -40));
        p.setPen(QPen(QColor(0x8a, 0x78, 0x40), 7, Qt::SolidLine, Qt::RoundCap));
        for (int line = 0; line < 4; ++line) {
            const double y = -2 + line * 30;
            p.drawLine(QPointF(-96, y), QPointF(line == 3 ? 20 : 96, y));
        }
    }
    p.restore();

    // The pin at the card's top, its shadow falling to the lower right.
    const QPointF head(254, 178);
    const double r = 40;
    QRadialGradient shadow(head + QPointF(14, 18), r * 1.25);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 120));
    shadow.setColorAt(0.7, QColor(0, 0, 0, 50));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(head + QPointF(14, 18), r * 1.25, r * 1.25);
    const QColor red(0xd6, 0x28, 0x28);
    QRadialGradient shine(head + QPointF(-13, -15), r * 1.7);
    shine.setColorAt(0.0, mix(red, Qt::white, 0.6));
    shine.setColorAt(0.4, red);
    shine.setColorAt(1.0, mix(red, Qt::black, 0.55));
    p.setBrush(shine);
    p.setPen(QPen(mix(red, Qt::black, 0.6), 4));
    p.drawEllipse(head, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawEllipse(head + QPointF(-13, -15), 11, 8);
}

// Writes the icon at every size of the hicolor theme into dir/NxN/apps.
bool appIcons(const QString& dir) {
    bool ok = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QString("%1/%2x%2/apps").arg(dir).arg(size);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            appIcon(p, size);
        }
        const QString file = folder + "/kestrel-notes.png";
        if (!QDir().mkpath(folder) || !image.save(file, "png")) {
            std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(file));
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool icons = argc == 3 && QString(argv[1]) == "--icons";
    if (argc != 2 && !icons) {
        std::fprintf(stderr, "usage: artgen OUTDIR\n       artgen --icons OUTDIR\n");
        return 2;
    }
    if (icons) return appIcons(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "artgen: cannot make %s\n", argv[1]);
        return 1;
    }
    const struct {
        const char* name;
        QColor colour;
    } pins[] = {{"red", QColor(0xd6, 0x28, 0x28)},
                {"blue", QColor(0x2a, 0x62, 0xd6)},
                {"green", QColor(0x2a, 0x9d, 0x3a)},
                {"yellow", QColor(0xf2, 0xc4, 0x0f)}};
    bool ok = true;
    for (int scale : {1, 2}) {
        ok &= save(dir, "cork", 128, scale, cork);
        ok &= save(dir, "grain", 128, scale, grain);
        for (const auto& pn : pins)
            ok &= save(dir, QString("pin-") + pn.name, 15, scale,
                       [&](QPainter& p) { pin(p, pn.colour); });
        ok &= save(dir, "corkboard", 32, scale, [](QPainter& p) { corkboard(p, false); });
        ok &= save(dir, "corkboard-on", 32, scale, [](QPainter& p) { corkboard(p, true); });
        ok &= save(dir, "prefs-desk", 32, scale, desk);
    }
    return ok ? 0 : 1;
}
