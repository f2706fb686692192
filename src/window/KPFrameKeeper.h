// Keeps the main window's frame between runs: gives the window its start frame
// from the user defaults ("KPTestFrame", else the frame saved under "Notes",
// else the default, whose size the content below the window's bars gets when
// it is first shown) and, unless "KPTestFrame" overrode it, writes every later
// move or resize of the normal (not maximized) window under "Notes". A child
// of the window it watches; main thread. The defaults outlive it.
#pragma once

#include <QObject>
#include <QRect>
#include <vector>

class KTDefaults;
class QWidget;

class KPFrameKeeper : public QObject {
  public:
    KPFrameKeeper(QWidget* window, KTDefaults& defaults);

    // The screens' usable rectangles, the primary screen first.
    static std::vector<QRect> screens();
    // Whether moves and resizes are written under "Notes".
    bool saves() const { return saves_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    KTDefaults& defaults_;
    bool saves_ = true;
    // Until first shown with the default frame: its height is the content's.
    bool grow_ = false;
};
