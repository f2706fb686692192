// The window's modal alerts: a question with a confirming button and
// "Cancel", the question in bold. Main thread only; the alert lives for the call.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Runs a modal alert on `window` with `title` as its main text, `message`
// under it, the default button `button` and "Cancel"; true only when the
// default button was chosen.
bool KPAskToConfirm(QWidget* window, const QString& title, const QString& message,
                    const QString& button);

// Sets a message box's main text in bold, over the plain text under it.
void KPBoldText(QMessageBox& box);
