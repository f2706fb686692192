// Painting the board: cork, then each card from its picture or drawn directly
// (shadow, paper, outline, title, body, date, number and pin).
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "KPArt.h"
#include "KPBoardView.h"
#include "KPCardSheet.h"
#include "KPNote.h"
#include "KTAttrString.h"
#include "KTClock.h"
#include "KTEmoji.h"

namespace {

const std::array<const char*, 4> PINS = {"red", "blue", "green", "yellow"};

QColor grey(qreal w) {
    return QColor::fromRgbF(float(w), float(w), float(w), 1.0f);
}

KTTextAttributes attrs(const QFont& font, const QColor& colour, qreal lead) {
    return KTTextAttributes::of(font, colour, lead);
}

// Geneva when it is installed, else the desktop's interface font.
QFont cardFont(int size, bool bold) {
    QFont font = QFontDatabase::hasFamily("Geneva")
                     ? QFont("Geneva")
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

// The tab and the Unicode space separators.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isBlankLine(QStringView line) {
    for (const QChar c : line)
        if (!isBlank(c)) return false;
    return true;
}

// Where the baseline of a 13-point line of the small font lies below its top,
// the same as in the drawn body text.
qreal smallBaseline() {
    static const qreal baseline = [] {
        KTTextFrame frame(
            KTAttrString(QStringLiteral("0"), attrs(KPBoardView::smallFont(), Qt::black, 13)), 106);
        return frame.firstBaseline();
    }();
    return baseline;
}

// A rectangle of black at opacity 0.35, the colour of a card's shadow. Any
// thread: the cache is locked.
QImage shadowStrip(const QSize& size, qreal dpr) {
    static std::mutex mutex;
    static std::map<std::tuple<int, int, qreal>, QImage> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    QImage& image = cache[{size.width(), size.height(), dpr}];
    if (image.isNull()) {
        image = QImage(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)),
                       QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromRgbF(0, 0, 0, 0.35f));
        image.setDevicePixelRatio(dpr);
    }
    return image;
}

}  // namespace

const QFont& KPBoardView::boldFont() {
    static const QFont font = cardFont(12, true);
    return font;
}

const QFont& KPBoardView::smallFont() {
    static const QFont font = cardFont(10, false);
    return font;
}

const KTTextAttributes& KPBoardView::titleAttrs() {
    static const KTTextAttributes a = attrs(boldFont(), Qt::black, 16);
    return a;
}

const KTTextAttributes& KPBoardView::bodyAttrs() {
    static const KTTextAttributes a = attrs(smallFont(), grey(0.2), 13);
    return a;
}

QString KPBoardView::bodyOf(const QString& written) {
    // A carriage return ends a line as a line feed does (CR LF is one end):
    // drawn as it is, it would add a line to the card.
    QString ended;
    if (written.contains(QLatin1Char('\r')))
        ended = QString(written)
                    .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                    .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString& text = ended.isNull() ? written : ended;
    // The lines after the first one that is not blank, less the blank lines
    // leading them, are the text from the start of the next line that is not
    // blank: found without splitting a long note into all of its lines.
    const qsizetype n = text.size();
    const auto lineAt = [&](qsizetype at) {
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), at);
        return QStringView(text).mid(at, (lf < 0 ? n : lf) - at);
    };
    qsizetype at = 0;
    QStringView line = lineAt(at);
    for (; isBlankLine(line); line = lineAt(at)) {
        at += line.size() + 1;
        if (at > n) return QString();  // no line is written on
    }
    at += line.size() + 1;  // past the title's line
    for (; at <= n; at += line.size() + 1) {
        line = lineAt(at);
        if (!isBlankLine(line)) return text.mid(at, 400);
    }
    return QString();
}

QString KPBoardView::bodyOfUtf8(std::string_view text) {
    // A long note is read only as far as its card can show: a body of all its
    // 400 units found in a prefix is the whole text's, since every line before
    // it ends inside the prefix. The prefix is cut before a UTF-8 lead byte, and
    // its last units, which a broken sequence at the cut may have decoded
    // otherwise, are left out.
    constexpr size_t Prefix = 4096;
    if (text.size() > Prefix) {
        size_t cut = Prefix;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
        QString prefix = QString::fromUtf8(text.data(), qsizetype(cut));
        prefix.chop(4);
        const QString body = bodyOf(prefix);
        if (body.size() == 400) return body;
    }
    return bodyOf(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

QString KPBoardView::shownBodyOf(const QString& body) {
    // Every paragraph takes a line at least, so none after the fourth can show.
    qsizetype lf = -1;
    for (int i = 0; i < BodyLines; ++i) {
        lf = body.indexOf(QLatin1Char('\n'), lf + 1);
        if (lf < 0) return body;
    }
    return body.left(lf);
}

QString KPBoardView::dateText(int64_t createdMs, int64_t nowMs) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A stamp of 0 or less was never set (another writer left it out): no
    // date, as on the pad, rather than the first day of 1970.
    if (createdMs <= 0) return QString();
    // Whole seconds, as the date was always kept.
    const int64_t seconds = createdMs / 1000 - ((createdMs % 1000) < 0 ? 1 : 0);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QDate d = date.date();
    if (!d.isValid()) return QString();  // beyond what a calendar can show
    if (d == now.date()) {
        const int h = date.time().hour();
        return QString::asprintf("%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, date.time().minute(),
                                 h < 12 ? "AM" : "PM");
    }
    if (d.year() == now.date().year())
        return QString::asprintf("%s %d", months[d.month() - 1], d.day());
    return QString::asprintf("%s %d, %d", months[d.month() - 1], d.day(), d.year());
}

void KPBoardView::paintEvent(QPaintEvent* event) {
    const QRect dirty = event->rect();
    const int32_t today = dayNumber(kt_now_ms());
    QPainter p(this);
    KPFillCork(p, dirty);
    for (size_t i = 0; i < notes_.size() && i < rects_.size(); ++i) {
        const QRectF& r = rects_[i];
        if (!r.adjusted(-8, -8, 8, 8).intersects(dirty)) continue;
        const bool down = int(i) == pressed_;
        std::shared_ptr<KPCardPicture> picture;
        if (!down && !plain_) picture = pictureOf(int(i), today);
        if (picture)
            p.drawImage(QPointF(r.x(), r.y() - 4), picture->image);
        else
            drawSheet(p, int(i), r.topLeft(), down);
    }
    paintRing(p);
}

KPCardSheet KPBoardView::sheetOf(int index) const {
    const KTObject& note = notes_[size_t(index)];
    const std::string* id = note ? note->ktString("id") : nullptr;
    const std::string* textField = note ? note->ktString("text") : nullptr;
    const QString title = QString::fromStdString(KPNoteTitle(note));
    const QString body = textField ? bodyOfUtf8(*textField) : QString();
    KPCardSheet sheet;
    sheet.hash = KPIdHash(std::string_view(id ? *id : std::string()));
    sheet.tint = KPTint(note ? note->ktString("color") : nullptr);
    sheet.title = KTAttrString(title, titleAttrs());
    if (!body.isEmpty()) sheet.body = KTAttrString(shownBodyOf(body), bodyAttrs());
    sheet.emoji = emoji_;
    sheet.titleMax = body.isEmpty() ? 64 : 32;
    sheet.date = dateText(note ? note->ktLong("created") : 0, kt_now_ms());
    sheet.number = QString::number(index + 1);
    return sheet;
}

void KPBoardView::drawSheet(QPainter& p, int index, const QPointF& o, bool down) {
    KPDrawCardSheet(p, sheetOf(index), o, down);
}

void KPBoardView::drawPaper(QPainter& p, int index, bool down) {
    KPDrawCardPaper(p, sheetOf(index), down);
}

namespace {
// The card's pin, whose colour its note id's hash picks.
QImage pinOf(const KPCardSheet& sheet, qreal dpr) {
    return KPPin(QString::fromLatin1(PINS[(sheet.hash >> 6) & 3]), dpr);
}
}  // namespace

void KPLoadCardResources(const KPCardSheet& sheet, qreal dpr) {
    pinOf(sheet, dpr);
    KPResource(QStringLiteral("grain"), dpr);
}

QImage KPCardImage(const KPCardSheet& sheet, qreal dpr) {
    QImage image(int(std::ceil(122 * dpr)), int(std::ceil(106 * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    KPDrawCardSheet(p, sheet, QPointF(0, 4), false);
    return image;
}

void KPDrawCardSheet(QPainter& p, const KPCardSheet& sheet, const QPointF& o, bool down) {
    using V = KPBoardView;
    const uint32_t h = sheet.hash;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QImage pin = pinOf(sheet, dpr);

    // The shadow, (x + 2, y + 2, 120, 100) in black at 0.35. The opaque paper
    // covers all of it but a strip on the right and one below, so only those
    // are drawn, from ready-made pictures: Qt hands a blended fill of many rows
    // to its thread pool, which costs far more than the fill on a busy machine.
    const QRectF right(o.x() + V::CardWidth, o.y() + 2, 2, V::CardHeight - 2);
    const QRectF below(o.x() + 2, o.y() + V::CardHeight, V::CardWidth, 2);
    p.drawImage(right, shadowStrip(right.size().toSize(), dpr));
    p.drawImage(below, shadowStrip(below.size().toSize(), dpr));
    p.save();
    p.translate(o);
    KPDrawCardPaper(p, sheet, down);
    p.restore();
    const qreal pinX = o.x() + 60 - 7 + (double((h >> 9) % 11) - 5);
    p.drawImage(QRectF(pinX, o.y() - 4, 15, 15), pin);
}

void KPDrawCardPaper(QPainter& p, const KPCardSheet& sheet, bool down) {
    using V = KPBoardView;
    KPFillPaper(p, QRectF(0, 0, V::CardWidth, V::CardHeight), sheet.tint);
    if (down)
        p.fillRect(QRectF(0, 0, V::CardWidth, V::CardHeight), QColor::fromRgbF(0, 0, 0, 0.18f));
    // The outline as four one-point strips, crisp at any pixel ratio.
    const QColor outline(38, 38, 38);
    p.fillRect(QRectF(0, 0, V::CardWidth, 1), outline);
    p.fillRect(QRectF(0, V::CardHeight - 1, V::CardWidth, 1), outline);
    p.fillRect(QRectF(0, 1, 1, V::CardHeight - 2), outline);
    p.fillRect(QRectF(V::CardWidth - 1, 1, 1, V::CardHeight - 2), outline);

    const auto emojified = [&](const KTAttrString& text) {
        return sheet.emoji ? sheet.emoji->emojify(text) : text;
    };
    const KTTextFrame titleFrame(emojified(sheet.title), 106);
    const qreal th = std::min<qreal>(sheet.titleMax, std::ceil(titleFrame.height()));
    titleFrame.draw(p, QPointF(7, 8), th);
    const qreal y = th + 10;
    if (!sheet.body.isEmpty()) {
        const qreal bh = th > 16 ? 26 : 52;
        const KTTextFrame bodyFrame(emojified(sheet.body), 106);
        bodyFrame.draw(p, QPointF(7, y), bh);
    }

    // Measured here, on the drawing thread, so that its font is set up there.
    const QFontMetricsF smallMetrics(V::smallFont());
    const qreal baseline = 82 + smallBaseline();
    p.setFont(V::smallFont());
    p.setPen(grey(7.0 / 15.0));
    p.drawText(QPointF(7, baseline), sheet.date);
    p.drawText(QPointF(113 - smallMetrics.horizontalAdvance(sheet.number), baseline), sheet.number);
}
