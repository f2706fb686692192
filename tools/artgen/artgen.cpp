// artgen: draws the program's pictures into a folder: the seamless "cork" and
// "grain" textures, the four 15 x 15 pins, the "corkboard" and "corkboard-on"
// toolbar icons and the "prefs-desk" preferences icon, each also at twice the
// size ("@2x") for HiDPI screens. Everything is drawn from a fixed seed, so
// every build makes the same pictures.
//
//   artgen OUTDIR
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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: artgen OUTDIR\n");
        return 2;
    }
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
