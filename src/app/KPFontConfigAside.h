// Reads fontconfig's configuration and font caches on a thread of its own
// while the application object is made, so that the first text the window
// measures finds them ready. Started by main before any window exists; the
// main thread awaits it before its first font is resolved.
#pragma once

// Starts the read. Once; later calls do nothing. Needs no Qt application.
void KPLoadFontConfigAside();
// Waits for the read started by KPLoadFontConfigAside; returns at once when
// none was started (the first font then reads the configuration itself).
void KPAwaitFontConfig();
