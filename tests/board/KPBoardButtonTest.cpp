// The board button: its parts (in its bottom-up coordinates), clicks on the
// icon and on the label under it, tracking a press that leaves and comes
// back, the menu of boards pulled down below it, and how it draws each state
// at pixel ratios 1 and 2 with the build's own icons.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <memory>

#include "KPArt.h"
#include "KPBoardButton.h"
#include "KPBoardHost.h"
#include "KPBoardItem.h"

namespace {

// Stands in for the window. It records toggles and requests for the menu, and hands out a menu
// that closes itself, so that a test which opens it carries on without a user.
class ButtonHost : public KPBoardHost {
  public:
    void boardOpen(const std::string&) override {}
    void toggleBoard(KPBoardButton* sender) override { toggled.push_back(sender); }
    QMenu* boardsMenu() override {
        // Counted before the refusal, so a test can tell a host that declined from one that wasn't
        // asked.
        ++asked;
        if (!offers) return nullptr;
        // Built once and reused, so the signal is connected once. The host keeps ownership and the
        // caller gets a plain pointer.
        if (!menu) {
            menu = std::make_unique<QMenu>();
            menu->addAction("Corkboard");
            QObject::connect(menu.get(), &QMenu::aboutToShow, [this] {
                pressedWhileOpen = button ? button->pressed() : -1;
                // aboutToShow comes before the menu is placed and visible, so reading its position
                // or closing it there would be too early. The queued call runs from the event loop
                // once the menu is up, and is dropped if the menu is destroyed first.
                QMetaObject::invokeMethod(
                    menu.get(),
                    [this] {
                        shownAt = menu->pos();
                        menu->close();
                    },
                    Qt::QueuedConnection);
            });
        }
        return menu.get();
    }

    bool offers = true;
    // pressedWhileOpen stays -1 until a menu opens while a button is known.
    int asked = 0, pressedWhileOpen = -1;
    QPoint shownAt;
    KPBoardButton* button = nullptr;
    std::vector<KPBoardButton*> toggled;
    std::unique_ptr<QMenu> menu;
};

class BoardButton : public testing::Test {
  protected:
    // Each test gets a fresh item in a window of its own. The window handle that win() returns
    // exists only once the item has been shown, and a failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        item = std::make_unique<KPBoardItem>(&host);
        item->setLabel("Groceries");
        host.button = item->button();
        item->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(item.get()));
    }
    KPBoardButton* button() const { return item->button(); }
    // A point given in button coordinates (bottom-up), in the window.
    QPoint at(qreal x, qreal y) const {
        // Mapped through to the item because the mouse events go to its window. Qt then picks the
        // widget under the pointer itself, label included.
        return button()->mapTo(item.get(), KPBoardButton::toWidget(QPointF(x, y))).toPoint();
    }
    QWindow* win() const { return item->windowHandle(); }

    // Declared before the item so that it is destroyed after it: the item was given a pointer to
    // this host.
    ButtonHost host;
    std::unique_ptr<KPBoardItem> item;
};

QImage render(KPBoardButton& b, qreal dpr) {
    // The image is sized in device pixels, 90 x 64 at ratio 2. With the ratio set on it, the
    // widget still draws in points.
    QImage image(int(45 * dpr), int(32 * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A known white backdrop, so a pixel that the button leaves alone reads as pure white.
    image.fill(Qt::white);
    b.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return image;
}

}  // namespace

TEST_F(BoardButton, PartsTable) {
    struct Case {
        QPointF p;
        int part;
    };
    // The edges are half-open: x = 31.9 is still the button, 32 is already the arrow, and 45 is
    // outside, as is y = 32. Negative y reaches down into the label until the item ends.
    const Case cases[] = {
        {{10, 16}, KPBoardButton::Button},     {{0, 0}, KPBoardButton::Button},
        {{31.9, 31.9}, KPBoardButton::Button}, {{32, 0}, KPBoardButton::Arrow},
        {{44.9, 31.9}, KPBoardButton::Arrow},  {{45, 16}, KPBoardButton::Outside},
        {{10, 32}, KPBoardButton::Outside},    {{-0.1, 16}, KPBoardButton::Outside},
        {{10, -5}, KPBoardButton::Button},      // the label area below
        {{10, -1000}, KPBoardButton::Outside},  // below the item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x() << "," << c.p.y());
        EXPECT_EQ(button()->partAt(c.p), c.part);
    }
    KPBoardButton alone(&host);
    EXPECT_EQ(alone.partAt(QPointF(10, -5)), KPBoardButton::Outside);  // no parent: no label
    EXPECT_EQ(alone.size(), QSize(45, 32));
}

TEST_F(BoardButton, ClicksTable) {
    struct Case {
        const char* what;
        QPointF press, release;  // button coordinates
        int toggles;
    };
    const Case cases[] = {
        {"the icon", {16, 16}, {16, 16}, 1},
        {"the label under it", {20, -8}, {20, -8}, 1},
        {"pressed on the icon, released on the label", {16, 16}, {20, -8}, 1},
        {"released outside", {16, 16}, {16, 40}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one host, so the record of the case before has to go first.
        host.toggled.clear();
        QTest::mousePress(win(), Qt::LeftButton, {}, at(c.press.x(), c.press.y()));
        EXPECT_EQ(button()->pressed(), 1);
        // The move goes first so that the button has followed the pointer to the release point, as
        // it would with a real mouse.
        QTest::mouseMove(win(), at(c.release.x(), c.release.y()));
        QTest::mouseRelease(win(), Qt::LeftButton, {}, at(c.release.x(), c.release.y()));
        EXPECT_EQ(button()->pressed(), 0);
        EXPECT_EQ(host.toggled.size(), size_t(c.toggles));
        // Guards the index: the list is empty when no toggle is expected.
        if (c.toggles) {
            EXPECT_EQ(host.toggled[0], button());
        }
    }
}

TEST_F(BoardButton, PressFollowsThePointerOutAndBackIn) {
    QTest::mousePress(win(), Qt::LeftButton, {}, at(16, 16));
    // pressed() is 0 when idle, 1 with the button held and 2 while the arrow's menu is open.
    EXPECT_EQ(button()->pressed(), 1);
    QTest::mouseMove(win(), at(16, 40));  // above the button: outside
    EXPECT_EQ(button()->pressed(), 0);
    QTest::mouseMove(win(), at(40, 16));  // the arrow strip is not the button
    EXPECT_EQ(button()->pressed(), 0);
    QTest::mouseMove(win(), at(16, 16));
    EXPECT_EQ(button()->pressed(), 1);
    QTest::mouseRelease(win(), Qt::LeftButton, {}, at(16, 16));
    // Leaving and coming back doesn't cancel the press, and the release toggles once, not once for
    // each entry.
    EXPECT_EQ(host.toggled.size(), 1u);
}

TEST_F(BoardButton, ArrowPullsDownTheMenuOfBoards) {
    // x = 38 lies in the arrow strip, which runs from 32 to 45. The checks below read what the
    // open menu recorded, so it must have opened and closed again before the click returns.
    QTest::mouseClick(win(), Qt::LeftButton, {}, at(38, 16));
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(host.pressedWhileOpen, 2);
    // Anchored just below the button's bottom-left corner.
    EXPECT_EQ(host.shownAt, button()->mapToGlobal(QPoint(0, 34)));
    EXPECT_EQ(button()->pressed(), 0);
    EXPECT_TRUE(host.toggled.empty());
}

// A null menu must leave nothing held down, and the click mustn't fall back to toggling the board.
TEST_F(BoardButton, ArrowWithoutAMenuDoesNothing) {
    host.offers = false;
    QTest::mouseClick(win(), Qt::LeftButton, {}, at(38, 16));
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(button()->pressed(), 0);
    EXPECT_TRUE(host.toggled.empty());
}

TEST_F(BoardButton, DrawsEachState) {
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        KPBoardButton b(&host);
        const QImage icon = KPResource("corkboard", dpr);
        // A missing picture comes back as one blank pixel. Stopping here keeps the lookups below
        // from reading outside it.
        ASSERT_GT(icon.width(), 1) << "the build's icons are missing";
        // An opaque pixel of the icon (its frame) and the arrow's middle.
        const QPoint frame(int(4 * dpr), int(16 * dpr));
        const QPoint arrow(int(39.5 * dpr), int(15.5 * dpr));
        const QPoint strip(int(44 * dpr), int(30 * dpr));
        const QImage idle = render(b, dpr);
        // The same device pixel is read from both images, so this holds only if the icon is drawn
        // unscaled at the button's top-left corner.
        EXPECT_EQ(idle.pixel(frame), icon.pixel(frame));
        // 0.25 * 255 = 63.75, which rounds to 64.
        EXPECT_EQ(qGray(idle.pixel(arrow)), 64);  // grey 0.25
        EXPECT_EQ(idle.pixel(strip), qRgb(255, 255, 255));

        // This button was never shown and has no window to aim at, so the events are sent straight
        // to the widget. y = 16 is the middle of the 32-point height and so the same in top-down
        // and bottom-up coordinates.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(16, 16), QPointF(16, 16),
                          Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(&b, &press);
        ASSERT_EQ(b.pressed(), 1);
        const QImage held = render(b, dpr);
        // Black at 0.45 source-atop: the icon's pixels darkened, to 55 %.
        EXPECT_NEAR(qRed(held.pixel(frame)), qRed(icon.pixel(frame)) * 0.55, 2);
        EXPECT_EQ(held.pixel(strip), qRgb(255, 255, 255));  // nothing outside the icon
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(16, 16), QPointF(16, 16),
                            Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(&b, &release);

        // Set after the release, so the shading of a held press can't mix into the comparison with
        // the "on" picture.
        b.setOn(true);
        EXPECT_EQ(render(b, dpr).pixel(frame), KPResource("corkboard-on", dpr).pixel(frame));
    }
}

// The window cuts a long name to 18 units already: the label shows it as
// given, whole, however wide it is in the toolbar's font.
TEST_F(BoardButton, TheLabelShowsTheNameWhole) {
    for (const QString& name : {QString("Weekend projects a"), QString("Household paperwo\u2026"),
                                QString("MMMMMMMMMMMMMMMMM\u2026")}) {
        item->setLabel(name);
        const QLabel* shown = item->findChild<QLabel*>();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text().toStdString(), name.toStdString());
        // text() returns the full string even when the label is too narrow to show it, so the
        // width is checked as well.
        EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(name))
            << name.toStdString();
    }
}

TEST_F(BoardButton, IsAnAccessibleButtonWithAMenu) {
    // Qt owns the interface and caches it, so it isn't deleted here.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(a->text(QAccessible::Name), "Groceries");
    QAccessibleActionInterface* actions = a->actionInterface();
    ASSERT_NE(actions, nullptr);
    // The actions reach the host without any mouse event: press toggles as a click on the icon
    // does, and show-menu asks for the menu as the arrow does.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(host.toggled.size(), 1u);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(host.asked, 1);
}
