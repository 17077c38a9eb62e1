/*
 * Checks how help topics are found, rendered and redirected. The fixture writes a small help file
 * to a scratch directory, starts the help system and adds that directory to the search; the tests
 * then ask for topics by file and name, either printed on standard error or returned as a string.
 * The search list and the kelo_show_vhelp pointer are shared by the whole process, so each fixture
 * test ends by finalizing the one and restoring the other. The lifecycle test stays outside the
 * fixture because it finalizes by itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kelo/core/install_dirs.h"
#include "kelo/core/show_help_render.h"
#include "kelo/util/show_help.h"
#include "support/scratch_dir.h"

namespace
{

// The frame line put before and after a message when the third argument of kelo_show_help is 1.
const std::string kDashes(74, '-');

// A help directory of its own, added after the installed one.
class KeloShowHelp : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A bracketed name opens a topic. The blank line that ends "greeting" is not part of its
        // text, as the expected output shows.
        dir_.write_file("help-kelo-test.txt", "# comment lines are not part of a topic\n"
                                              "[greeting]\n"
                                              "Hello %s, you have %d messages.\n"
                                              "\n"
                                              "[unsafe]\n"
                                              "Counted %n characters\n"
                                              "[positional]\n"
                                              "%2$s %1$s\n");
        ASSERT_EQ(0, kelo_show_help_init());
        ASSERT_EQ(0, kelo_show_help_add_dir(dir_.path().c_str()));
    }
    void TearDown() override
    {
        kelo_show_help_finalize();
        kelo_show_vhelp = saved_vhelp_;
    }

    duva_test::ScratchDir dir_;
    // Saved when the fixture object is built, which googletest does anew for each test, so it is
    // read before a test body can replace the pointer.
    kelo_show_vhelp_fn_t saved_vhelp_ = kelo_show_vhelp;
};

TEST_F(KeloShowHelp, SearchStartsWithTheInstalledDataDirectory)
{
    ASSERT_NE(nullptr, kelo_show_help_search_dirs);
    EXPECT_STREQ(kelo_install_dirs.pkgdatadir, kelo_show_help_search_dirs[0]);
    EXPECT_EQ(dir_.path(), kelo_show_help_search_dirs[1]);
    // The list ends with a null pointer; the installed directory and the added one are its only
    // entries.
    EXPECT_EQ(nullptr, kelo_show_help_search_dirs[2]);
}

TEST_F(KeloShowHelp, RendersATopicWithArgumentsOnStandardError)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_show_help("help-kelo-test.txt", "greeting", 0, "Ada", 3));
    EXPECT_EQ("Hello Ada, you have 3 messages.\n", testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, kelo_show_help("help-kelo-test.txt", "greeting", 1, "Ada", 3));
    EXPECT_EQ(kDashes + "\nHello Ada, you have 3 messages.\n" + kDashes + "\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(KeloShowHelp, WhatCannotBeRenderedPrintsNothingAndFails)
{
    const struct {
        const char *file;
        const char *topic;
    } cases[] = {
        {"help-kelo-test.txt", "no-such-topic"},
        {"help-no-such-file.txt", "greeting"},
        // Formats that could write memory or read arguments out of order.
        {"help-kelo-test.txt", "unsafe"},
        {"help-kelo-test.txt", "positional"},
        // A help file is named, never reached by a path.
        {"../help-kelo-test.txt", "greeting"},
        {nullptr, "greeting"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nullptr != c.file ? c.file : "(null)");
        SCOPED_TRACE(c.topic);
        testing::internal::CaptureStderr();
        // Asks for the frame as well, so an empty capture shows that not even the dashes are
        // printed before the failure is noticed.
        EXPECT_EQ(-1, kelo_show_help(c.file, c.topic, 1, "Ada", 3));
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(nullptr, kelo_show_help_string(c.file, c.topic, 1, "Ada", 3));
    }
}

TEST_F(KeloShowHelp, FileNameWithSlashIsRefusedEvenWhenItExists)
{
    // The file really exists below a searched directory, so the null result comes from the slash
    // in the name and not from a failed lookup.
    dir_.make_dir("sub");
    dir_.write_file("sub/help-x.txt", "[t]\nreached\n");
    EXPECT_EQ(nullptr, kelo_show_help_string("sub/help-x.txt", "t", 0));
}

TEST_F(KeloShowHelp, StringFormReturnsTheText)
{
    char *text = kelo_show_help_string("help-kelo-test.txt", "greeting", 0, "Bo", 0);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("Hello Bo, you have 0 messages.\n", text);
    // The caller owns the returned text and frees it.
    free(text);
}

int recorded_calls = 0;
std::string recorded_topic;

int recording_vhelp(const char *, const char *topic, int, va_list ap)
{
    ++recorded_calls;
    recorded_topic = topic;
    // Mixes a constant with the first variable argument: passing 5 gives 7 + 5 = 12, which shows
    // that both the arguments and the return value get through kelo_show_help.
    return 7 + va_arg(ap, int);
}

TEST_F(KeloShowHelp, ReplacingVhelpRedirectsShowHelp)
{
    kelo_show_vhelp = recording_vhelp;
    testing::internal::CaptureStderr();
    EXPECT_EQ(12, kelo_show_help("help-kelo-test.txt", "greeting", 1, 5));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, recorded_calls);
    EXPECT_EQ("greeting", recorded_topic);
}

TEST(KeloShowHelpLifecycle, FinalizeForgetsTheDirectories)
{
    duva_test::ScratchDir dir;
    dir.write_file("help-kelo-test.txt", "[t]\nx\n");
    ASSERT_EQ(0, kelo_show_help_init());
    ASSERT_EQ(0, kelo_show_help_add_dir(dir.path().c_str()));
    EXPECT_EQ(-1, kelo_show_help_add_dir(nullptr));
    EXPECT_EQ(0, kelo_show_help_finalize());
    EXPECT_EQ(nullptr, kelo_show_help_search_dirs);
    // The help file is still on disk here; the lookup fails because finalizing emptied the search
    // list.
    EXPECT_EQ(nullptr, kelo_show_help_string("help-kelo-test.txt", "t", 0));
}

} // namespace
