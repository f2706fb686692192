/*
 * Shortens strings at grapheme boundaries, the name variant by trimming the plain cut's result.
 */
#include "KTCutText.h"

#include <QTextBoundaryFinder>
#include <algorithm>

QString KTCutText(const QString& text, qsizetype most) {
    if (text.size() <= most) return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // With most 5, "abcdefg" becomes "abcd…"; a surrogate pair in units 3 and 4 moves the cut back
    // to 3.
    graphemes.setPosition(most - 1);
    const qsizetype cut = graphemes.isAtBoundary()
                              ? most - 1
                              : std::max<qsizetype>(0, graphemes.toPreviousBoundary());
    return text.left(cut) + QChar(0x2026);
}

QString KTCutName(const QString& text, qsizetype most) {
    QString cut = KTCutText(text, most);
    if (cut.size() == text.size()) return cut;
    cut.chop(1);
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    return cut + QChar(0x2026);
}
