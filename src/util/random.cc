/*
 * Produces repeatable pseudo-random numbers from a table of 127 words. duva_srand fills the
 * caller's table and copies it into the shared state, which duva_random needs before its first
 * draw; after that the two advance separately.
 */
#include "util/random.h"

#include <cstring>

namespace
{

constexpr int kWords = 127;
constexpr uint32_t kFeedback = 0x80000057u;

duva_rng_buff_t global_state;

} // namespace

extern "C" {

int duva_srand(duva_rng_buff_t *buff, uint32_t seed) noexcept
{
    memset(buff->buff, 0, sizeof(buff->buff));
    // Word 21 starts odd so that the table is never all even.
    buff->buff[21] = 1;
    buff->tap1 = 126;
    buff->tap2 = 96;

    uint32_t reg = seed;
    for (int word = 1; word < kWords; ++word) {
        for (int bit = 1; bit < 32; ++bit) {
            uint32_t out = reg & 1u;
            reg >>= 1;
            if (out) {
                reg ^= kFeedback;
            }
            buff->buff[word] ^= out << bit;
        }
    }
    global_state = *buff;
    return 1;
}

uint32_t duva_rand(duva_rng_buff_t *buff) noexcept
{
    // The first draw after seeding stores word 126 + word 96 in slot 0, wrapping at 32 bits; the
    // second stores word 0 + word 97 in slot 1.
    int slot = (buff->tap1 + 1) % kWords;
    buff->buff[slot] = buff->buff[buff->tap1] + buff->buff[buff->tap2];
    buff->tap1 = (buff->tap1 + 1) % kWords;
    buff->tap2 = (buff->tap2 + 1) % kWords;
    return buff->buff[slot];
}

int duva_random(void) noexcept
{
    return static_cast<int>(duva_rand(&global_state) & 0x7FFFFFFFu);
}

} // extern "C"
