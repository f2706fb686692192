/*
 * Builds configured Qt widgets under the caller's parent and paints small icons from vector paths.
 * An icon request prepares a transparent image at the wanted pixel ratio, picks a drawing helper
 * by its kind string, and that helper layers its shapes from back to front with the shared
 * shading, fill and outline functions. Shapes are built with y up and flipped before painting, so
 * gradients and strokes work in top-down coordinates. The text area also gets a helper object that
 * watches its parent's resizes.
 */
#include "KTControls.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QTransform>
#include <QWidget>
#include <cmath>

#include "KTSpellCheck.h"

namespace {

// The desktop's interface font at a size in points, counted as this program
// counts them: device-independent pixels.
QFont systemFont(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt needs a pixel size above zero, so a size that rounds to 0 becomes 1; 12.5 becomes 13.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

// Keeps a child at fixed margins inside its parent as the parent resizes.
class KeepMargins : public QObject {
  public:
    // Parented to the child, so the filter goes away with it. The margins are measured once, here,
    // so both widgets must already have the sizes that the frame was meant for.
    KeepMargins(QWidget* child, QWidget* parent) : QObject(child), child_(child) {
        const QRect g = child->geometry();
        // QRect::right() is left + width - 1, hence the extra 1: a child at x 20, 360 wide, in a
        // parent 400 wide has right() 379 and keeps 400 - 379 - 1 = 20.
        margins_ = QMargins(g.left(), g.top(), parent->width() - g.right() - 1,
                            parent->height() - g.bottom() - 1);
        parent->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == child_->parentWidget())
            child_->setGeometry(child_->parentWidget()->rect().marginsRemoved(margins_));
        // The event is only observed; returning true would keep the parent from handling its own
        // resize.
        return false;
    }

  private:
    QWidget* child_;
    QMargins margins_;
};

QColor gray(double w, double alpha = 1.0) {
    return QColor::fromRgbF(float(w), float(w), float(w), float(alpha));
}
QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b));
}
const QColor& ink() {
    static const QColor c = gray(0.25);
    return c;
}

// The icons are laid out with the origin at the bottom left and y up; every
// path passes through here once, on its way into the image's top-down space.
QPainterPath up(const QPainterPath& bottomUp) {
    // Maps y to 32 - y, 32 being the icon's height in points: a shape from 3.5 to 27.5 ends up
    // between 4.5 and 28.5.
    return QTransform(1, 0, 0, -1, 0, 32).map(bottomUp);
}
QPainterPath rectPath(double x, double y, double w, double h) {
    QPainterPath p;
    p.addRect(QRectF(x, y, w, h));
    return p;
}
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath p;
    p.addPolygon(QPolygonF(QList<QPointF>(points)));
    p.closeSubpath();
    return p;
}

// The pen is centred on the path, so an edge at a half coordinate such as 5.5 covers exactly the
// point from 5 to 6 and stays crisp at 1x.
void stroke(QPainter& p, const QPainterPath& path, Qt::PenJoinStyle join = Qt::MiterJoin) {
    p.strokePath(path, QPen(ink(), 1.0, Qt::SolidLine, Qt::FlatCap, join));
}
void fill(QPainter& p, const QPainterPath& path, const QColor& colour) {
    p.fillPath(path, colour);
}

void drawCompose(QPainter& p) {
    const QPainterPath sheet = up(rectPath(5.5, 3.5, 18, 24));
    fill_shaded(p, sheet, gray(1.0), gray(0.88));
    stroke(p, sheet);
    for (double y : {21.0, 17.0, 13.0, 9.0}) fill(p, up(rectPath(9, y, 11, 1)), gray(0.7));

    // Turned 40 degrees clockwise about the origin, then moved to (22, 18).
    QTransform t;
    // QTransform applies the last call first, so points turn before they move: the pencil's tip at
    // (0, -17) turns to about (-10.9, -13.0) and lands near (11.1, 5.0).
    t.translate(22, 18);
    t.rotate(-40);
    const QPainterPath body = up(t.map(rectPath(-2.5, -11, 5, 18)));
    fill_shaded(p, body, rgb(1.0, 0.85, 0.3), rgb(0.9, 0.6, 0.05));
    stroke(p, body);
    const QPainterPath tip = up(t.map(polygon({{-2.5, -11}, {0, -17}, {2.5, -11}})));
    fill(p, tip, rgb(0.95, 0.85, 0.7));
    stroke(p, tip);
}

void drawTrash(QPainter& p) {
    const QPainterPath body = up(polygon({{8.5, 22.5}, {23.5, 22.5}, {22, 4.5}, {10, 4.5}}));
    fill_shaded(p, body, gray(0.82), gray(0.5));
    stroke(p, body);
    const QPainterPath lid = up(rectPath(6.5, 23.5, 19, 3));
    fill_shaded(p, lid, gray(0.9), gray(0.6));
    stroke(p, lid);
    stroke(p, up(rectPath(13.5, 26.5, 5, 2)));
    for (double x : {12.0, 16.0, 20.0}) fill(p, up(rectPath(x, 7, 1, 13)), gray(0.35));
}

void drawReload(QPainter& p) {
    const QColor blue = rgb(0.2, 0.45, 0.85);
    // Qt measures arc angles with y down; negated, they run counter-clockwise
    // in the bottom-up layout from 110 to 400 degrees.
    const QRectF circle(16 - 9, 15 - 9, 18, 18);
    QPainterPath arc;
    arc.arcMoveTo(circle, -110);
    // The sweep leaves a gap of 70 degrees at the top, and the arrowhead covers the arc's start
    // near (12.9, 23.5).
    arc.arcTo(circle, -110, -290);
    p.strokePath(up(arc), QPen(blue, 4.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    fill(p, up(polygon({{7, 27}, {15, 26}, {10, 19}})), blue);
}

void drawBookmark(QPainter& p) {
    const QPainterPath ribbon = up(polygon({{9, 29}, {23, 29}, {23, 3}, {16, 10}, {9, 3}}));
    fill_shaded(p, ribbon, rgb(0.95, 0.35, 0.3), rgb(0.68, 0.08, 0.08));
    stroke(p, ribbon);
    fill(p, up(rectPath(11, 26, 10, 1.5)), gray(1.0, 0.45));
}

void drawBell(QPainter& p) {
    QPainterPath bell(QPointF(6, 9));
    // Control points at 29 lift the dome only to 17 + 0.75 * 12 = 26.
    bell.cubicTo(QPointF(9, 11), QPointF(10, 13), QPointF(10, 17));
    bell.cubicTo(QPointF(10, 29), QPointF(22, 29), QPointF(22, 17));
    bell.cubicTo(QPointF(22, 13), QPointF(23, 11), QPointF(26, 9));
    bell.closeSubpath();
    const QPainterPath shape = up(bell);
    fill_shaded(p, shape, rgb(1.0, 0.88, 0.4), rgb(0.85, 0.55, 0.05));
    stroke(p, shape);
    QPainterPath clapper;
    clapper.addEllipse(QRectF(13.5, 4.5, 5, 5));
    // The clapper's top at 9.5 overlaps the rim at 9, so no gap shows between them.
    fill(p, up(clapper), ink());
}

void drawStar(QPainter& p) {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Even steps are tips, odd ones inner corners: i = 0 gives (16, 29), i = 1 lies at 126
        // degrees, 5.8 from the centre.
        const double r = i % 2 == 0 ? 13.5 : 5.8;
        const double a = (90 + 36 * i) * M_PI / 180;
        const QPointF point(16 + r * std::cos(a), 15.5 + r * std::sin(a));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    const QPainterPath shape = up(star);
    fill_shaded(p, shape, rgb(1.0, 0.9, 0.4), rgb(0.88, 0.58, 0.02));
    p.save();
    p.setClipPath(shape, Qt::IntersectClip);
    QPainterPath gloss;
    gloss.addEllipse(QRectF(5, 17, 22, 14));
    fill(p, up(gloss), gray(1.0, 0.35));
    // The clip must be gone before the outline is drawn, since half of the stroke lies outside the
    // path.
    p.restore();
    stroke(p, shape, Qt::RoundJoin);
}

}  // namespace

QLabel* KTLabel(const QRectF& frame, const QString& text, double size, bool selectable,
                QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel's default guesses the format and would interpret markup in the text instead of
    // showing it.
    label->setTextFormat(Qt::PlainText);
    label->setText(text.isNull() ? QString() : text);
    label->setGeometry(frame.toRect());
    label->setFont(systemFont(size));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFrameShape(QFrame::NoFrame);
    label->setAutoFillBackground(false);
    label->setTextInteractionFlags(selectable
                                       ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    return label;
}

QPushButton* KTButton(const QRectF& frame, const QString& title, std::function<void()> action,
                      QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setGeometry(frame.toRect());
    button->setFont(systemFont(13));
    // An empty std::function throws when called, so it is not connected.
    if (action) QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

QTextEdit* KTTextArea(QWidget* parent, const QRectF& frame, double size) {
    auto* edit = new QTextEdit(parent);
    edit->setGeometry(frame.toRect());
    edit->setFrameShape(QFrame::StyledPanel);
    edit->setFrameShadow(QFrame::Sunken);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QTextEdit::WidgetWidth);
    edit->setAcceptRichText(false);
    edit->setUndoRedoEnabled(true);
    edit->setFont(systemFont(size));
    // KTEmoji sizes its marks from the document's default font, so this has to match the widget's
    // font.
    edit->document()->setDefaultFont(systemFont(size));
    new KTSpellCheck(edit);
    // Has to follow setGeometry, because the margins are taken from the editor's geometry at this
    // moment.
    if (parent) new KeepMargins(edit, parent);
    return edit;
}

void fill_shaded(QPainter& p, const QPainterPath& path, const QColor& top, const QColor& bottom) {
    const QRectF box = path.boundingRect();
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    float t[4], b[4];
    top.toRgb().getRgbF(&t[0], &t[1], &t[2], &t[3]);
    bottom.toRgb().getRgbF(&b[0], &b[1], &b[2], &b[3]);
    p.save();
    // Intersecting respects a clip the caller has already set, and restore() brings that one back.
    p.setClipPath(path, Qt::IntersectClip);
    for (int k = 0; k < 24; ++k) {
        // 24 bands have 23 steps between them, so band 0 is exactly `top` and band 23 exactly
        // `bottom`.
        const float f = float(k) / 23.0f;
        const QColor c = QColor::fromRgbF(t[0] + (b[0] - t[0]) * f, t[1] + (b[1] - t[1]) * f,
                                          t[2] + (b[2] - t[2]) * f, t[3] + (b[3] - t[3]) * f);
        // Band k's top reaches half a point into band k - 1, painted before it.
        p.fillRect(QRectF(x, y + h * k / 24.0 - 0.5, w, h / 24.0 + 0.5), c);
    }
    p.restore();
}

QImage KTToolbarImage(const QString& kind, qreal devicePixelRatio) {
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounded up so that a fractional ratio cuts nothing off: 1.1 gives 35.2, hence 36 pixels.
    const int side = int(std::ceil(32 * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // Set before painting begins, so one painter unit is one point and the helpers use the same 32
    // x 32 coordinates at any ratio.
    image.setDevicePixelRatio(dpr);
    // A new QImage has uninitialised pixels; clearing them also makes an unknown kind come out
    // blank.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == QLatin1String("compose"))
        drawCompose(p);
    else if (kind == QLatin1String("trash"))
        drawTrash(p);
    else if (kind == QLatin1String("reload"))
        drawReload(p);
    else if (kind == QLatin1String("bookmark"))
        drawBookmark(p);
    else if (kind == QLatin1String("bell"))
        drawBell(p);
    else if (kind == QLatin1String("star"))
        drawStar(p);
    return image;
}

QIcon KTToolbarImage(const QString& kind) {
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(KTToolbarImage(kind, dpr)));
    return icon;
}

QRectF KTFlipped(const QRectF& bottomUp, double parentHeight) {
    // The frame's top edge is y + height from the bottom: y 10 and height 20 in a parent of 100
    // give a top of 70.
    return QRectF(bottomUp.x(), parentHeight - bottomUp.y() - bottomUp.height(), bottomUp.width(),
                  bottomUp.height());
}
