#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/random.h"

namespace
{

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

// Known answers of the generator, taken once from this implementation after
// checking it against its description: the table is filled bit by bit from
// a Galois shift register (feedback 0x80000057) started at the seed, word 21
// starts at 1, the taps start at 126 and 96, and each draw stores the sum of
// the words at the two taps into the slot after the first tap. Selected
// table words after seeding, then draws 1 to 6, 127 and 128 (the last draw
// of the first pass over the table and the first of the second) and 200.
TEST(Random, KnownAnswers)
{
    struct Vector {
        uint32_t seed;
        uint32_t word1, word2, word21, word96, word125, word126;
        uint32_t draws[9];
    };
    const Vector vectors[] = {
        {1u,
         0xbb3f5a26u,
         0xeb95343cu,
         0xc8e81ed1u,
         0x81c9b362u,
         0x68e3738cu,
         0x189b6374u,
         {0x9a6516d6u, 0xe0b634f4u, 0x3d821946u, 0xb4dbf8feu, 0x924e5fc0u, 0x1fddef8au, 0x887cb0ecu,
          0xd9e0ea2au, 0x87aa7060u}},
        {0xDEADBEEFu,
         0xb560cd82u,
         0xa2871f96u,
         0xab41afc5u,
         0x5404f88au,
         0x6e636df0u,
         0xb0badf96u,
         {0x04bfd820u, 0x1a76a4f6u, 0x4616c1fau, 0x2acd40d8u, 0x873443f6u, 0x7bbb4bacu, 0xdb0ac332u,
          0x80b0c376u, 0xf947ed9eu}},
    };
    const int kDrawIndex[] = {1, 2, 3, 4, 5, 6, 127, 128, 200};
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.seed);
        duva_rng_buff_t state;
        ASSERT_EQ(1, duva_srand(&state, v.seed));
        EXPECT_EQ(0u, state.buff[0]) << "word 0 is never filled";
        EXPECT_EQ(v.word1, state.buff[1]);
        EXPECT_EQ(v.word2, state.buff[2]);
        EXPECT_EQ(v.word21, state.buff[21]);
        EXPECT_EQ(1u, state.buff[21] & 1u) << "bit 0 of word 21 is set";
        EXPECT_EQ(v.word96, state.buff[96]);
        EXPECT_EQ(v.word125, state.buff[125]);
        EXPECT_EQ(v.word126, state.buff[126]);
        for (int w = 0; w < 127; ++w) {
            ASSERT_EQ(w == 21 ? 1u : 0u, state.buff[w] & 1u) << "bit 0 of word " << w;
        }
        EXPECT_EQ(126, state.tap1);
        EXPECT_EQ(96, state.tap2);
        EXPECT_EQ(v.word126 + v.word96, v.draws[0]) << "the vector itself";
        std::vector<uint32_t> drawn = draw(&state, 200);
        EXPECT_EQ(drawn[126], state.buff[126]);
        EXPECT_EQ(drawn[127], state.buff[0]);
        for (size_t i = 0; i < std::size(kDrawIndex); ++i) {
            EXPECT_EQ(v.draws[i], drawn[kDrawIndex[i] - 1]) << "draw " << kDrawIndex[i];
        }
        // 200 draws moved both taps on by 200 places of the 127.
        EXPECT_EQ((126 + 200) % 127, state.tap1);
        EXPECT_EQ((96 + 200) % 127, state.tap2);
    }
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
