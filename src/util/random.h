/*
 * A seedable pseudo-random generator: additive lagged Fibonacci with lags
 * 127 and 97 over 32-bit words, seeded by a 32-bit Galois shift register.
 * The same seed always gives the same sequence. Not for secrets.
 */
#ifndef DUVA_UTIL_RANDOM_H
#define DUVA_UTIL_RANDOM_H

#include <stdint.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_rng_buff_t {
    uint32_t buff[127];
    int tap1;
    int tap2;
} duva_rng_buff_t;

/* Seeds the state (and the process-wide state of duva_random). Returns 1. */
int duva_srand(duva_rng_buff_t *buff, uint32_t seed) DUVA_NOEXCEPT;

/* The next value of the state. */
uint32_t duva_rand(duva_rng_buff_t *buff) DUVA_NOEXCEPT;

/* The next value of the process-wide state, 0 to 2147483647. Not
 * synchronised: callers on several threads use states of their own. */
int duva_random(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_RANDOM_H */
