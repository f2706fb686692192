// The wall clock behind every stamp, sequence number and date: milliseconds
// since 1970. Replaceable so tests can set the time or make it go back.
// Any thread may read it, also while the main thread replaces it.
#pragma once

#include <cstdint>
#include <functional>

int64_t kt_now_ms();
// Replaces the clock; an empty function restores the system clock.
void kt_set_clock(std::function<int64_t()> clock);
