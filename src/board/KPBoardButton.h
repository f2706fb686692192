// The board button of the toolbar: a 45 x 32 corkboard icon that switches
// between board and pad when clicked, with an arrow strip at its right end
// that pulls down the menu of boards. Its geometry is kept bottom-up (origin
// bottom-left, y up), as the drawing was designed; toButton and toWidget are
// the one place where it meets Qt's top-down coordinates. Owned by its parent
// widget (the toolbar item); it does not own its host. Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>

class KPBoardHost;

class KPBoardButton : public QWidget {
  public:
    static constexpr int Width = 45, Height = 32;
    // What partAt answers.
    enum Part { Outside = 0, Button = 1, Arrow = 2 };

    explicit KPBoardButton(KPBoardHost* host, QWidget* parent = nullptr);

    // Whether the board is shown; picks the icon.
    void setOn(bool on);
    bool on() const { return on_; }
    // 0 idle, 1 held down with the pointer inside, 2 its menu is open.
    int pressed() const { return pressed_; }

    // The part under a point in button coordinates (bottom-up): the arrow
    // strip (32, 0, 13, 32), the button, or, below the button and still inside
    // the parent, the label area, which acts as the button.
    int partAt(const QPointF& p) const;
    // The button when a point of the parent widget falls on it or on the label
    // area under it; none otherwise.
    QWidget* hitTest(const QPointF& inParent);

    // A click inside: asks the host to switch between board and pad.
    void click();
    // Pulls the host's menu of boards down just below the button, when there
    // is one; returns when the menu closes.
    void showMenu();

    // Button coordinates (bottom-up) from widget coordinates, and back.
    static QPointF toButton(const QPointF& widgetPoint);
    static QPointF toWidget(const QPointF& buttonPoint);
    static QRectF toWidget(const QRectF& buttonRect);

    QSize sizeHint() const override { return QSize(Width, Height); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    KPBoardHost* host_;
    bool on_ = false;
    int pressed_ = 0;
    bool tracking_ = false;  // a press on the button is being followed
    bool keyFocus_ = false;  // focused by the keyboard: the focus ring shows
};
