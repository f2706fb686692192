// Continuous spell checking of a text editor: misspelled words get a red wavy
// underline that lives in the paragraphs' layouts only, so the document's
// text, its formats and its undo history never see it. Only the paragraphs an
// edit touched are checked, before the edit is laid out; the word being typed
// is checked when the cursor leaves it; after a large change (a new text) the
// paragraphs on screen are checked at once and the rest on later loop turns.
// The editor's context menu offers corrections for the word under it.
// Until the shared dictionary is made the text shows without underlines; once
// it arrives every paragraph is checked, those on screen at once. While Qt
// still lays a new text out in steps, paragraphs it has not reached take
// their underlines before their layout, and those it has laid out wait for
// the end of the steps.
// A child of the editor; main thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QTextLayout>
#include <QTimer>
#include <utility>
#include <vector>

class KTSpelling;
class QMenu;
class QTextBlock;
class QTextEdit;

class KTSpellCheck : public QObject {
  public:
    // spelling: the dictionary (the shared one when null, as soon as it is
    // made); it must outlive the checker.
    explicit KTSpellCheck(QTextEdit* edit, KTSpelling* spelling = nullptr);

    // The checker of an editor, if it has one.
    static KTSpellCheck* of(const QTextEdit* edit);

    // Hands the dictionary over: every paragraph is checked again, those on
    // screen at once.
    void setSpelling(KTSpelling* spelling);
    // Whether there is a dictionary yet.
    bool hasSpelling() const { return spelling_ != nullptr; }
    // Checks every paragraph still waiting, now.
    void finish();
    // Whether paragraphs wait to be checked.
    bool isWaiting() const { return sweeping_; }
    // Checks every paragraph again (after a word was learnt).
    void recheckAll();
    // The underlined words of a paragraph as (start, length) within it.
    std::vector<std::pair<int, int>> misspelledIn(const QTextBlock& block) const;
    // The editor's context menu at a point of its viewport: for a misspelled
    // word up to five corrections, "Add to Dictionary" and "Ignore Spelling"
    // above the editor's own entries. The caller owns the menu.
    QMenu* menuAt(const QPoint& viewportPoint);

  private:
    bool isOn() const;
    void changed(int position, int removed, int added);
    void cursorMoved();
    // Checks one paragraph and sets its underlines when they differ; the word
    // that holds the position skipAt (the one being typed) is left out.
    // inEdit: called while an edit reports itself, before it is laid out.
    // Otherwise a laid-out paragraph whose underlines changed waits for
    // relayout().
    void check(const QTextBlock& block, int skipAt = -1, bool inEdit = false);
    // Lays out again, in one pass, the paragraphs whose underlines changed:
    // each pass walks the whole document, so one per paragraph made a long
    // text's sweep cost the square of its length.
    void relayout();
    void checkVisible(bool inEdit);
    void sweep();
    void replace(int from, int length, const QString& with);

    QTextEdit* edit_;
    KTSpelling* spelling_;
    QTimer timer_;
    bool sweeping_ = false;
    int sweepBlock_ = 0;
    int waits_ = 0;  // sweeps in a row that waited for the layout's steps
    int generation_ = 0;
    int skipFrom_ = -1, skipTo_ = -1;    // the word left out while typed
    int dirtyFrom_ = -1, dirtyTo_ = -1;  // the paragraphs waiting for relayout()
};
