/*
 * Looks through the text one code point at a time and stops at the first whose bidirectional class
 * can upset its surroundings.
 */
#include "KTIsolated.h"

namespace {

bool turnsDirection(char32_t c) {
    switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString KTIsolated(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // U+10800, a right-to-left letter, is stored as D802 DC00; only the joined pair has its
        // class.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // Wrapping twice nests the isolates, since U+2068 itself counts here.
        if (turnsDirection(c)) return QChar(0x2068) + text + QChar(0x2069);
    }
    return text;
}
