// Text utilities: string arrays, environment arrays and paths.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "velk/core/frame.h"
#include "velk/core/text.h"

namespace
{

// A null array reads as an empty one, so the tests need not care which of the two a function
// returns for no entries.
std::vector<std::string> to_vec(char **argv)
{
    std::vector<std::string> out;
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        out.emplace_back(argv[i]);
    }
    return out;
}

TEST(VelkText, SplitDropsEmptyFieldsAndJoinRestoresTheRest)
{
    struct Case {
        const char *in;
        std::vector<std::string> parts;
        const char *joined;
    };
    // ",a,,b," has five fields, three of them empty; split keeps "a" and "b", so join gives "a,b"
    // and not the input.
    const std::vector<Case> cases = {{"a,b,c", {"a", "b", "c"}, "a,b,c"},
                                     {",a,,b,", {"a", "b"}, "a,b"},
                                     {"", {}, ""},
                                     {"single", {"single"}, "single"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char **argv = velk_argv_split(c.in, ',');
        EXPECT_EQ(c.parts, to_vec(argv));
        char *joined = velk_argv_join(argv, ',');
        // Joining no entries still gives an allocated empty string, not null, so the caller can
        // free it in every case.
        EXPECT_STREQ(c.joined, joined);
        free(joined);
        velk_argv_free(argv);
    }
}

TEST(VelkText, ArraysGrowShrinkAndCopy)
{
    char **argv = nullptr;
    int argc = 0;
    // The calls with nosize in their name get no argc, so the count is not kept up to date by
    // them.
    velk_argv_append(&argc, &argv, "b");
    velk_argv_prepend_nosize(&argv, "a");
    // "b" is already present, so this adds nothing, while "c" is new and goes to the end.
    velk_argv_append_unique_nosize(&argv, "b");
    velk_argv_append_unique_nosize(&argv, "c");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), to_vec(argv));
    char **copy = velk_argv_copy(argv);
    // Five entries are asked for from index 1 but just two are there; the request is cut to what
    // exists, leaving "a" and a count of 1.
    velk_argv_delete(&argc, &argv, 1, 5);
    EXPECT_EQ((std::vector<std::string>{"a"}), to_vec(argv));
    EXPECT_EQ(1, argc);
    // The copy was taken before the deletion and still has its three entries, so each array needs
    // its own free.
    EXPECT_EQ(3, velk_argv_count(copy));
    velk_argv_free(argv);
    velk_argv_free(copy);
}

TEST(VelkText, SetenvReplacesOnlyWhenAskedAndPathsJoin)
{
    char **env = nullptr;
    EXPECT_EQ(0, velk_setenv("A", "1", true, &env));
    // An existing name without permission to overwrite gives -11 rather than 0.
    EXPECT_EQ(-11, velk_setenv("A", "2", false, &env));
    // "AB" begins with "A" but is a different variable: it must be neither refused here nor
    // replaced when "A" is set again. That last set keeps the entry in its place at the front.
    EXPECT_EQ(0, velk_setenv("AB", "3", false, &env));
    EXPECT_EQ(0, velk_setenv("A", "4", true, &env));
    EXPECT_EQ((std::vector<std::string>{"A=4", "AB=3"}), to_vec(env));
    velk_argv_free(env);
    // The null pointer ends the variable argument list and must not be left out. The first
    // argument chooses a relative path; with false the result starts with a slash.
    char *p = velk_os_path(false, "tmp", "x", "y", nullptr);
    EXPECT_STREQ("/tmp/x/y", p);
    free(p);
    p = velk_os_path(true, "a", "b", nullptr);
    EXPECT_STREQ("a/b", p);
    free(p);
    char *s = nullptr;
    ASSERT_LT(0, velk_asprintf(&s, "%d-%s", 4, "x"));
    EXPECT_STREQ("4-x", s);
    free(s);
}

TEST(VelkFrame, AStreamCutAnywhereGivesTheSameFrames)
{
    velk_process_name_t n = {};
    snprintf(n.nspace, sizeof(n.nspace), "job");
    n.rank = 3;
    const std::string stream = velk_frame_hello(&n) + velk_frame_header(5, 3) + "abc" +
                               velk_frame_header(6, 0) + velk_frame_header(7, 1) + "z";
    // Both ends are included: at cut 0 the first feed gets no bytes, and at the full size the
    // second gets none.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The reader keeps a partial frame between feeds, so each cut needs a fresh one.
        velk_frame_reader r;
        std::vector<std::pair<uint32_t, std::string>> frames;
        auto fn = [&](uint32_t tag, const uint8_t *p, size_t size) {
            frames.emplace_back(tag, std::string(reinterpret_cast<const char *>(p), size));
        };
        const auto *b = reinterpret_cast<const uint8_t *>(stream.data());
        // Ending in the middle of a header or payload is not an error; feed returns true and waits
        // for the rest.
        ASSERT_TRUE(r.feed(b, cut, fn));
        ASSERT_TRUE(r.feed(b + cut, stream.size() - cut, fn));
        // The hello reaches the callback like the other frames, so there are four, including the
        // one with tag 6 and no payload.
        ASSERT_EQ(4u, frames.size());
        velk_process_name_t got;
        ASSERT_TRUE(
            velk_frame_parse_hello(reinterpret_cast<const uint8_t *>(frames[0].second.data()),
                                   frames[0].second.size(), &got));
        EXPECT_STREQ("job", got.nspace);
        EXPECT_EQ(3u, got.rank);
        EXPECT_EQ("abc", frames[1].second);
        EXPECT_EQ(6u, frames[2].first);
        EXPECT_EQ("z", frames[3].second);
    }
}

TEST(VelkFrame, MalformedHellosAreRefused)
{
    // The lengths are spelled out because the literals contain zero bytes, at which a string built
    // from the pointer alone would stop. The first four bytes are the rank, so the first entry
    // ends just where the namespace should begin.
    const std::vector<std::string> bad = {
        std::string("\0\0\0\1", 4),                         // no namespace
        std::string("\0\0\0\1a\0b", 7),                     // NUL inside
        std::string("\0\0\0\1", 4) + std::string(256, 'n'), // namespace too long
    };
    for (const auto &b : bad) {
        velk_process_name_t n;
        EXPECT_FALSE(
            velk_frame_parse_hello(reinterpret_cast<const uint8_t *>(b.data()), b.size(), &n));
    }
}

} // namespace
