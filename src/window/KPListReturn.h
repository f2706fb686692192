// List continuation in the pad's editor: Return on a check list, bullet list or
// numbered list item starts the next item, and Return on an item with nothing
// written after its marker ends the list. Plain functions and a key filter for
// any QTextEdit; main thread. The window forwards the editor's Return key here.
#pragma once

#include <QObject>
#include <QString>
#include <QStringView>

class QKeyEvent;
class QTextEdit;

// What Return does after the part of a line that lies before the caret.
struct KPListStep {
    enum class Kind {
        Plain,     // no list item: an ordinary newline
        Continue,  // insert `insert` at the selection
        End,       // remove the part of the line before the caret
    };
    Kind kind = Kind::Plain;
    QString insert;  // Continue: "\n", the indent and the next item's marker
};

// The step for the text of a line up to the caret: the indent (spaces and
// tabs), then "- [ ] ", "- [x] " or "- [X] " (continued unchecked), "- ",
// "* " or "+ ", or 1 to 6 ASCII digits with "." or ")" and a space (continued
// with the number plus one, leading zeros dropped).
KPListStep KPListStepAfter(QStringView line);

// Return pressed in the editor: gives true when it was handled here as one
// undo step (a list continued or ended, or with Shift a plain newline, so that
// Shift+Return never leaves a line separator inside a paragraph); false when
// the editor does its own work (no list item, another modifier, read-only).
bool KPListReturn(QTextEdit& editor, Qt::KeyboardModifiers modifiers);

// Runs KPListReturn for Return and Enter key presses of the editor it watches.
// A child of that editor; installs itself.
class KPListKeys : public QObject {
  public:
    explicit KPListKeys(QTextEdit* editor);
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTextEdit* editor_;
};
