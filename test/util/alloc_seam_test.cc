/*
 * Exercises the allocation wrappers in two modes: a watch that records requests and can refuse
 * large ones, and a countdown that fails one chosen request. Each test arms a mode, allocates,
 * ends the mode and then compares the returned record with what was asked for.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "util/alloc_seam.h"

namespace
{

TEST(AllocSeam, WatchRecordsRequestsAndRefusesThoseAboveTheCap)
{
    duva_alloc_seam_watch_start(100);
    void *small = duva_malloc(100);
    // 11 * 10 is 110 bytes, over the cap of 100, while the request for exactly 100 above is
    // granted: the cap itself is still allowed.
    void *big = duva_calloc(11, 10);
    void *overflow = duva_calloc(SIZE_MAX / 2, 3);
    char *text = duva_strdup("abc");
    char *cut = duva_strndup("abcdef", 2);
    duva_alloc_seam_watch_t w = duva_alloc_seam_watch_end();
    EXPECT_NE(nullptr, small);
    EXPECT_EQ(nullptr, big);
    EXPECT_EQ(nullptr, overflow);
    EXPECT_STREQ("abc", text);
    EXPECT_STREQ("ab", cut);
    EXPECT_EQ(5u, w.calls);
    EXPECT_EQ(SIZE_MAX, w.largest) << "a size that overflows counts as the largest";
    EXPECT_EQ(2u, w.refused);
    free(small);
    free(text);
    free(cut);

    // Without a watch nothing is recorded or refused; a new watch starts
    // from nothing and without a cap refuses nothing.
    void *p = duva_malloc(1000);
    EXPECT_NE(nullptr, p);
    duva_alloc_seam_watch_start(0);
    // The block dates from before the watch, so this is the only request counted; once it
    // succeeds, p is gone and only q may be freed.
    void *q = duva_realloc(p, 5000);
    w = duva_alloc_seam_watch_end();
    ASSERT_NE(nullptr, q);
    free(q);
    EXPECT_EQ(1u, w.calls);
    EXPECT_EQ(5000u, w.largest);
    EXPECT_EQ(0u, w.refused);
}

TEST(AllocSeam, CountedFailureAndWatchWorkTogether)
{
    duva_alloc_seam_watch_start(0);
    duva_alloc_seam_fail_nth(2);
    void *a = duva_malloc(8);
    void *b = duva_malloc(16);
    void *c = duva_malloc(32);
    duva_alloc_seam_fail_nth(0);
    duva_alloc_seam_watch_t w = duva_alloc_seam_watch_end();
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(3u, w.calls) << "the failed request is recorded too";
    EXPECT_EQ(32u, w.largest);
    EXPECT_EQ(0u, w.refused);
    free(a);
    free(c);
}

} // namespace
