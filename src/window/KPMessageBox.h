// The window's modal alerts: a question with a confirming button and
// "Cancel", the question in bold. Main thread only; the alert lives for the call.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Runs a modal alert on `window` with `title` as its main text, `message`
// under it, the confirming button `button` and "Cancel"; true only when the
// confirming button was chosen. It is the default button, unless a choice
// that loses something makes "Cancel" the default.
bool KPAskToConfirm(QWidget* window, const QString& title, const QString& message,
                    const QString& button, bool cancelByDefault = false);

// Sets a message box's main text in bold, over the plain text under it.
void KPBoldText(QMessageBox& box);
