/*
 * Checks how process names are turned into text and how two names are matched. The printing
 * functions return pointers into a per-thread ring of buffers, so the tests look at pointer
 * identity and at how long a text stays intact as well as at its contents. Further tests run
 * several threads at once and destroy the thread-specific keys between two prints. The matching
 * test runs each pair of names in both orders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "threads/tsd.h"
#include "util/name_fns.h"

namespace
{

// strncpy adds no terminator when the name has DUVA_MAX_NSLEN or more characters, so the end of
// the string then rests on the zeroing before it.
duva_proc_t make_proc(const char *nspace, duva_rank_t rank)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    strncpy(p.nspace, nspace, DUVA_MAX_NSLEN);
    p.rank = rank;
    return p;
}

TEST(NamePrinting, RanksAndNames)
{
    struct Case {
        const char *nspace;
        duva_rank_t rank;
        const char *expected;
    };
    // 4294967295 is the largest 32-bit value and prints as UNDEF, while 4294967293, two below it,
    // prints as a plain number.
    const Case cases[] = {
        {"job1", 0, "[job1,0]"},
        {"job1", DUVA_RANK_WILDCARD, "[job1,WILDCARD]"},
        {"job1", 4294967295u, "[job1,UNDEF]"},
        {"job1", 4294967293u, "[job1,4294967293]"},
        {"", 17, "[,17]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        duva_proc_t p = make_proc(c.nspace, c.rank);
        EXPECT_STREQ(c.expected, duva_util_print_name_args(&p));
        // This form only points at the namespace text, so c.nspace must outlive the call. Both
        // forms have to give the same text.
        duva_name_t ref = {const_cast<char *>(c.nspace), c.rank};
        EXPECT_STREQ(c.expected, duva_util_print_name_ref_args(&ref));
    }
    EXPECT_STREQ("[NO-NAME]", duva_util_print_name_args(nullptr));
    EXPECT_STREQ("[NO-NAME]", duva_util_print_name_ref_args(nullptr));
    // A null namespace makes the whole name missing, whereas the empty string in the table above
    // still prints as "[,17]".
    duva_name_t empty = {nullptr, 3};
    EXPECT_STREQ("[NO-NAME]", duva_util_print_name_ref_args(&empty));
    EXPECT_STREQ("12", duva_util_print_rank(12));
}

TEST(NamePrinting, LongestNamespaceIsPrintedWhole)
{
    // The longest text has 1 + 255 + 1 + 10 + 1 = 268 characters: brackets, namespace, comma and a
    // ten-digit rank. A smaller buffer would cut it.
    std::string ns(255, 'n');
    duva_proc_t p = make_proc(ns.c_str(), 4294967293u);
    EXPECT_EQ("[" + ns + ",4294967293]", duva_util_print_name_args(&p));
}

TEST(NamePrinting, SixteenBuffersRotate)
{
    duva_proc_t p = make_proc("ring", 0);
    // Keeps the returned pointers, not copies, so a buffer reused too early shows up as changed
    // text.
    std::vector<const char *> texts;
    for (int i = 0; i < 8; ++i) {
        p.rank = static_cast<duva_rank_t>(i);
        texts.push_back(duva_util_print_name_args(&p));
    }
    // Eight names use all 16 buffers, all distinct and all still intact.
    EXPECT_EQ(8u, std::set<const char *>(texts.begin(), texts.end()).size());
    EXPECT_STREQ("[ring,0]", texts[0]);
    EXPECT_STREQ("[ring,7]", texts[7]);
    // The ninth reuses the first one's buffer.
    p.rank = 8;
    const char *ninth = duva_util_print_name_args(&p);
    // The old pointer now reads as the new name, so a caller that needs a text beyond eight
    // further names must copy it.
    EXPECT_EQ(texts[0], ninth);
    EXPECT_STREQ("[ring,8]", texts[0]);
    // A missing name uses one buffer: the ring is now shifted by one.
    const char *no_name = duva_util_print_name_args(nullptr);
    EXPECT_STREQ("[NO-NAME]", no_name);
}

TEST(NamePrinting, ThreadsNeverShareBuffers)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread touches only its own element, so the
    // counters need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::string ns = "thread" + std::to_string(t);
            duva_proc_t p = make_proc(ns.c_str(), 0);
            for (int i = 0; i < 2000; ++i) {
                p.rank = static_cast<duva_rank_t>(i);
                const char *text = duva_util_print_name_args(&p);
                std::string expected = "[" + ns + "," + std::to_string(i) + "]";
                // Gives other threads a chance to run between formatting and comparing; a shared
                // buffer would then hold another thread's namespace or rank.
                std::this_thread::yield();
                if (expected != text) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto &th : threads) {
        // The joins must come before the counters are read below.
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    }
}

TEST(NamePrinting, KeyIsMadeAgainAfterShutdown)
{
    duva_thread_set_main();
    duva_proc_t p = make_proc("before", 1);
    EXPECT_STREQ("[before,1]", duva_util_print_name_args(&p));
    // Shutdown frees this thread's buffers and deletes the key.
    EXPECT_EQ(0, duva_tsd_keys_destruct());
    // The second print finds neither key nor buffers and has to create both again; reusing the old
    // key would touch freed state.
    p = make_proc("after", 2);
    EXPECT_STREQ("[after,2]", duva_util_print_name_args(&p));
    EXPECT_EQ(0, duva_tsd_keys_destruct());
}

// The one matching rule of events, departures and collectives: an empty
// namespace and the wildcard rank stand for any, on either side.
TEST(ProcMatch, EmptyNamespaceAndWildcardRankMatchAnyOnEitherSide)
{
    struct Case {
        const char *ns_a;
        duva_rank_t rank_a;
        const char *ns_b;
        duva_rank_t rank_b;
        bool match;
    };
    // "jo" against "job" guards against a comparison that accepts a common prefix. An empty
    // namespace does not excuse a rank mismatch: 3 against 4 still fails.
    const Case cases[] = {
        {"job", 3, "job", 3, true},
        {"job", 3, "job", 4, false},
        {"job", 3, "other", 3, false},
        {"job", 3, "jo", 3, false},
        {"", 3, "job", 3, true},
        {"", 3, "job", 4, false},
        {"job", DUVA_RANK_WILDCARD, "job", 4, true},
        {"job", DUVA_RANK_WILDCARD, "other", 4, false},
        {"", DUVA_RANK_WILDCARD, "any", 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ns_a) + "," + std::to_string(c.rank_a) + " ~ " + c.ns_b + "," +
                     std::to_string(c.rank_b));
        const duva_proc_t a = make_proc(c.ns_a, c.rank_a);
        const duva_proc_t b = make_proc(c.ns_b, c.rank_b);
        // Swapping the arguments must not change the answer, as a wildcard may sit on either side.
        EXPECT_EQ(c.match, duva_util_proc_match(&a, &b));
        EXPECT_EQ(c.match, duva_util_proc_match(&b, &a));
    }
    // A namespace given by reference may be absent; it counts as empty.
    EXPECT_TRUE(duva_util_nspace_match(nullptr, "job"));
    EXPECT_TRUE(duva_util_nspace_match("job", nullptr));
}

} // namespace
