// A menu item's title as its menu shows it: the "&" that marks the access key
// gone, a doubled "&&" one "&". Header only, for the tests that read menus.
#pragma once

#include <QAction>
#include <QString>

inline QString KTShownTitle(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && ++i == text.size()) break;
        shown += text[i];
    }
    return shown;
}

inline QString KTShownTitle(const QAction* a) {
    return KTShownTitle(a->text());
}
