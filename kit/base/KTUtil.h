// Small helpers shared by the store and the preferences: bytes as hexadecimal
// text, bytes from the system's random source, and messages turned into sentences.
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

// The message as a sentence: its first character fully upper-cased ("ß" gives
// "SS"), then a full stop unless it already ends in '.', '?' or '!'.
// The empty string stays empty. Needs Unicode casing, so it lives in kt_base_qt.
std::string KTSentence(std::string_view message);
