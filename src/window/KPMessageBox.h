// The window's modal alerts: a question with a confirming button and
// "Cancel". Main thread only; the alert lives for the call.
#pragma once

#include <QString>

class QWidget;

// Runs a modal alert on `window` with `title` as its main text, `message`
// under it, the default button `button` and "Cancel"; true only when the
// default button was chosen.
bool KPAskToConfirm(QWidget* window, const QString& title, const QString& message,
                    const QString& button);
