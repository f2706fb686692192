// Small helpers shared by the store and the preferences: bytes as hexadecimal
// text, bytes from the system's random source, messages turned into sentences,
// and the heap's free pages handed back.
// Plain functions with no shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes 2n lowercase hexadecimal digits, high nibble first, then a zero byte;
// `out` must hold at least 2n + 1 bytes.
void kt_hex(const uint8_t* bytes, size_t n, char* out);

// Fills buf with n bytes from /dev/urandom: 0 when all n arrived, -1 otherwise
// (the buffer may then be partly filled).
int kt_random(void* buf, size_t n);

// Hands the pages the heap holds free back to the system: after a burst of
// work has been freed, glibc keeps them mapped (only free space at the top of
// the main heap goes back by itself). True when anything went back; false
// where the C library has no such call. Any thread; it locks each arena in turn.
bool kt_trim_heap();

// The message as a sentence: its first character fully upper-cased ("ß" gives
// "SS"), then a full stop unless it already ends in '.', '?' or '!'.
// The empty string stays empty. Needs Unicode casing, so it lives in kt_base_qt.
std::string KTSentence(std::string_view message);
