// Text from outside (a note's title, a board's name) set inside a sentence of
// the program's own, so that its writing direction cannot reorder the words
// around it. A plain function over QString; any thread.
#pragma once

#include <QString>

// The text wrapped in FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE when it
// holds right-to-left letters, Arabic digits or direction controls; any other
// text unchanged.
QString KTIsolated(const QString& text);
