#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/random.h"

namespace {

std::vector<uint32_t> draw(duva_rng_buff_t *state, int n)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(duva_rand(state));
    }
    return out;
}

TEST(Random, SameSeedSameSequence)
{
    duva_rng_buff_t a;
    duva_rng_buff_t b;
    EXPECT_EQ(1, duva_srand(&a, 42));
    EXPECT_EQ(1, duva_srand(&b, 42));
    std::vector<uint32_t> first = draw(&a, 1000);
    EXPECT_EQ(first, draw(&b, 1000));
    duva_srand(&b, 43);
    EXPECT_NE(first, draw(&b, 1000));
    // Reseeding starts the sequence over.
    duva_srand(&a, 42);
    EXPECT_EQ(first, draw(&a, 1000));
}

// The seeding written out independently: a Galois shift register with
// feedback 0x80000057 fills bits 1 to 31 of words 1 to 126; word 21 starts
// at 1.
TEST(Random, SeedingAndFirstValueFollowTheGenerator)
{
    const uint32_t seed = 0xDEADBEEF;
    uint32_t table[127] = {0};
    table[21] = 1;
    uint32_t reg = seed;
    for (int w = 1; w < 127; ++w) {
        for (int bit = 1; bit < 32; ++bit) {
            uint32_t out = reg & 1;
            reg = out ? (reg >> 1) ^ 0x80000057u : reg >> 1;
            table[w] ^= out << bit;
        }
    }
    duva_rng_buff_t state;
    duva_srand(&state, seed);
    for (int w = 0; w < 127; ++w) {
        ASSERT_EQ(table[w], state.buff[w]) << "word " << w;
    }
    EXPECT_EQ(126, state.tap1);
    EXPECT_EQ(96, state.tap2);
    uint32_t expected = table[126] + table[96];
    EXPECT_EQ(expected, duva_rand(&state));
    EXPECT_EQ(expected, state.buff[0]);
    EXPECT_EQ(0, state.tap1);
    EXPECT_EQ(97, state.tap2);
    // The table is never all even.
    EXPECT_EQ(1u, state.buff[21] & 1u);
}

TEST(Random, ProcessWideStreamFollowsTheLastSeed)
{
    duva_rng_buff_t state;
    duva_srand(&state, 7);
    std::vector<uint32_t> expected = draw(&state, 500);
    duva_srand(&state, 7); // reseeds the process-wide state too
    for (uint32_t e : expected) {
        int r = duva_random();
        EXPECT_GE(r, 0);
        EXPECT_EQ(static_cast<int>(e & 0x7FFFFFFFu), r);
    }
}

} // namespace
