// The system log: one line per call to standard error, which the desktop
// journal keeps. Any thread. Tests may divert lines to a sink of their own.
#pragma once

#include <functional>
#include <string_view>

// Writes one line (a line feed is added).
void KTLog(std::string_view line);
// printf-style form of KTLog.
void KTLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces where lines go; an empty function restores standard error.
void KTLogSetSink(std::function<void(std::string_view)> sink);
