// The long sync soak: as many seeded rounds of several clients through faults
// as fit in the time given, going on past a failing round, then the figures:
// rounds, marker words typed, lost and doubled, divergent rounds, the failing seeds.
//   bench_soak [--rounds=N] [--clients=N] [--seconds=N] [--seed=N]
#include <cstdlib>
#include <cstring>

#include "E2ESoak.h"

namespace {

int gRounds = 1000, gClients = 4, gSeconds = 1800;
uint64_t gSeed = 1000;

}  // namespace

TEST_F(Soak, LongRun) {
    const auto start = std::chrono::steady_clock::now();
    const Figures f = soak(gSeed, gRounds, gClients, std::chrono::seconds(gSeconds), true);
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("soak: seeds %llu to %llu, %d clients, %lld s\n",
                static_cast<unsigned long long>(gSeed),
                static_cast<unsigned long long>(gSeed + uint64_t(f.rounds) - 1), gClients,
                static_cast<long long>(took.count()));
    std::printf(
        "rounds %d, marker words %d, lost %d, doubled %d, divergent %d, daemon kills %d, "
        "client kills %d\n",
        f.rounds, f.markers, f.lost, f.doubled, f.divergent, f.daemonKills, f.clientKills);
    for (const uint64_t seed : f.failed)
        std::printf("failing seed %llu\n", static_cast<unsigned long long>(seed));
    EXPECT_TRUE(f.failed.empty());
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return std::strncmp(argv[i], name, n) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--rounds=")) gRounds = std::atoi(v);
        if (const char* v = value("--clients=")) gClients = std::atoi(v);
        if (const char* v = value("--seconds=")) gSeconds = std::atoi(v);
        if (const char* v = value("--seed=")) gSeed = std::strtoull(v, nullptr, 10);
    }
    return RUN_ALL_TESTS();
}
