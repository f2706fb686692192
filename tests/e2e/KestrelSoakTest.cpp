// The randomized sync soak in its short form: 20 seeded rounds of three
// clients through faults. KESTREL_SOAK_SEED=N replays the round of seed N
// alone (a failing round prints its seed).
#include <cstdlib>

#include "E2ESoak.h"

namespace {

constexpr uint64_t kFirstSeed = 1;

}  // namespace

TEST_F(Soak, TwentyRoundsOfThreeClientsLoseNoWordAndAgree) {
    const char* replay = std::getenv("KESTREL_SOAK_SEED");
    const uint64_t first = replay ? std::strtoull(replay, nullptr, 10) : kFirstSeed;
    const Figures f = soak(first, replay ? 1 : 20, 3, std::chrono::seconds(150));
    std::printf(
        "soak: %d rounds, %d marker words, %d lost, %d doubled, %d divergent, %d daemon kills, "
        "%d client kills\n",
        f.rounds, f.markers, f.lost, f.doubled, f.divergent, f.daemonKills, f.clientKills);
    EXPECT_TRUE(f.failed.empty()) << "failing seed " << f.failed.front();
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(f.doubled, 0);
    EXPECT_EQ(f.divergent, 0);
    EXPECT_GT(f.markers, 0);
}

// Rounds that once lost a word: seed 3 (an upload after a daemon restart,
// built on a read from before it), seed 7 (an upload after a load that was
// dropped unmerged, which the daemon had counted as read), and with four
// clients seeds 1029 and 1093 (uploads while a read's answer was held or lost),
// 1126 (both versions kept with a line break inside a word), and 2100, 3207
// and 3212 (an edit made after a client's restart, before its first load, kept
// no base, so its newer stamp outdid another client's word); 3348 lost a word
// on the code before the fixes for 2100 (two times in three replays), not since;
// 5002 doubled a word in one replay in seven (two diffs placed the same typed
// word one place apart, so the merge took it from both).
TEST_F(Soak, RoundsThatOnceLostWords) {
    const std::pair<uint64_t, int> rounds[] = {{3, 3},    {7, 3},    {1029, 4}, {1093, 4},
                                               {1126, 4}, {2100, 4}, {3207, 4}, {3212, 4},
                                               {3348, 4}, {5002, 4}};
    for (const auto& [seed, clients] : rounds) {
        Figures f;
        EXPECT_TRUE(round(seed, clients, f)) << "seed " << seed;
        EXPECT_EQ(f.lost, 0) << "seed " << seed;
        EXPECT_EQ(f.doubled, 0) << "seed " << seed;
    }
}
