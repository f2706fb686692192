// Marks the search words in the pad's text, as a highlighter would: a colour
// behind each place a word occurs. Only the paragraphs in sight are searched,
// again after each scroll, resize and edit, so a long note costs no more than
// a short one. The marks are the editor's extra selections: the document, its
// undo history and the spelling underlines never see them. A child of the
// editor; main thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTextEdit>

class KTLayoutHold;
class KTLoop;

class KPFoundMarks : public QObject {
  public:
    // hold: the editor's layout hold, released before measuring; loop: the
    // loop whose next turn updates the marks (Qt's own when null). Neither is
    // owned; both must outlive the marks.
    KPFoundMarks(QTextEdit* editor, KTLayoutHold* hold, KTLoop* loop);

    // The search field's text; its words are found as the store finds them:
    // lower-cased, split at spaces, each anywhere in the text in any case.
    void setSearch(const QString& search);
    const QStringList& words() const { return words_; }
    // Where the rarest of the words first occurs in the text, or -1.
    int first() const;
    // Scrolls the editor, when that place is out of sight, to show it a few
    // lines from the top, with the caret there; `withCaret` puts the caret
    // there even when it is in sight (a note just opened).
    void showFirst(bool withCaret);
    // The next place after `from` (its selection, if any) where one of the
    // words occurs, or with `backward` the one before, going round the text's
    // end; a null cursor when none occurs.
    QTextCursor next(const QTextCursor& from, bool backward) const;
    // Marks the words in sight now (the editor calls for it as it changes).
    void update();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // One update on the next loop turn, for any number of changes before it.
    void updateLater();

    QTextEdit* editor_;
    // Watched for showing and resizing; compared by address alone, since its
    // events may come while the editor is being destroyed.
    const QWidget* viewport_;
    KTLayoutHold* hold_;
    QStringList words_;
    KTLoop* loop_;
    bool pending_ = false;  // an update waits for the next loop turn
};
