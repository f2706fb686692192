#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KTUtil.h"

namespace {

struct HexCase {
    std::vector<uint8_t> bytes;
    const char* text;
};

TEST(KTUtilTest, HexWritesLowercaseDigitsHighNibbleFirstThenZero) {
    const HexCase cases[] = {
        {{}, ""},
        {{0x00, 0xAB, 0xFF}, "00abff"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
        {{0x10}, "10"},
    };
    for (const HexCase& c : cases) {
        const size_t n = c.bytes.size();
        std::string out(2 * n + 4, '#');  // sentinels after the 2n + 1 bytes
        kt_hex(c.bytes.data(), n, out.data());
        EXPECT_EQ(std::string(out.c_str()), c.text);
        EXPECT_EQ(out[2 * n], '\0');
        EXPECT_EQ(out.substr(2 * n + 1), "###") << "wrote past 2n + 1 bytes for " << c.text;
    }
}

bool allZero(const std::vector<uint8_t>& v) {
    for (const uint8_t b : v)
        if (b) return false;
    return true;
}

TEST(KTUtilTest, RandomFillsTheWholeBuffer) {
    // A megabyte takes several reads on some kernels; its tail must be filled too.
    std::vector<uint8_t> big(1 << 20, 0);
    ASSERT_EQ(kt_random(big.data(), big.size()), 0);
    EXPECT_FALSE(allZero(std::vector<uint8_t>(big.end() - 32, big.end())));

    std::vector<uint8_t> a(16, 0), b(16, 0);
    ASSERT_EQ(kt_random(a.data(), a.size()), 0);
    ASSERT_EQ(kt_random(b.data(), b.size()), 0);
    EXPECT_NE(a, b);
}

TEST(KTUtilTest, RandomOfLengthZeroSucceedsAndTouchesNothing) {
    uint8_t byte = 0x5A;
    EXPECT_EQ(kt_random(&byte, 0), 0);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(kt_random(nullptr, 0), 0);
}

// Runs in a child process: with no descriptors left, /dev/urandom cannot be opened.
[[noreturn]] void randomWithoutDescriptors() {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    uint8_t buf[8];
    std::_Exit(kt_random(buf, sizeof buf) == -1 ? 0 : 1);
}

TEST(KTUtilTest, RandomFailsWhenTheDeviceCannotBeOpened) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(randomWithoutDescriptors(), testing::ExitedWithCode(0), "");
}

// Pages of this process in memory (the second field of /proc/self/statm).
long residentPages() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident : -1;
}

TEST(KTUtilTest, TrimHeapHandsFreedPagesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps the heap, not the C library's";
#endif
    // 32 MB in small blocks, every byte touched, then all freed but a last
    // block that keeps the free space from lying at the top of the heap,
    // where free() alone would give it back.
    constexpr size_t block = 4096, count = 8192;
    std::vector<char*> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(block)));
        std::memset(blocks.back(), int(i), block);
    }
    char* pin = static_cast<char*>(std::malloc(block));
    std::memset(pin, 1, block);
    for (char* b : blocks) std::free(b);
    const long page = sysconf(_SC_PAGESIZE);
    const long before = residentPages();
    ASSERT_GT(before, 0);

    EXPECT_TRUE(kt_trim_heap());
    const long freedMB = (before - residentPages()) * page >> 20;
    EXPECT_GE(freedMB, 24) << "of the 32 MB freed";
    EXPECT_EQ(pin[block - 1], 1);
    std::free(pin);
}

TEST(KTUtilTest, SentenceUpperCasesTheFirstCharacterAndEndsWithPunctuation) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"no connection", "No connection."},
        {"Done!", "Done!"},
        {"ok?", "Ok?"},
        {"\u00e9te", "\u00c9te."},    // éte → Éte.
        {"\u00dfe", "SSe."},          // ß upper-cases to two letters
        {"e\u0301te", "E\u0301te."},  // decomposed é keeps its mark
        {"\ufb01x", "FIx."},          // the ligature fi
        {"\U0001F642 fine", "\U0001F642 fine."},
        {"already.", "Already."},
        {"404 answered", "404 answered."},
        {"a", "A."},
        {"the address answered 404, which is not an ark daemon",
         "The address answered 404, which is not an ark daemon."},
        {"ends in a colon:", "Ends in a colon:."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(KTSentence(in), out) << in;
}

}  // namespace
