/*
 * Gives the window its starting frame, then watches its events to keep the saved one current. The
 * constructor takes two flags from the chosen start: whether frames are saved, and whether the
 * first show must add room for the bars. The event filter acts on both and lets every event
 * through to the window.
 */
#include "KPFrameKeeper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include "KPFrame.h"
#include "KTDefaults.h"

namespace {

std::optional<QString> text(const KTDefaults& defaults, std::string_view key) {
    const std::optional<std::string> s = defaults.string(key);
    if (!s || s->empty()) return std::nullopt;
    return QString::fromStdString(*s);
}

}  // namespace

KPFrameKeeper::KPFrameKeeper(QWidget* window, KTDefaults& defaults)
    : QObject(window), window_(window), defaults_(defaults) {
    const KPStartFrame start =
        KPStartFrameFor(text(defaults, "KPTestFrame"), text(defaults, "Notes"), screens());
    saves_ = start.saved;
    grow_ = start.content;
    window->setGeometry(start.frame);
    window->installEventFilter(this);
}

std::vector<QRect> KPFrameKeeper::screens() {
    std::vector<QRect> out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The primary goes first because the default frame and the moving of a lost one use the front
    // entry.
    if (primary) out.push_back(primary->availableGeometry());
    for (const QScreen* s : QGuiApplication::screens())
        if (s != primary) out.push_back(s->availableGeometry());
    return out;
}

bool KPFrameKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && grow_ && event->type() == QEvent::Show) {
        // Sent once the layout has placed the bars, before the window is mapped.
        grow_ = false;
        if (const auto* main = qobject_cast<QMainWindow*>(window_); main && main->centralWidget()) {
            // With a window 520 high and a central widget of 450, the bars take 70 and the window
            // grows to 590.
            const int bars = window_->height() - main->centralWidget()->height();
            if (bars > 0) window_->resize(window_->width(), window_->height() + bars);
        }
    }
    // Minimized, maximized and full-screen geometry is skipped, so the saved text keeps the last
    // ordinary frame.
    if (watched == window_ && saves_ &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        !(window_->windowState() &
          (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        defaults_.set("Notes", KPFrameText(window_->geometry()).toStdString());
    return false;
}
