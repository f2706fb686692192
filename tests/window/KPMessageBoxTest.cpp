// The window's alert: its question in bold over a message that reads on a
// line or two, answered yes only by its confirming button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "KPMessageBox.h"

namespace {

const QString kQuestion = QStringLiteral("Delete this note?");
const QString kMessage =
    QStringLiteral("\u201cA shopping list for Saturday\u201d goes from the ark desk too.");

// Asks, and once the alert is up looks at it and answers it with `answer`.
bool ask(const std::function<void(QMessageBox&)>& answer, bool cancelByDefault = false) {
    QWidget window;
    window.show();
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer(*box);
    });
    return KPAskToConfirm(&window, kQuestion, kMessage, QStringLiteral("Delete"), cancelByDefault);
}

QPushButton* button(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

TEST(MessageBox, TheQuestionStandsOutOverAMessageOnALineOrTwo) {
    ask([](QMessageBox& box) {
        const auto* question = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const auto* message = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(question, nullptr);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(question->text(), kQuestion);
        EXPECT_TRUE(question->font().bold());
        EXPECT_EQ(message->text(), kMessage);
        EXPECT_FALSE(message->font().bold());
        // Laid out at its width, the message takes at most two lines.
        const int lines =
            message->heightForWidth(message->width()) / QFontMetrics(message->font()).lineSpacing();
        EXPECT_LE(lines, 2) << message->width();
        box.reject();
    });
}

// Only the confirming button says yes; Return chooses it unless a choice
// that loses something makes Cancel the default.
TEST(MessageBox, OnlyTheConfirmingButtonSaysYes) {
    const struct {
        const char* what;
        std::function<void(QMessageBox&)> answer;
        bool yes, yesWhenCancelIsTheDefault;
    } cases[] = {
        {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true, false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false, false},
        {"Delete clicked", [](QMessageBox& box) { button(box, "Delete")->click(); }, true, true},
        {"Cancel clicked", [](QMessageBox& box) { button(box, "Cancel")->click(); }, false, false},
        {"the window closed", [](QMessageBox& box) { box.close(); }, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.answer), c.yes) << c.what;
        EXPECT_EQ(ask(c.answer, true), c.yesWhenCancelIsTheDefault) << c.what << ", Cancel default";
    }
}
