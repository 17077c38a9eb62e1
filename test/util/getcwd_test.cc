/*
 * Checks string copying into bounded buffers and the look-up of the working directory. The fixture
 * builds a scratch tree and enters real/leaf through a symbolic link, so one directory has two
 * valid names. The tests then vary PWD and the buffer size to see which name, or which part of it,
 * comes back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/scratch_dir.h"
#include "util/getcwd.h"
#include "util/string_copy.h"

namespace
{

TEST(StringCopy, Table)
{
    const struct {
        const char *src;
        size_t size;
        const char *expected;
    } cases[] = {
        {"abc", 3, "ab"}, {"abc", 4, "abc"}, {"abc", 10, "abc"}, {"", 5, ""}, {"abc", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " " + std::to_string(c.size));
        char buf[16];
        // The fill makes a missing terminator show up as trailing x characters in the comparison.
        memset(buf, 'x', sizeof(buf));
        duva_string_copy(buf, c.src, c.size);
        EXPECT_STREQ(c.expected, buf);
    }
    // Size 0 leaves no room even for a terminator, so the first byte must stay as it was.
    char untouched[2] = {'q', 'q'};
    duva_string_copy(untouched, "abc", 0);
    EXPECT_EQ('q', untouched[0]);
}

class Getcwd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_.make_dir("real/leaf");
        dir_.make_dir("other");
        ASSERT_EQ(0, symlink(dir_.join("real").c_str(), dir_.join("link").c_str()));
        // realpath returns a heap string, which is copied into the fixture and then freed. It
        // resolves the link, giving the name expected whenever PWD cannot be used.
        char *real = realpath(dir_.join("real/leaf").c_str(), nullptr);
        real_leaf_ = real;
        free(real);
        ASSERT_EQ(0, chdir(dir_.join("link/leaf").c_str()));
    }
    duva_test::ScratchDir dir_;
    std::string real_leaf_;
};

TEST_F(Getcwd, PwdIsUsedWhenItNamesTheSameDirectory)
{
    char buf[4097];
    std::string through_link = dir_.join("link/leaf");
    setenv("PWD", through_link.c_str(), 1);
    EXPECT_EQ(DUVA_SUCCESS, duva_getcwd(buf, sizeof(buf)));
    EXPECT_EQ(through_link, buf);

    // PWD now names an existing directory that is not the current one, so the resolved path must
    // win.
    setenv("PWD", dir_.join("other").c_str(), 1);
    EXPECT_EQ(DUVA_SUCCESS, duva_getcwd(buf, sizeof(buf)));
    EXPECT_EQ(real_leaf_, buf);

    unsetenv("PWD");
    EXPECT_EQ(DUVA_SUCCESS, duva_getcwd(buf, sizeof(buf)));
    EXPECT_EQ(real_leaf_, buf);
}

TEST_F(Getcwd, SmallBufferGetsTheLastComponent)
{
    unsetenv("PWD");
    // Two bytes hold one character and the terminator, so "leaf" is cut to "l"; five bytes hold it
    // whole. Both still report the shortage, since the full path did not fit.
    char small[2];
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_getcwd(small, sizeof(small)));
    EXPECT_STREQ("l", small);
    char fits[5];
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_getcwd(fits, sizeof(fits)));
    EXPECT_STREQ("leaf", fits);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_getcwd(nullptr, 10));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_getcwd(fits, static_cast<size_t>(INT_MAX) + 1));
}

} // namespace
