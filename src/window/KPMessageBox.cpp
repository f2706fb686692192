/*
 * Builds the confirming alert and adjusts its two labels, which are found by the object names Qt
 * gives them inside the box.
 */
#include "KPMessageBox.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

void KPBoldText(QMessageBox& box) {
    // If no label has this name, the text keeps its normal weight.
    if (auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = text->font();
        bold.setBold(true);
        text->setFont(bold);
    }
}

bool KPAskToConfirm(QWidget* window, const QString& title, const QString& message,
                    const QString& button, bool cancelByDefault) {
    QMessageBox box(window);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(button, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancelByDefault ? no : yes);
    // Escape counts as Cancel, so it makes the result false.
    box.setEscapeButton(no);
    // The question stands out; the message under it reads on a line or two,
    // not in a column as narrow as the question.
    KPBoldText(box);
    if (auto* info = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const QFontMetrics metrics(info->font());
        // A short message gets its full width and stays on one line; a longer one gets at least 60
        // average characters and wraps.
        info->setMinimumWidth(
            std::min(metrics.horizontalAdvance(message), metrics.averageCharWidth() * 60));
    }
    box.exec();
    return box.clickedButton() == yes;
}
