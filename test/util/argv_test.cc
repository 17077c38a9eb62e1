/*
 * Checks the functions on NULL-terminated string arrays, mostly through tables of inputs and
 * expected contents. Arrays are built by appending, changed through their address, turned into
 * vectors for comparison and freed again. The last test arms the allocation seam so that a chosen
 * request fails, and checks that a failed operation leaves its input untouched. The seam's state
 * outlives a single call, so it has to be disarmed before the next array is built.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/alloc_seam.h"
#include "util/argv.h"

namespace
{

using Texts = std::vector<std::string>;

// Reads up to the end marker. A null array and one holding only its marker both give an empty
// result, so a test that must tell them apart has to check the pointer itself.
Texts to_texts(char **argv)
{
    Texts out;
    for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
        out.emplace_back(*p);
    }
    return out;
}

// Gives a null pointer for an empty list, since nothing is ever appended; tests that need an array
// with only an end marker allocate it themselves.
char **make(const Texts &texts)
{
    char **argv = nullptr;
    for (const auto &t : texts) {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(DUVA_SUCCESS, duva_argv_append_nosize(&argv, t.c_str()));
    }
    return argv;
}

// Owns a malloc'd array for the duration of a test.
struct Argv {
    char **a = nullptr;
    explicit Argv(const Texts &texts) : a(make(texts)) {}
    // Frees whatever the pointer holds at the end of the scope, so operations may replace the
    // array through its address.
    ~Argv() { duva_argv_free(a); }
};

// Turns the countdown off on every way out of the scope, so an armed failure cannot reach a later
// test.
struct Disarm {
    ~Disarm() { duva_alloc_seam_fail_nth(0); }
};

TEST(ArgvTest, SplitTable)
{
    struct Case {
        const char *text;
        char delim;
        bool keep_empty;
        std::optional<Texts> want; // nullopt: no array at all
    };
    // With empty fields kept, a delimiter at the very end closes the last field instead of opening
    // another: "a,b," gives two fields, "a,," gives "a" and one empty field, and ",,," gives three
    // empty fields, not four.
    const Case cases[] = {
        {nullptr, ',', false, std::nullopt},
        {"", ',', false, std::nullopt},
        {"", ',', true, std::nullopt},
        {"abc", ',', false, Texts{"abc"}},
        {"a,b,", ',', false, Texts{"a", "b"}},
        {"a,b,", ',', true, Texts{"a", "b"}},
        {"a,,b,", ',', false, Texts{"a", "b"}},
        {"a,,b,", ',', true, Texts{"a", "", "b"}},
        {",a", ',', true, Texts{"", "a"}},
        {",a", ',', false, Texts{"a"}},
        {",,,", ',', false, Texts{}},
        {",,,", ',', true, Texts{"", "", ""}},
        {"a,,", ',', true, Texts{"a", ""}},
        {"/usr/bin:/bin", ':', false, Texts{"/usr/bin", "/bin"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(nullptr == c.text ? "<null>" : c.text) +
                     (c.keep_empty ? " keep" : " drop"));
        char **argv = c.keep_empty ? duva_argv_split_with_empty(c.text, c.delim)
                                   : duva_argv_split(c.text, c.delim);
        // An empty want and no want lead to the same check: ",,," with empty fields dropped has
        // nothing to hold and must give a null pointer.
        if (!c.want || c.want->empty()) {
            // Without a single field there is no array either.
            EXPECT_EQ(nullptr, argv);
        } else {
            ASSERT_NE(nullptr, argv);
            EXPECT_EQ(*c.want, to_texts(argv));
        }
        duva_argv_free(argv);
    }

    // Fields far longer than any fixed buffer come through whole.
    const std::string longfield(300, 'x');
    char **argv = duva_argv_split((longfield + ",y").c_str(), ',');
    EXPECT_EQ((Texts{longfield, "y"}), to_texts(argv));
    duva_argv_free(argv);

    // A list of many fields (a node's ranks), every one in order, with and
    // without the empty fields between them.
    std::string list;
    Texts all, kept;
    for (int i = 0; i < 300; ++i) {
        // Every seventh field is empty, beginning with the first, so the list starts with a
        // delimiter. The last field, 299, is not empty, which keeps the rule for a trailing
        // delimiter out of this check; 257 of the 300 fields remain when the 43 empty ones are
        // dropped.
        const std::string field = (0 == i % 7) ? std::string() : std::to_string(i);
        list += (0 == i ? "" : ",") + field;
        all.push_back(field);
        if (!field.empty()) {
            kept.push_back(field);
        }
    }
    argv = duva_argv_split_with_empty(list.c_str(), ',');
    EXPECT_EQ(all, to_texts(argv));
    duva_argv_free(argv);
    argv = duva_argv_split(list.c_str(), ',');
    EXPECT_EQ(kept, to_texts(argv));
    duva_argv_free(argv);
}

TEST(ArgvTest, JoinAndJoinRangeTable)
{
    struct Case {
        Texts in;
        bool null_array;
        // The range includes start and excludes end: 1 to 3 of a, b, c, d gives "b:c". An end past
        // the array is cut to its length, and a start at or beyond the end gives an empty text.
        size_t start, end; // end SIZE_MAX: plain join
        const char *want;
    };
    const Case cases[] = {
        {{}, true, 0, SIZE_MAX, ""},
        {{}, false, 0, SIZE_MAX, ""},
        {{"a"}, false, 0, SIZE_MAX, "a"},
        {{"a", "bc", ""}, false, 0, SIZE_MAX, "a:bc:"},
        {{"a", "b", "c", "d"}, false, 1, 3, "b:c"},
        {{"a", "b", "c", "d"}, false, 2, 99, "c:d"},
        {{"a", "b", "c"}, false, 3, 5, ""},
        {{"a", "b", "c"}, false, 2, 2, ""},
        {{"a", "b", "c"}, false, 2, 1, ""},
        {{}, true, 0, 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.want) + " from " + std::to_string(c.start));
        Argv a(c.in);
        char **arr = c.null_array ? nullptr : a.a;
        // The Argv built from an empty list holds a null pointer, so this row gets its own array,
        // which is freed separately below.
        if (!c.null_array && c.in.empty()) {
            // An array holding only its end marker.
            arr = static_cast<char **>(calloc(1, sizeof(char *)));
        }
        char *joined = (SIZE_MAX == c.end) ? duva_argv_join(arr, ':')
                                           : duva_argv_join_range(arr, c.start, c.end, ':');
        // Even an empty result is an allocated string that the caller frees, never a null pointer.
        ASSERT_NE(nullptr, joined);
        EXPECT_STREQ(c.want, joined);
        free(joined);
        if (!c.null_array && c.in.empty()) {
            free(arr);
        }
    }
}

TEST(ArgvTest, CountLenAndCopy)
{
    EXPECT_EQ(0, duva_argv_count(nullptr));
    EXPECT_EQ(0u, duva_argv_len(nullptr));
    EXPECT_EQ(nullptr, duva_argv_copy(nullptr));

    Argv a({"ab", "", "cde"});
    EXPECT_EQ(3, duva_argv_count(a.a));
    // Four pointers, counting the end marker, plus each text with its terminating zero: 3 for
    // "ab", 1 for the empty text and 4 for "cde".
    EXPECT_EQ(4 * sizeof(char *) + 3 + 1 + 4, duva_argv_len(a.a));

    char **copy = duva_argv_copy(a.a);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(to_texts(a.a), to_texts(copy));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(a.a[i], copy[i]) << "the copy must be deep";
    }
    duva_argv_free(copy);
    duva_argv_free(nullptr);
}

TEST(ArgvTest, AppendPrependAndUnique)
{
    char **argv = nullptr;
    // A senseless starting count shows that append stores the real number of entries instead of
    // adding one to what it finds.
    int argc = -5;
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append(&argc, &argv, "one"));
    EXPECT_EQ(1, argc);
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append(&argc, &argv, "two"));
    EXPECT_EQ(2, argc);
    // This call takes no count, so argc stays at 2 while the array now has three entries.
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_prepend_nosize(&argv, "zero"));
    EXPECT_EQ((Texts{"zero", "one", "two"}), to_texts(argv));

    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append_unique_nosize(&argv, "one"));
    // The comparison respects case: "one" is already there and is not added again, but "ONE" is a
    // new entry.
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append_unique_nosize(&argv, "ONE"));
    EXPECT_EQ((Texts{"zero", "one", "two", "ONE"}), to_texts(argv));
    duva_argv_free(argv);

    // The same text twice into an empty array: one entry, index 0 both times.
    argv = nullptr;
    int idx = -1;
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append_unique_idx(&idx, &argv, "x"));
    EXPECT_EQ(0, idx);
    // Reset so that the 0 below must have been written by the second call, which finds the entry
    // instead of adding it.
    idx = -1;
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append_unique_idx(&idx, &argv, "x"));
    EXPECT_EQ(0, idx);
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append_unique_idx(&idx, &argv, "y"));
    EXPECT_EQ(1, idx);
    EXPECT_EQ((Texts{"x", "y"}), to_texts(argv));

    // A missing text is refused rather than ending the array early.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_argv_append_nosize(&argv, nullptr));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_argv_append_nosize(nullptr, "z"));
    EXPECT_EQ((Texts{"x", "y"}), to_texts(argv));
    duva_argv_free(argv);
}

TEST(ArgvTest, DeleteTable)
{
    struct Case {
        int start, num;
        duva_status_t rc;
        Texts want;
        // How far argc must fall, which is the number of entries really removed and not the number
        // asked for: deleting 5 from index 1 of three entries removes 2.
        int count_drop;
    };
    const Texts abc = {"a", "b", "c"};
    const Case cases[] = {
        {1, 5, DUVA_SUCCESS, {"a"}, 2}, // runs past the end: only 2 removed
        {4, 1, DUVA_SUCCESS, abc, 0},   // starts past the end
        {3, 1, DUVA_SUCCESS, abc, 0},   // starts at the end
        {0, 0, DUVA_SUCCESS, abc, 0},   // nothing to delete
        {0, 1, DUVA_SUCCESS, {"b", "c"}, 1}, {1, 1, DUVA_SUCCESS, {"a", "c"}, 1},
        {0, 3, DUVA_SUCCESS, {}, 3},         {-1, 1, DUVA_ERR_BAD_PARAM, abc, 0},
        {1, -1, DUVA_ERR_BAD_PARAM, abc, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.num));
        Argv a(abc);
        int argc = 3;
        // The count goes in as 3 and comes back adjusted; for a refused or empty request both it
        // and the array must stay as they were.
        EXPECT_EQ(c.rc, duva_argv_delete(&argc, &a.a, c.start, c.num));
        EXPECT_EQ(c.want, to_texts(a.a));
        EXPECT_EQ(3 - c.count_drop, argc);
    }
    // Deleting from a missing array succeeds as nothing to do, unlike inserting into one, which is
    // an error.
    char **none = nullptr;
    int argc = 0;
    EXPECT_EQ(DUVA_SUCCESS, duva_argv_delete(&argc, &none, 0, 1));
    EXPECT_EQ(DUVA_SUCCESS, duva_argv_delete(&argc, nullptr, 0, 1));
}

TEST(ArgvTest, InsertAndInsertElementTable)
{
    struct Case {
        int start;
        Texts source;
        bool one_element; // duva_argv_insert_element with source[0]
        duva_status_t rc;
        Texts want;
    };
    const Texts base = {"a", "b"};
    // A start beyond the end appends: index 9 in a two-entry array puts the new entries after "b".
    // Only a negative start is refused, and then the array keeps its contents.
    const Case cases[] = {
        {1, {"x", "y"}, false, DUVA_SUCCESS, {"a", "x", "y", "b"}},
        {9, {"x", "y"}, false, DUVA_SUCCESS, {"a", "b", "x", "y"}},
        {0, {"x", "y"}, false, DUVA_SUCCESS, {"x", "y", "a", "b"}},
        {2, {"x"}, false, DUVA_SUCCESS, {"a", "b", "x"}},
        {1, {}, false, DUVA_SUCCESS, base},
        {-1, {"x"}, false, DUVA_ERR_BAD_PARAM, base},
        {1, {"x"}, true, DUVA_SUCCESS, {"a", "x", "b"}},
        {0, {"x"}, true, DUVA_SUCCESS, {"x", "a", "b"}},
        {7, {"x"}, true, DUVA_SUCCESS, {"a", "b", "x"}},
        {-2, {"x"}, true, DUVA_ERR_BAD_PARAM, base},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + (c.one_element ? " element" : " array"));
        Argv a(base);
        Argv src(c.source);
        // Replaces the null pointer with an array holding only its end marker, so this row covers
        // a source that is present but empty; the missing source is checked after the loop. The
        // Argv frees it.
        if (c.source.empty()) {
            src.a = static_cast<char **>(calloc(1, sizeof(char *)));
        }
        const duva_status_t rc = c.one_element ? duva_argv_insert_element(&a.a, c.start, src.a[0])
                                               : duva_argv_insert(&a.a, c.start, src.a);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.want, to_texts(a.a));
    }

    // Missing pieces: a missing source is nothing to do, a missing array is
    // an error.
    Argv a(base);
    EXPECT_EQ(DUVA_SUCCESS, duva_argv_insert(&a.a, 0, nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_argv_insert_element(&a.a, 0, nullptr));
    char **none = nullptr;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_argv_insert(&none, 0, a.a));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_argv_insert_element(&none, 0, "x"));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_argv_insert(nullptr, 0, a.a));

    // An array inserted into itself gets copies of its old entries.
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_insert(&a.a, 1, a.a));
    EXPECT_EQ((Texts{"a", "a", "b", "b"}), to_texts(a.a));
}

// Fails each allocation of an operation in turn: every failed attempt must
// report -29 (or NULL) and leave the caller's array exactly as it was. Leaks
// and stale pointers show up under the address sanitizer.
TEST(ArgvTest, FailedAllocationLeavesArrayValidAndUnchanged)
{
    Disarm disarm;
    using Op = std::function<duva_status_t(char ***)>;
    struct Case {
        const char *name;
        Op op;
        Texts want; // after the successful attempt
    };
    const Texts base = {"a", "b", "c"};
    const Case cases[] = {
        {"append", [](char ***a) { return duva_argv_append_nosize(a, "x"); }, {"a", "b", "c", "x"}},
        {"prepend",
         [](char ***a) { return duva_argv_prepend_nosize(a, "x"); },
         {"x", "a", "b", "c"}},
        {"unique",
         [](char ***a) { return duva_argv_append_unique_nosize(a, "x"); },
         {"a", "b", "c", "x"}},
        {"insert",
         [](char ***a) {
             // The closing null pointer is required, because the insert call is given no length
             // and finds the end of the source by it.
             const char *src[] = {"x", "y", "z", nullptr};
             return duva_argv_insert(a, 1, const_cast<char **>(src));
         },
         {"a", "x", "y", "z", "b", "c"}},
        {"insert past end",
         [](char ***a) {
             const char *src[] = {"x", "y", nullptr};
             return duva_argv_insert(a, 8, const_cast<char **>(src));
         },
         {"a", "b", "c", "x", "y"}},
        {"insert element",
         [](char ***a) { return duva_argv_insert_element(a, 2, "x"); },
         {"a", "b", "x", "c"}},
        {"delete",
         [](char ***a) {
             int argc = 3;
             return duva_argv_delete(&argc, a, 0, 2);
         },
         {"c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        // Moves the failing request one further each round until the operation succeeds, which
        // means it made fewer requests than nth. An operation with two requests fails in rounds 1
        // and 2 and succeeds in round 3. The bound of 20 stops the loop if success never comes,
        // and the check on done reports that.
        for (long nth = 1; !done && nth < 20; ++nth) {
            // Built before the countdown is armed, so that its own allocations are not counted or
            // failed; each round needs a fresh array because a success changes it.
            Argv a(base);
            char **before = a.a;
            duva_alloc_seam_fail_nth(nth);
            const duva_status_t rc = c.op(&a.a);
            duva_alloc_seam_fail_nth(0);
            if (DUVA_SUCCESS == rc) {
                EXPECT_EQ(c.want, to_texts(a.a));
                done = true;
            } else {
                EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rc) << "allocation " << nth;
                // The pointer itself must be the same too, so a failed operation may not have
                // moved the array to a new block.
                EXPECT_EQ(before, a.a);
                EXPECT_EQ(base, to_texts(a.a));
            }
        }
        EXPECT_TRUE(done);
    }

    // The builders give NULL and leave their input alone.
    Argv a(base);
    // For all four rounds to give NULL, copying three entries and splitting three fields must each
    // make at least four requests. The countdown is armed anew before each call, as it may have
    // been used up by the one before. The join is failed at its first request in every round.
    for (long nth = 1; nth < 5; ++nth) {
        SCOPED_TRACE(nth);
        duva_alloc_seam_fail_nth(nth);
        char **copy = duva_argv_copy(a.a);
        duva_alloc_seam_fail_nth(nth);
        char **split = duva_argv_split("p,q,r", ',');
        duva_alloc_seam_fail_nth(1);
        char *joined = duva_argv_join(a.a, ',');
        duva_alloc_seam_fail_nth(0);
        EXPECT_EQ(nullptr, copy);
        EXPECT_EQ(nullptr, split);
        EXPECT_EQ(nullptr, joined);
        EXPECT_EQ(base, to_texts(a.a));
    }
}

} // namespace
