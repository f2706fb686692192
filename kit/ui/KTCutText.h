// Texts cut to a length for where a whole one would not do (a toolbar label,
// a window title, an alert, what a screen reader reads), never inside a
// character. Plain functions over QString; any thread.
#pragma once

#include <QString>

// The text whole up to `most` UTF-16 units; a longer one keeps what lies
// before the character (grapheme cluster) that holds unit most - 1, and ends
// with "…".
QString KTCutText(const QString& text, qsizetype most);

// The same, without the blanks a cut between words leaves before the "…".
QString KTCutName(const QString& text, qsizetype most);
