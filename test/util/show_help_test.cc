#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

const std::string kDashes(74, '-');

TEST(ShowHelp, RendersATopicWithItsArguments)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, duva_show_help("help-duva-util.txt", "dir-mode", 1, "/tmp/x", 0750,
                                "Permission denied"));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, out.find(kDashes + "\nThe permissions of a directory could not be set:\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("  Directory:      /tmp/x\n")) << out;
    EXPECT_NE(std::string::npos, out.find("  Mode requested: 750\n")) << out;
    EXPECT_NE(std::string::npos, out.find("  Error:          Permission denied\n")) << out;
    EXPECT_EQ(out.size() - kDashes.size() - 1, out.rfind(kDashes + "\n")) << out;
    // The header flag is a flag, never text.
    EXPECT_EQ(std::string::npos, out.find("1\n" + kDashes));
}

TEST(ShowHelp, StringFormAndNoHeader)
{
    char *text = duva_show_help_string("help-duva-util.txt", "mkdir-failed", 0, "/a/b", "Boom");
    ASSERT_NE(nullptr, text);
    std::string s = text;
    free(text);
    EXPECT_EQ(0u,
              s.find("A directory could not be created:\n\n  Directory: /a/b\n  Error:     Boom\n"))
        << s;
    EXPECT_EQ(std::string::npos, s.find(kDashes));
}

TEST(ShowHelp, MissingFileOrTopicGivesOneLineNamingThem)
{
    const struct {
        const char *file;
        const char *topic;
    } cases[] = {
        {"help-no-such-file.txt", "some-topic"},
        {"help-duva-util.txt", "no-such-topic"},
        {"../help-duva-util.txt", "dir-mode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        char *text = duva_show_help_string(c.file, c.topic, 0, "arg");
        ASSERT_NE(nullptr, text);
        std::string expected = std::string("No help text is available for topic \"") + c.topic +
                               "\" of help file \"" + c.file + "\".\n";
        EXPECT_EQ(expected, text);
        free(text);
    }
}

TEST(ShowHelp, SearchDirectoriesAndUnsafeFormats)
{
    duva_test::ScratchDir dir;
    dir.write_file("help-test.txt", "# comment\n"
                                    "[greeting]\n"
                                    "Hello %s, you are %d.\n"
                                    "# comment inside a topic is skipped\n"
                                    "Percent: 100%%\n"
                                    "\n"
                                    "\n"
                                    "[evil]\n"
                                    "Count %n here\n"
                                    "[positional]\n"
                                    "%2$s %1$s\n");
    char *text = duva_show_help_string("help-test.txt", "greeting", 0, "you", 3);
    EXPECT_NE(0, strncmp(text, "Hello", 5)); // not found before the directory is added
    free(text);

    ASSERT_EQ(0, duva_show_help_init());
    ASSERT_EQ(0, duva_show_help_add_dir(dir.path().c_str()));
    text = duva_show_help_string("help-test.txt", "greeting", 0, "you", 3);
    EXPECT_STREQ("Hello you, you are 3.\nPercent: 100%\n", text);
    free(text);
    for (const char *topic : {"evil", "positional"}) {
        text = duva_show_help_string("help-test.txt", topic, 0, "a", "b");
        EXPECT_EQ(0, strncmp(text, "No help text is available", 25)) << text;
        free(text);
    }
    EXPECT_EQ(0, duva_show_help_finalize());
    EXPECT_EQ(0, duva_show_help_finalize()); // harmless twice
    text = duva_show_help_string("help-test.txt", "greeting", 0, "you", 3);
    EXPECT_NE(0, strncmp(text, "Hello", 5));
    free(text);
}

// A damaged help file can at worst give the wrong text: a topic holding a
// zero byte (which would end the format inside a conversion, "%-1") or a
// wide conversion (which would read a narrow argument as wide characters,
// beyond its end) or a field width that asks for a gigabyte of padding is
// refused like any other unsafe format.
TEST(ShowHelp, TopicsWithZeroBytesWideConversionsOrHugeFieldsAreRefused)
{
    duva_test::ScratchDir dir;
    const std::string file = std::string("[cut]\n%-1") + '\0' + "s tail\n" +
                             "[wide]\n%ls\n[widechar]\n%lc\n[pointer]\n%lp\n" +
                             "[huge]\n%-922222224s|\n[precise]\n%.99999s\n" +
                             "[nonsense-length]\n%hld\n" + "[fine]\n%ld %s\n";
    dir.write_file("help-damaged.txt", file);
    ASSERT_EQ(0, duva_show_help_init());
    ASSERT_EQ(0, duva_show_help_add_dir(dir.path().c_str()));
    for (const char *topic :
         {"cut", "wide", "widechar", "pointer", "huge", "precise", "nonsense-length"}) {
        SCOPED_TRACE(topic);
        char *text = duva_show_help_string("help-damaged.txt", topic, 0, "a1", "a2");
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(0, strncmp(text, "No help text is available", 25)) << text;
        free(text);
    }
    char *text = duva_show_help_string("help-damaged.txt", "fine", 0, 7L, "x");
    EXPECT_STREQ("7 x\n", text);
    free(text);
    EXPECT_EQ(0, duva_show_help_finalize());
}

// A text argument longer than the bound is quoted by its start and its end
// around a note of what was left out, under any conversion that quotes it
// (a variable set to a megabyte gives a few hundred bytes); the cuts fall
// between UTF-8 characters. The other conversions format as printf does.
TEST(ShowHelp, ALongTextArgumentIsQuotedByItsStartAndEnd)
{
    using duva::help::max_quoted;
    duva_test::ScratchDir dir;
    dir.write_file("help-long.txt", "[one]\n<%s>\n[padded]\n<%-500s>\n[mixed]\n"
                                    "%d %ld %lld %zu %x %c %.2f %hu|%-4s|%.3s|%s|%%\n");
    ASSERT_EQ(0, duva_show_help_init());
    ASSERT_EQ(0, duva_show_help_add_dir(dir.path().c_str()));
    const std::string at_bound(max_quoted, 'a');
    const std::string megabyte = "S" + std::string(1 << 20, 'x') + "E";
    // One byte, then characters of two bytes: the plain cuts would split one.
    std::string accented = "a";
    for (int i = 0; i < 300; ++i) {
        accented += "\xc3\xa9";
    }
    const struct {
        const char *name;
        std::string arg;
        std::string shown;
    } rows[] = {
        {"at the bound", at_bound, at_bound},
        {"one byte past it", at_bound + "b",
         std::string(240, 'a') + " [... 61 bytes left out ...] " + std::string(99, 'a') + "b"},
        {"a megabyte", megabyte,
         "S" + std::string(239, 'x') + " [... 1048238 bytes left out ...] " + std::string(99, 'x') +
             "E"},
        {"UTF-8 characters", accented,
         accented.substr(0, 239) + " [... 262 bytes left out ...] " + accented.substr(501)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        char *text = duva_show_help_string("help-long.txt", "one", 0, row.arg.c_str());
        ASSERT_NE(nullptr, text);
        EXPECT_EQ("<" + row.shown + ">\n", text);
        free(text);
    }
    // A field width pads the excerpt, not the whole text.
    char *text = duva_show_help_string("help-long.txt", "padded", 0, megabyte.c_str());
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(503u, strlen(text)) << text;
    free(text);

    text = duva_show_help_string("help-long.txt", "mixed", 0, -5, -6L, 7LL, size_t{8}, 255u, 'z',
                                 3.14159, 9, "ab", "abcdef", nullptr);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("-5 -6 7 8 ff z 3.14 9|ab  |abc|(null)|%\n", text);
    free(text);
    EXPECT_EQ(0, duva_show_help_finalize());
}

// Help files written on other systems end their lines in CR LF or leave the
// last line without its newline; a file grown past 1 MiB is read only so far.
TEST(ShowHelp, LineEndsAndTheSizeLimitOfAHelpFile)
{
    duva_test::ScratchDir dir;
    dir.write_file("help-crlf.txt", "# note\r\n[a]\r\nOne %s\r\n\r\n[b]\r\nTwo\r\n");
    dir.write_file("help-tail.txt", "[a]\nfirst\nlast %s");
    std::string big = "[early]\nE %s\n";
    const std::string filler = "#" + std::string(1022, 'x') + "\n";
    while (big.size() < (1u << 20)) {
        big += filler;
    }
    dir.write_file("help-big.txt", big + "[late]\nL %s\n");
    ASSERT_EQ(0, duva_show_help_init());
    ASSERT_EQ(0, duva_show_help_add_dir(dir.path().c_str()));
    const struct {
        const char *file;
        const char *topic;
        const char *text; // nullptr: not found
    } cases[] = {
        {"help-crlf.txt", "a", "One v\n"},         {"help-crlf.txt", "b", "Two\n"},
        {"help-tail.txt", "a", "first\nlast v\n"}, {"help-big.txt", "early", "E v\n"},
        {"help-big.txt", "late", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.topic);
        char *text = duva_show_help_string(c.file, c.topic, 0, "v");
        ASSERT_NE(nullptr, text);
        if (nullptr != c.text) {
            EXPECT_STREQ(c.text, text);
        } else {
            EXPECT_EQ(0, strncmp(text, "No help text is available", 25)) << text;
        }
        free(text);
    }
    EXPECT_EQ(0, duva_show_help_finalize());
}

TEST(ShowHelp, OneWriteThroughTheHelpStream)
{
    // With show-help initialised the text goes through its output stream,
    // which honours DUVA_OUTPUT_STDERR_FD; the topic arrives whole.
    duva_test::ScratchDir dir;
    std::string path = dir.join("err.txt");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    setenv("DUVA_OUTPUT_STDERR_FD", std::to_string(fileno(f)).c_str(), 1);
    // The output system reads its settings when it starts, which an
    // earlier show-help start in this process may have done already.
    duva_output_finalize();
    ASSERT_TRUE(duva_output_init());
    ASSERT_EQ(0, duva_show_help_init());
    EXPECT_EQ(0, duva_show_help("help-duva-util.txt", "invalid-net-mask", 1, "10.0.0/x"));
    duva_show_help_finalize();
    duva_output_finalize();
    fclose(f);
    unsetenv("DUVA_OUTPUT_STDERR_FD");
    std::string out = duva_test::read_file(path);
    EXPECT_EQ(0u, out.find(kDashes + "\nA network given")) << out;
    EXPECT_NE(std::string::npos, out.find("  Network: 10.0.0/x\n"));
    EXPECT_EQ(kDashes + "\n", out.substr(out.size() - kDashes.size() - 1));
}

// Every topic the library's code names in a call with literal file and
// topic texts exists in its help file.
TEST(ShowHelp, EveryTopicUsedInTheSourcesExists)
{
    namespace fs = std::filesystem;
    const fs::path root = DUVA_TEST_SOURCE_DIR;
    const std::regex call(R"re(duva_show_help(?:_string)?\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)")re");
    std::set<std::pair<std::string, std::string>> used;
    for (const char *top : {"src", "kelo"}) {
        if (!fs::exists(root / top)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() ||
                (".cc" != entry.path().extension() && ".h" != entry.path().extension())) {
                continue;
            }
            std::ifstream in(entry.path());
            std::stringstream ss;
            ss << in.rdbuf();
            std::string text = ss.str();
            for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
                used.insert({(*it)[1].str(), (*it)[2].str()});
            }
        }
    }
    EXPECT_FALSE(used.empty());
    for (const auto &[file, topic] : used) {
        SCOPED_TRACE(file + " " + topic);
        std::ifstream in(root / "share" / "help" / file);
        ASSERT_TRUE(in.good()) << "missing help file";
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
            if (line == "[" + topic + "]") {
                found = true;
            }
        }
        EXPECT_TRUE(found) << "missing topic";
    }
}

} // namespace
