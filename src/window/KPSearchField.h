// The toolbar's search field: a line edit with a magnifier and a clear button
// that reports every change the user makes to its text (each key, a paste, the
// clear button, Escape) at once, without waiting for Return or a pause. Text
// set by the program is not reported, so the window decides when that
// re-lists. A Qt widget: main thread, owned by its parent.
#pragma once

#include <QLineEdit>
#include <functional>

class KPSearchField : public QLineEdit {
  public:
    // searched: the window's action, given the new text.
    explicit KPSearchField(std::function<void(const QString&)> searched, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {170, 22}; }

    // What Escape in an empty field does: the window hands the focus back to
    // what the field was opened over. Unset, Escape goes on to the window.
    void setLeave(std::function<void()> leave) { leave_ = std::move(leave); }
    // What Return and Down do: the window takes the focus to the notes found.
    // Unset, the keys do what a line edit does with them.
    void setGoToFound(std::function<void()> go) { goToFound_ = std::move(go); }

    // Empties the field and tells the window, as Escape in it does.
    void empty();

    // The magnifier, drawn at the size and device pixel ratio asked for.
    static QIcon magnifier();

  protected:
    void focusInEvent(QFocusEvent* event) override;
    // Escape empties a field that holds text, as its clear button does, and
    // leaves an empty one; Return and Down go to the notes found.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Makes the clear button, once.
    void needClearButton();

    std::function<void(const QString&)> searched_;
    std::function<void()> leave_;
    std::function<void()> goToFound_;
};
