// Forwarded output and input under the duva_host program: the host hands
// every line its processes write to the server, a process of the job pulls
// the others' output (iof_client) and gets every line, in the form its
// output-format attribute asks, and nothing through a pull it cancelled;
// the host feeds its own standard input to rank 0 only.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

// True when a line of text is re followed by tail. std::regex recurses once
// per character it matches, so a long line would overflow the stack: the
// tail is compared as text, and lines longer than 4096 bytes without a tail
// are passed over.
bool has_line(const std::string &text, const std::regex &re, const std::string &tail = "")
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < tail.size() || (tail.empty() && line.size() > 4096) ||
            0 != line.compare(line.size() - tail.size(), tail.size(), tail)) {
            continue;
        }
        line.resize(line.size() - tail.size());
        if (std::regex_match(line, re)) {
            return true;
        }
    }
    return false;
}

TEST(HostIof, AJobsPulledOutputArrivesWholeInTheFormAsked)
{
    const std::string big(40000, 'x');
    const struct {
        const char *form;
        const char *out; // the start of a formatted line; @ stands for the rank
        const char *err;
    } cases[] = {
        {"tag", R"(\[job-[0-9]+,@\]<stdout>:)", R"(\[job-[0-9]+,@\]<stderr>:)"},
        {"rank", R"(\[@\] )", R"(\[@\] )"},
        // The time stamp alone: the stream follows it without a closing ">".
        {"ts",
         R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}<stdout:)",
         R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}<stderr:)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        HostRunner host;
        const HostRun r =
            host.run({"--timeout", "60", "-n", "5", DUVA_IOF_CLIENT_PROGRAM, c.form}, 90);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        for (const char *line : {
                 "reader pulled 1 1",
                 "reader got every line",
                 // The second deregistration of the same id is refused.
                 "reader deregistered 0 0 again -27",
                 "reader got every late line, 0 after deregistering",
             }) {
            EXPECT_TRUE(has_line(r.err, std::regex(line))) << line << "\n" << r.out << r.err;
        }
        auto with_rank = [](std::string pattern, int rank) {
            const size_t at = pattern.find('@');
            if (std::string::npos != at) {
                pattern.replace(at, 1, std::to_string(rank));
            }
            return pattern;
        };
        for (int w = 0; w < 4; ++w) {
            const std::regex out(with_rank(c.out, w) + "line " + std::to_string(w));
            const std::regex err(with_rank(c.err, w) + "err " + std::to_string(w));
            EXPECT_TRUE(has_line(r.out, out)) << w << "\n" << r.out;
            EXPECT_TRUE(has_line(r.err, err)) << w << "\n" << r.err;
        }
        // The 40,000-byte line spans several output chunks of the reader
        // and still comes out whole, once.
        EXPECT_TRUE(has_line(r.out, std::regex(with_rank(c.out, 1)), big));
    }
}

// The host exits with the job's status whatever its input: the reader of
// its standard input is freed when the server finalizes, so a leak checker
// finds nothing to fail the exit with.
TEST(HostIof, TheHostFeedsItsStandardInputToRankZeroOnly)
{
    HostRunner host;
    const std::string file = host.dir().join("input");
    std::string text;
    for (int n = 0; n < 20000; ++n) {
        text += "input line " + std::to_string(n) + "\n";
    }
    std::ofstream(file) << text;
    const std::string h = std::string(DUVA_HOST_PROGRAM) + " --timeout 30 -n 2 -- ";
    const struct {
        const char *name;
        std::string command;
        std::string want;
        int status;
    } cases[] = {
        {"a pipe", "printf 'data\\n' | " + h + "cat", "data\n", 0},
        {"a regular file", h + "cat < " + file, text, 0},
        {"nothing", h + "cat < /dev/null", "", 0},
        {"a pipe to a failing job", "printf 'data\\n' | " + h + "sh -c 'cat; exit 3'", "data\n", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = host.run_program({"/bin/sh", "-c", c.command}, {}, 60);
        ASSERT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.want, r.out);
    }
}

} // namespace
