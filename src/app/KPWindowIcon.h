// The icon the program gives its windows (and through them the desktop's
// _NET_WM_ICON): the sizes of the program's icon up to 128 pixels. Every size
// a window icon holds is decoded and kept for the whole run, and a window
// icon needs no more (a dock of 64 points on a 2x screen takes 128 pixels;
// docks find larger ones through the desktop entry). Main thread.
#pragma once

#include <QIcon>

// The sizes of `icon` no larger than `largest` pixels, as pixmaps; `icon`
// itself when it lists no sizes (a scalable picture) or none that small.
QIcon KPWindowIcon(const QIcon& icon, int largest = 128);
