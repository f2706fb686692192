// The board's toolbar item: the board button with the board's name under it,
// as a toolbar shows an item's label. Presses on the label reach the button,
// so the label acts as the button. In a toolbar too narrow for all its items
// the name gives way first, cut short with its whole in the tooltip, so the
// items after it (the search field) stay in sight. Owned by the toolbar it is
// put in; owns its button and label. Main thread only.
#pragma once

#include <QWidget>

class KPBoardButton;
class KPBoardHost;
class QLabel;

class KPBoardItem : public QWidget {
  public:
    // Space above the button: a toolbar button's icon sits as low.
    static constexpr int Top = 6;

    explicit KPBoardItem(KPBoardHost* host, QWidget* parent = nullptr);

    KPBoardButton* button() const { return button_; }
    // The label under the button: the name of the board up, shown whole (the
    // window cuts a long name to a few words first).
    void setLabel(const QString& text);
    QString label() const { return text_; }
    // The label as shown: the whole label, or its start and "…" where the
    // toolbar has no room for it.
    QString shownLabel() const;

    QSize sizeHint() const override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Shows as much of the label as leaves the toolbar's other items room
    // at their least widths, and takes the width that needs.
    void fit();
    // The button centred at the top, the label under it.
    void place();
    // Hands a mouse event to the button, in the button's coordinates.
    void forward(QMouseEvent* event);

    KPBoardButton* button_;
    QLabel* label_;
    QString text_;
    bool forwarding_ = false;  // the press went to the button; so do its moves and release
};
