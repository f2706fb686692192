// The search field reports each change the user makes, at once, and nothing
// the program sets; it keeps to its toolbar sizes and draws a sharp magnifier;
// its clear button comes with the focus or the first text; Escape empties it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include "KPSearchField.h"

namespace {

// The line edit's own clear button, or null.
QToolButton* clearButton(const KPSearchField& field) {
    for (QToolButton* b : field.findChildren<QToolButton*>())
        if (b->defaultAction() && b->defaultAction()->objectName() == "_q_qlineeditclearaction")
            return b;
    return nullptr;
}

}  // namespace

TEST(SearchField, EveryUserChangeActsAtOnce) {
    std::vector<QString> seen;
    KPSearchField field([&](const QString& t) { seen.push_back(t); });
    field.show();
    QTest::keyClicks(&field, "ab");
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(seen, (std::vector<QString>{"a", "ab", "a"}));

    field.setText("set by the window");
    EXPECT_EQ(seen.size(), 3u);

    // The clear button empties the field and reports it.
    QToolButton* clear = clearButton(field);
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(seen.back(), "");

    // Escape empties it too and reports it; on an empty field it goes on to
    // the window, and Shift+Escape is not taken.
    QTest::keyClicks(&field, "cd");
    const size_t before = seen.size();
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
    QApplication::sendEvent(&field, &shifted);
    EXPECT_EQ(field.text(), "cd");
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(field.text(), "");
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), "");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&field, &escape);
    EXPECT_FALSE(escape.isAccepted());
    EXPECT_EQ(seen.size(), before + 1);

    // With somewhere to go back to, Escape in the empty field leaves it, and
    // only there: a field with text is emptied first.
    int left = 0;
    field.setLeave([&left] { ++left; });
    QTest::keyClicks(&field, "e");
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(left, 0);
    QKeyEvent leave(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&field, &leave);
    EXPECT_TRUE(leave.isAccepted());
    EXPECT_EQ(left, 1);
}

TEST(SearchField, ClearButtonComesWithTheFocusOrTheFirstText) {
    // Not made while it could not show: an empty field without the focus.
    KPSearchField focused(nullptr), dropped(nullptr);
    focused.show();
    dropped.show();
    EXPECT_EQ(clearButton(focused), nullptr);
    focused.setText("");
    EXPECT_EQ(clearButton(focused), nullptr);

    // The focus brings it, before the first key, as the style's own button
    // that only shows with text.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&focused, &in);
    QToolButton* clear = clearButton(focused);
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(focused.isClearButtonEnabled());
    EXPECT_EQ(clear->icon().pixmap(16).toImage(),
              focused.style()->standardIcon(QStyle::SP_LineEditClearButton).pixmap(16).toImage());
    // Both buttons in the field have names a screen reader says.
    for (QToolButton* b : focused.findChildren<QToolButton*>()) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), b == clear ? "Clear" : "Search");
    }
    QApplication::sendEvent(&focused, &in);  // a second focus makes no second button
    EXPECT_EQ(focused.findChildren<QToolButton*>().size(), 2);

    // Text that comes without the focus brings it too, and it clears.
    dropped.setText("dropped");
    ASSERT_NE(clearButton(dropped), nullptr);
    QTest::mouseClick(clearButton(dropped), Qt::LeftButton);
    EXPECT_EQ(dropped.text(), "");
}

TEST(SearchField, SizesAndName) {
    KPSearchField field(nullptr);
    EXPECT_EQ(field.sizeHint(), QSize(170, 22));
    EXPECT_EQ(field.minimumSize(), QSize(110, 22));
    EXPECT_EQ(field.maximumSize(), QSize(240, 22));
    EXPECT_EQ(field.accessibleName(), "Search");
    QTest::keyClicks(&field, "no action given");
    EXPECT_EQ(field.text(), "no action given");
}

TEST(SearchField, MagnifierAtEveryRatio) {
    const QIcon icon = KPSearchField::magnifier();
    for (const qreal dpr : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        const QImage image = icon.pixmap(QSize(16, 16), dpr).toImage();
        ASSERT_EQ(image.width(), int(16 * dpr));
        // Ink on the ring's left edge and on the handle, clear in the middle
        // of the ring and at the corners.
        const auto alpha = [&](qreal x, qreal y) {
            return qAlpha(image.pixel(int(x * dpr), int(y * dpr)));
        };
        EXPECT_GT(alpha(2.6, 6.5), 100) << dpr;
        EXPECT_GT(alpha(12, 12), 100) << dpr;
        EXPECT_EQ(alpha(6.5, 6.5), 0) << dpr;
        EXPECT_EQ(alpha(0, 15), 0) << dpr;
    }
}
