// Text with attributes for text that is drawn once (card titles and bodies):
// runs of character formats over a QString, one fixed line height, and inline
// pictures standing in for U+FFFC characters. KTTextFrame lays such a text out
// at a width and draws the lines that fit. Values; drawing on the main thread.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QTextCharFormat>
#include <memory>
#include <vector>

class QPainter;
class QTextDocument;

// Character format properties of an inline picture.
enum : int {
    KTPictureObjectType = QTextFormat::UserObject + 0x4b50,
    KTPictureProperty = QTextFormat::UserProperty + 0x4b50,          // QImage
    KTPictureSizeProperty = QTextFormat::UserProperty + 0x4b51,      // points, square
    KTPictureBaselineProperty = QTextFormat::UserProperty + 0x4b52,  // offset, upwards
};

// Font, colour and fixed line height of drawn text.
struct KTTextAttributes {
    QTextCharFormat format;  // font and foreground; no font properties means "no font"
    qreal lead = 0;          // the height of every line; 0 keeps the font's own

    static KTTextAttributes of(const QFont& font, const QColor& color, qreal lead);
};

// The size of a font in points as this program counts them (device-independent
// pixels): its pixel size, or its point size converted at the screen's dots per inch.
qreal KTFontPoints(const QFont& font);

class KTAttrString {
  public:
    struct Run {
        int start = 0;
        int length = 0;
        QTextCharFormat format;
        bool operator==(const Run& o) const {
            return start == o.start && length == o.length && format == o.format;
        }
    };

    KTAttrString() = default;
    KTAttrString(const QString& text, const KTTextAttributes& attributes);

    const QString& text() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }
    qreal lead() const { return lead_; }
    bool isEmpty() const { return text_.isEmpty(); }

    // The format of the character at pos (the last run's for pos at the end).
    QTextCharFormat formatAt(int pos) const;
    // Replaces the units [start, start + length) by `with` in one format.
    void replace(int start, int length, const QString& with, const QTextCharFormat& format);
    // Whether the character at pos is an inline picture.
    bool isPictureAt(int pos) const;

    bool operator==(const KTAttrString& o) const {
        return text_ == o.text_ && lead_ == o.lead_ && runs_ == o.runs_;
    }

  private:
    QString text_;
    std::vector<Run> runs_;  // cover the text in order, no empty runs
    qreal lead_ = 0;
};

// An attributed text laid out at a fixed width (words wrap, a word longer than
// the width breaks anywhere). Owns its layout; main thread.
class KTTextFrame {
  public:
    KTTextFrame(const KTAttrString& text, qreal width);
    ~KTTextFrame();
    KTTextFrame(const KTTextFrame&) = delete;
    KTTextFrame& operator=(const KTTextFrame&) = delete;

    // The height of the whole text laid out with unlimited height.
    qreal height() const;
    // The number of lines, and how many of them fit entirely in a height.
    int lineCount() const;
    int linesWithin(qreal height) const;
    // The baseline of the first line, below the top of the text.
    qreal firstBaseline() const;
    // Draws the lines that fit entirely within maxHeight below topLeft.
    void draw(QPainter& p, const QPointF& topLeft, qreal maxHeight) const;

  private:
    struct Line {
        qreal top, bottom;
    };
    std::vector<Line> lines() const;

    std::unique_ptr<QTextDocument> doc_;
    qreal lead_;
};
