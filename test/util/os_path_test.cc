#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

#include "util/basename.h"
#include "util/os_path.h"

namespace
{

std::string take(char *text)
{
    std::string s = nullptr == text ? "<null>" : text;
    free(text);
    return s;
}

// va_start after a parameter that default promotion widens (bool, char,
// short, float) is undefined: the anchor must keep its type when promoted.
template <class R, class First> constexpr bool anchor_survives_promotion(R (*)(First, ...))
{
    return std::is_same_v<First, decltype(+std::declval<First>())>;
}

TEST(OsPath, VariadicAnchorIsNotPromoted)
{
    EXPECT_TRUE(anchor_survives_promotion(&duva_os_path));
}

TEST(OsPath, Joins)
{
    EXPECT_EQ("/tmp/a", take(duva_os_path(false, "tmp", "a", nullptr)));
    EXPECT_EQ("./a", take(duva_os_path(true, "a", nullptr)));
    EXPECT_EQ("/tmp/a", take(duva_os_path(false, "/tmp", "a", nullptr)));
    EXPECT_EQ("./", take(duva_os_path(true, nullptr)));
    EXPECT_EQ("/", take(duva_os_path(false, nullptr)));
    EXPECT_EQ("/x//y", take(duva_os_path(false, "x/", "/y", nullptr)));
}

TEST(OsPath, LengthLimit)
{
    // The budget of 4097 bytes counts, besides each component and the
    // terminator, one byte per component and one per added separator.
    std::string fits(4094, 'a');
    EXPECT_EQ("/" + fits, take(duva_os_path(false, fits.c_str(), nullptr)));
    std::string too_long(4095, 'a');
    EXPECT_EQ("<null>", take(duva_os_path(false, too_long.c_str(), nullptr)));
}

TEST(Basename, Table)
{
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"/a/b/", "b"}, {"///", "/"}, {"a", "a"}, {"a//", "a"},
        {"/a", "a"},    {"/", "/"},   {"", ""},   {"/a/b/c.txt", "c.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.expected, take(duva_basename(c.path)));
    }
    EXPECT_EQ(nullptr, duva_basename(nullptr));
}

TEST(Dirname, AsThePlatformAnswers)
{
    EXPECT_EQ("/a", take(duva_dirname("/a/b")));
    EXPECT_EQ(".", take(duva_dirname("a")));
    EXPECT_EQ("/", take(duva_dirname("/")));
    EXPECT_EQ(nullptr, duva_dirname(nullptr));
}

} // namespace
