#include "KPClearScroll.h"

#include <QFontDatabase>
#include <QResizeEvent>
#include <QScrollBar>

#include "KTEmojiMarker.h"
#include "KTSpellCheck.h"

KPClearScroll::KPClearScroll(KTEmoji* emoji, KTSpelling* spelling, QWidget* parent)
    : KTEmojiEdit(emoji, parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setAccessibleName(tr("Note text"));

    // No background anywhere: the pad paints the paper behind the text, and
    // since the viewport is not opaque every scroll repaints it whole.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    document()->setDocumentMargin(Inset);
    // The window sets the note's font later; until then the interface font
    // at 12 points.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    setFont(font);
    document()->setDefaultFont(font);

    marker_ = new KTEmojiMarker(document(), emoji);
    spellCheck_ = new KTSpellCheck(this, spelling);
}

void KPClearScroll::resizeEvent(QResizeEvent* event) {
    tile();
    KTEmojiEdit::resizeEvent(event);
}

void KPClearScroll::tile() {
    const bool room = height() > Footer + 1;
    setViewportMargins(0, 0, 0, room ? Footer : 0);
    // The band under the text belongs to the pad: clicks and wheel turns
    // there reach the pad, which passes the wheel back to this view.
    if (room) {
        const int scroller = verticalScrollBar()->sizeHint().width();
        setMask(QRegion(rect()) -
                QRegion(0, height() - Footer, std::max(0, width() - scroller), Footer));
    } else {
        clearMask();
    }
}
