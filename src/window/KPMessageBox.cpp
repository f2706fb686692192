#include "KPMessageBox.h"

#include <QMessageBox>
#include <QPushButton>

bool KPAskToConfirm(QWidget* window, const QString& title, const QString& message,
                    const QString& button) {
    QMessageBox box(window);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(button, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}
