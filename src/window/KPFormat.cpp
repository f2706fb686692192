/*
 * Turns a text size and face into what an editor shows, keeping no state between calls. The
 * lookups match against the fixed table and face names, and answer with a default for a value they
 * don't know, so they never fail. The font and line height they give are what applyTo takes; it
 * compares first and sets only what differs.
 */
#include "KPFormat.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

int KPFormat::sizeIndex(int size) {
    for (size_t i = 0; i < SIZES.size(); ++i)
        if (SIZES[i].size == size) return int(i);
    return 2;
}

// The row always exists, since sizeIndex falls back to a listed one: 18 is row 5 and gives 24, an
// unlisted 13 lands on row 2 and gives 16.
int KPFormat::lead(int size) {
    return SIZES[size_t(sizeIndex(size))].lead;
}

int KPFormat::faceIndex(std::string_view face) {
    if (face == "serif") return 1;
    if (face == "mono") return 2;
    return 0;
}

QFont KPFormat::font(std::string_view face, int size, const Installed& installed) {
    const auto has = [&](const QString& family) {
        return installed ? installed(family) : QFontDatabase::hasFamily(family);
    };
    QFont font;
    if (face == "mono") {
        font =
            has("Monaco") ? QFont("Monaco") : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else if (face == "serif") {
        if (has("Georgia")) {
            font = QFont("Georgia");
        } else if (has("Times")) {
            font = QFont("Times");
        } else {
            QFont serif;
            serif.setStyleHint(QFont::Serif);
            font = QFont(serif.defaultFamily());
            font.setStyleHint(QFont::Serif);
        }
    } else {
        font =
            has("Geneva") ? QFont("Geneva") : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    // Set after the family is chosen, because the system fonts arrive with a size of their own.
    font.setPixelSize(size);
    return font;
}

void KPFormat::applyTo(QTextEdit& editor, const QFont& font, int lead) {
    QTextDocument* doc = editor.document();
    // Either font set lays the whole note out again, even when it is the same.
    if (!editor.testAttribute(Qt::WA_SetFont) || editor.font() != font) editor.setFont(font);
    if (doc->defaultFont() != font) doc->setDefaultFont(font);
    QPalette ink = editor.palette();
    if (ink.color(QPalette::Text) != Qt::black) {
        ink.setColor(QPalette::Text, Qt::black);
        editor.setPalette(ink);
    }

    // One differing paragraph is enough to go on; with none, returning here keeps the undo
    // history.
    bool changes = false;
    for (QTextBlock b = doc->begin(); b.isValid() && !changes; b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        changes = f.lineHeightType() != QTextBlockFormat::FixedHeight || f.lineHeight() != lead;
    }
    if (!changes) return;
    const bool undo = doc->isUndoRedoEnabled();
    // Turning undo off is what empties the history; the earlier setting comes back after the
    // merge.
    doc->setUndoRedoEnabled(false);
    QTextBlockFormat lines;
    lines.setLineHeight(lead, QTextBlockFormat::FixedHeight);
    QTextCursor all(doc);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(lines);
    doc->setUndoRedoEnabled(undo);
}
