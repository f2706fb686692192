// Holds back the layout of a text editor's new text until something needs it.
// Qt lays a whole new text out at once as far as the first screen, and a
// paragraph always whole, so a note of one long paragraph costs its whole
// layout even when the editor is covered before it is ever painted. While a
// document's page size is null (0x0) Qt's layout does nothing at all; the
// hold sets it so and gives the editor's page size back, which lays the text
// out as Qt would have (in steps for many paragraphs), before anything needs
// the lines: before the editor or a widget in it is shown, painted (grabs and
// renders too), focused, sent input or asked for the caret by an input method;
// on the next loop turn when the editor is visible, so a visible editor shows
// the new text in its next paint; and at `release`. Asked directly (QTextEdit's
// cursorRect, the document's layout), a held text has no lines: code that
// measures it without an event calls `release` first. A child of the editor;
// main thread only.
#pragma once

#include <QObject>
#include <QSizeF>

class KTLoop;
class QTextEdit;

class KTLayoutHold : public QObject {
  public:
    explicit KTLayoutHold(QTextEdit* edit);

    // Holds the layout of the text about to be set (call it right before
    // setting a whole new text). Nothing is held while the editor has no
    // width yet (Qt lays nothing out then) or while an earlier text is still
    // laid out in steps (its steps would go on without a width).
    void hold();
    // Lays a held text out now; nothing when none is held.
    void release();
    // Stops holding without laying the text out: for an editor that goes,
    // whose teardown would otherwise reach this hold's filter.
    void drop();
    // Whether a text waits for its layout.
    bool isHeld() const;
    // The loop whose next turn lays out a visible editor's held text (Qt's
    // own event loop when none); not owned, it must outlive the hold.
    void setLoop(KTLoop* loop) { loop_ = loop; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTextEdit* edit_;
    KTLoop* loop_ = nullptr;
    bool held_ = false;
    QSizeF page_;  // the page size given back on release
};
