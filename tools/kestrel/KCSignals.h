// The stop signals of the companion: SIGINT and SIGTERM are blocked in every
// thread from the start of main and taken by one waiting thread, which hands
// each to the main loop as a plain call. Made once by main, first thing.
#pragma once

#include <functional>

class KTLoop;

namespace KCSignals {

// Blocks SIGINT and SIGTERM in the calling thread and every thread made after
// it, and ignores SIGPIPE (a daemon or reader that goes away gives a failed
// write). Call before any thread is made.
void block();

// Starts the thread that waits for the blocked signals and posts onSignal to
// the loop for each one. The thread lives for the process.
void listen(KTLoop& loop, std::function<void()> onSignal);

}  // namespace KCSignals
