// Loads Qt's image format plugins on a thread of its own once the
// application object is made: the first picture read without a known format
// (the toolbar's own icons) otherwise loads every plugin on the main thread
// while the window is built. Qt's plugin loader is shared and locked, so the
// main thread uses what this thread loaded, or waits for it. Started by main.
#pragma once

// Starts the load. Once; later calls do nothing. Needs the Qt application.
void KPLoadImagePluginsAside();
// Waits for the load; returns at once when none was started.
void KPAwaitImagePlugins();
