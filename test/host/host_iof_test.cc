// Forwarded output and input under the duva_host program: the host hands
// every line its processes write to the server, a process of the job pulls
// the others' output (iof_client) and gets every line, in the form its
// output-format attribute asks, and nothing through a pull it cancelled;
// the host feeds its own standard input to rank 0 only; every line a
// process writes, however long, is printed whole and tagged as its own on
// any number of nodes, also while another job prints beside it; and what an
// ended process wrote is read even while the host's output is held back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "host/host_run.h"
#include "host/iof_lines.h"
#include "host_job.h"
#include "host_output.h"
#include "util/sanitizer.h"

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

// Checks one stream (fd 1 or 2) of a run of "iof_client lines" by nprocs
// ranks: every line each rank wrote to it arrives once, whole, in the
// order the rank wrote it, with the tag "[rank] " of its own rank when
// tagged, and nothing else does but the host's own messages on standard
// error.
void expect_whole_lines(const std::string &text, int fd, unsigned nprocs, bool tagged)
{
    std::vector<size_t> next(nprocs, 0); // the index each rank's next line must have
    std::vector<std::string> bad;
    auto fail = [&bad](const std::string &line, const char *why) {
        bad.push_back(std::string(why) + ": " + line.substr(0, 60) + " (" +
                      std::to_string(line.size()) + " bytes)");
    };
    EXPECT_TRUE(text.empty() || '\n' == text.back()) << "the last line has no end";
    for (size_t from = 0; from < text.size();) {
        const size_t nl = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, nl - from);
        from = nl + 1;
        if (2 == fd && 0 == line.compare(0, 11, "duva_host: ")) {
            continue;
        }
        std::string body = line;
        long tag = -1;
        if (tagged) {
            const size_t close = line.find("] ");
            if ('[' != line[0] || std::string::npos == close) {
                fail(line, "no tag");
                continue;
            }
            tag = std::strtol(line.c_str() + 1, nullptr, 10);
            body = line.substr(close + 2);
        }
        unsigned rank = 0;
        int got_fd = 0;
        size_t index = 0;
        if (3 != sscanf(body.c_str(), "R%u fd%d #%zu ", &rank, &got_fd, &index) || nprocs <= rank ||
            got_fd != fd) {
            fail(line, "not a line of this stream");
            continue;
        }
        const std::vector<duva_test::Line> want = duva_test::lines_of(rank, fd);
        if (tagged && tag != static_cast<long>(rank)) {
            fail(line, "tagged as another rank's");
        } else if (want.size() <= index || body != want[index].text()) {
            fail(line, "cut or joined");
        } else if (index < next[rank]) {
            fail(line, "twice or out of order");
        } else {
            next[rank] = index + 1;
        }
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " bad lines, the first: " << bad[0];
    // Each rank's last line came, after all the others (a missing line
    // shows as a bad one or as a short count here).
    size_t short_ranks = 0;
    for (unsigned rank = 0; rank < nprocs; ++rank) {
        short_ranks += (duva_test::lines_of(rank, fd).size() == next[rank]) ? 0 : 1;
    }
    EXPECT_EQ(0u, short_ranks) << "ranks whose last line is missing";
}

std::vector<std::string> lines_job(unsigned nodes, bool tagged)
{
    std::vector<std::string> args = {"-n",        "16", "--nodes", std::to_string(nodes),
                                     "--timeout", "100"};
    if (tagged) {
        args.emplace_back("--tag-output");
    }
    args.insert(args.end(), {DUVA_IOF_CLIENT_PROGRAM, "lines"});
    return args;
}

// Sixteen ranks write short lines between lines of 70 KiB to 200 KiB, each
// in many pieces, on both streams at once: every line is printed whole and
// tagged as its own, on one node as on two and three, also into a pipe,
// which the kernel does not keep whole lines in by itself.
// Each case (nodes, tagged) is a test of its own, so that the runs, slow
// under a sanitizer, each have their own time limit and run side by side.
class HostIofLines : public testing::TestWithParam<std::tuple<unsigned, bool>>
{
};

TEST_P(HostIofLines, EveryLineArrivesWholeAndTaggedAsItsOwnOnAnyNumberOfNodes)
{
    const auto [nodes, tagged] = GetParam();
    HostRunner host;
    host.through_pipes();
    const HostRun r = host.run(lines_job(nodes, tagged), 120);
    ASSERT_EQ(0, r.status) << r.err.substr(0, 2000);
    expect_whole_lines(r.out, 1, 16, tagged);
    expect_whole_lines(r.err, 2, 16, tagged);
}

INSTANTIATE_TEST_SUITE_P(Nodes, HostIofLines,
                         testing::Combine(testing::Values(1u, 2u, 3u), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<unsigned, bool>> &info) {
                             return std::to_string(std::get<0>(info.param)) + "_nodes" +
                                    (std::get<1>(info.param) ? "_tagged" : "");
                         });

// The same beside a second job of three nodes, both writing at once.
TEST(HostIof, LinesStayWholeBesideASecondJob)
{
    HostRunner first;
    HostRunner second;
    first.through_pipes();
    second.through_pipes();
    const pid_t a = first.start(lines_job(3, true));
    const pid_t b = second.start(lines_job(3, false));
    const HostRun ra = first.finish(a, 120);
    const HostRun rb = second.finish(b, 120);
    ASSERT_EQ(0, ra.status) << ra.err.substr(0, 2000);
    ASSERT_EQ(0, rb.status) << rb.err.substr(0, 2000);
    expect_whole_lines(ra.out, 1, 16, true);
    expect_whole_lines(ra.err, 2, 16, true);
    expect_whole_lines(rb.out, 1, 16, false);
    expect_whole_lines(rb.err, 2, 16, false);
}

// The same with the host's standard output and error on one pipe: the
// lines of the two streams, printed from the threads of both nodes' output,
// never land inside each other.
void expect_whole_on_one_pipe(unsigned nodes, bool tagged)
{
    HostRunner host;
    host.through_one_pipe();
    const HostRun r = host.run(lines_job(nodes, tagged), 120);
    ASSERT_EQ(0, r.status) << r.out.substr(0, 2000);
    // Each line goes back to the stream its text names; a line of one
    // stream cut by the other's is bad in either.
    std::string out;
    std::string err;
    for (size_t from = 0; from < r.out.size();) {
        const size_t nl = std::min(r.out.find('\n', from), r.out.size());
        const std::string line = r.out.substr(from, nl + 1 - from);
        from = nl + 1;
        const size_t fd = line.find(" fd");
        (std::string::npos != fd && 0 == line.compare(fd, 5, " fd1 ") ? out : err) += line;
    }
    expect_whole_lines(out, 1, 16, tagged);
    expect_whole_lines(err, 2, 16, tagged);
}

// Each case a test of its own, as above.
class HostIofOnePipe : public testing::TestWithParam<std::tuple<unsigned, bool>>
{
};

TEST_P(HostIofOnePipe, LinesOfBothStreamsStayWholeOnOnePipe)
{
    const auto [nodes, tagged] = GetParam();
    expect_whole_on_one_pipe(nodes, tagged);
}

INSTANTIATE_TEST_SUITE_P(Nodes, HostIofOnePipe,
                         testing::Combine(testing::Values(2u, 3u), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<unsigned, bool>> &info) {
                             return std::to_string(std::get<0>(info.param)) + "_nodes" +
                                    (std::get<1>(info.param) ? "_tagged" : "");
                         });

// A line longer than the longest the host holds is printed in pieces of
// that length, each a line tagged as its own, so that a process that never
// ends its line costs the host no more than that; here from another node.
// The last piece's bytes come in one write with the line's end, and are cut
// all the same.
TEST(HostIof, ALineBeyondTheLongestHeldIsPrintedInTaggedPieces)
{
    constexpr size_t kRest = 1000;
    constexpr size_t kLastWrite = 10;
    const std::string script = "if [ $DUVA_RANK = 1 ]; then head -c " +
                               std::to_string(2 * duva_host::kMaxLine - kLastWrite) +
                               " /dev/zero | tr '\\0' x; printf '%s\\n' " +
                               std::string(kLastWrite + kRest, 'x') + "; fi; echo done-$DUVA_RANK";
    HostRunner host;
    host.through_pipes();
    const HostRun r =
        host.run({"--tag-output", "-n", "2", "--nodes", "2", "/bin/sh", "-c", script}, 120);
    ASSERT_EQ(0, r.status) << r.err;
    // Each line as its tag and length.
    std::vector<std::string> ones;
    std::vector<std::string> zeros;
    for (const std::string &l : r.out_lines()) {
        const bool of_one = 0 == l.compare(0, 4, "[1] ");
        (of_one ? ones : zeros).push_back(l.substr(0, 4) + std::to_string(l.size() - 4));
        if (of_one && l.size() > 10) {
            EXPECT_EQ(std::string::npos, l.find_first_not_of('x', 4)) << l.substr(0, 40);
        }
    }
    const std::string piece = "[1] " + std::to_string(duva_host::kMaxLine);
    EXPECT_EQ((std::vector<std::string>{piece, piece, "[1] " + std::to_string(kRest), "[1] 6"}),
              ones);
    EXPECT_EQ(std::vector<std::string>{"[0] 6"}, zeros);
}

// A line exactly as long as the longest held is printed as it came: one
// line, with no empty line after it for its end.
TEST(HostIof, ALineOfTheLongestHeldLengthIsPrintedAsOneLine)
{
    const std::string script = "head -c " + std::to_string(duva_host::kMaxLine) +
                               " /dev/zero | tr '\\0' x; echo; echo done";
    HostRunner host;
    const HostRun r = host.run({"--tag-output", "/bin/sh", "-c", script}, 120);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines;
    for (const std::string &l : r.out_lines()) {
        lines.push_back(l.size() > 10 ? l.substr(0, 4) + std::to_string(l.size() - 4) : l);
        if (l.size() > 10) {
            EXPECT_EQ(std::string::npos, l.find_first_not_of('x', 4)) << l.substr(0, 40);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"[0] " + std::to_string(duva_host::kMaxLine), "[0] done"}),
              lines);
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

// What an "iof_client flood" run reported.
struct Flood {
    HostRun run;
    size_t got = 0;     // lines the late pull got, newest in order
    long hwm = 0;       // the writer's host's peak resident size, kB
    long first_hwm = 0; // the first node's host's, kB, when it is another
};

// Runs iof_client flood with mib MiB of output over nodes nodes, with the
// writer and its reader on the last node and the variables of env set;
// with stall, a reader that pulls first and stops reading.
Flood flood(unsigned nodes, size_t mib, const std::vector<std::string> &env = {},
            bool stall = false)
{
    const unsigned nprocs = 2 * nodes;
    HostRunner host;
    Flood f;
    // What the host prints goes nowhere, so that the test holds none of it.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" > /dev/null",
                                     DUVA_HOST_PROGRAM,
                                     "--timeout",
                                     "240",
                                     "-n",
                                     std::to_string(nprocs),
                                     "--nodes",
                                     std::to_string(nodes),
                                     DUVA_IOF_CLIENT_PROGRAM,
                                     "flood",
                                     std::to_string(mib),
                                     std::to_string(nprocs - 2)};
    if (stall) {
        argv.emplace_back("stall");
    }
    f.run = host.run_program(argv, env, 300);
    for (const std::string &line : duva_test::split_lines(f.run.err)) {
        (void) sscanf(line.c_str(), "reader got %zu newest lines in order", &f.got);
        (void) sscanf(line.c_str(), "writer host-hwm %ld", &f.hwm);
        (void) sscanf(line.c_str(), "writer first-host-hwm %ld", &f.first_hwm);
    }
    return f;
}

// Lines of 1 KiB that a cache of bound bytes can give a late pull, with
// what may come after the pull: the rest of the writer's pipe and the
// host's read.
constexpr size_t lines_within(size_t bound)
{
    return (bound + 256 * 1024) / 1024;
}

// Output that no one has pulled yet costs a host a bounded amount: a rank
// writes 160 MiB of 1 KiB lines, on the first node or on another, and the
// host that reads it (and the first node's host, which prints another
// node's lines) holds far less than that at its peak; a pull that comes
// after it all still gets the newest lines, in order up to the last, and no
// more than the cache's default bound (8 MiB with the records) lets it
// keep. Each layout is a test of its own, to run side by side.
class HostIofCache : public testing::TestWithParam<unsigned>
{
};

// Under a sanitizer the resident size says nothing (its allocator keeps
// what is freed for a while) and 160 MiB take minutes: the output there is
// still well beyond the cache's bound and the transport's.
constexpr size_t kFloodMib = (DUVA_SANITIZE_ADDRESS || DUVA_SANITIZE_THREAD) ? 48 : 160;

TEST_P(HostIofCache, OutputNobodyPulledCostsTheHostABoundedAmount)
{
    constexpr size_t kMib = kFloodMib;
    const unsigned nodes = GetParam();
    const Flood f = flood(nodes, kMib);
    ASSERT_EQ(0, f.run.status) << f.run.err;
    // The newest output, more than what can have come after the pull, and
    // no more than the cache holds with what came after it.
    EXPECT_LE(2048u, f.got) << f.run.err;
    EXPECT_GE(lines_within(8u * 1024 * 1024), f.got) << f.run.err;
    ASSERT_LT(0, f.hwm) << f.run.err;
    EXPECT_EQ(1 < nodes, 0 < f.first_hwm) << f.run.err;
#if !DUVA_SANITIZE_ADDRESS && !DUVA_SANITIZE_THREAD
    EXPECT_GT(64 * 1024, f.hwm) << "kB, after " << kMib << " MiB of output";
    EXPECT_GT(64 * 1024, f.first_hwm) << "kB, after " << kMib << " MiB of output";
#endif
}

// A pull whose requester stops reading costs the host a bounded amount as
// well: what waits to be written to it stays within the transport's bound
// (ptl_base_max_queued_size, 16 MiB), and it misses the rest.
TEST_P(HostIofCache, AStalledPullCostsTheHostABoundedAmount)
{
    constexpr size_t kMib = kFloodMib;
    const unsigned nodes = GetParam();
    const Flood f = flood(nodes, kMib, {}, true);
    ASSERT_EQ(0, f.run.status) << f.run.err;
    EXPECT_EQ(std::string::npos, f.run.err.find("reader ")) << f.run.err;
    ASSERT_LT(0, f.hwm) << f.run.err;
#if !DUVA_SANITIZE_ADDRESS && !DUVA_SANITIZE_THREAD
    EXPECT_GT(64 * 1024, f.hwm) << "kB, after " << kMib << " MiB of output";
    EXPECT_GT(64 * 1024, f.first_hwm) << "kB, after " << kMib << " MiB of output";
#endif
}

// The bound is the parameter duva_max_iof_cache_bytes, which the host's
// server takes from the environment.
TEST(HostIof, TheOutputCachesBoundIsAParameter)
{
    const Flood f = flood(1, 16, {"DUVA_MCA_duva_max_iof_cache_bytes=1048576"});
    ASSERT_EQ(0, f.run.status) << f.run.err;
    EXPECT_LE(256u, f.got) << f.run.err;
    EXPECT_GE(lines_within(1024 * 1024), f.got) << f.run.err;
}

INSTANTIATE_TEST_SUITE_P(Nodes, HostIofCache, testing::Values(1u, 2u),
                         [](const testing::TestParamInfo<unsigned> &info) {
                             return std::to_string(info.param) + "_nodes";
                         });

} // namespace

namespace
{

// A route (as another node's host has while its link to node 0 is up) that
// holds the host's output back until let go of, counting how often a
// writer asked, and keeps the lines it is handed.
class HeldRoute : public duva_host::OutputRoute
{
  public:
    bool send_lines(int fd, std::string_view text, const duva_host::LineSource *) override
    {
        std::lock_guard<std::mutex> g(mu_);
        got_[1 == fd ? 0 : 1] += text;
        return true;
    }
    bool backlogged() const override
    {
        if (!held_.load()) {
            return false;
        }
        std::lock_guard<std::mutex> g(mu_);
        ++asked_;
        cv_.notify_all();
        return true;
    }
    void let_go() { held_.store(false); }
    // Waits until the writers asked n times more than when ended was set, or
    // done is set; at most a minute.
    void wait_asked(unsigned n, const std::atomic<bool> &ended, const std::atomic<bool> &done)
    {
        std::unique_lock<std::mutex> lk(mu_);
        unsigned from = 0;
        bool counting = false;
        (void) cv_.wait_for(lk, std::chrono::seconds(60), [&] {
            if (!counting && ended.load()) {
                counting = true;
                from = asked_;
            }
            return done.load() || (counting && from + n <= asked_);
        });
    }
    void wake()
    {
        std::lock_guard<std::mutex> g(mu_);
        cv_.notify_all();
    }
    std::string got(int fd) const
    {
        std::lock_guard<std::mutex> g(mu_);
        return got_[1 == fd ? 0 : 1];
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable unsigned asked_ = 0;
    std::atomic<bool> held_{true};
    std::string got_[2];
};

// Output that waits to be sent holds the host's reading of its processes
// back: what a process wrote before it ended is still read once the
// output moves again, however long after the process's end that is (here
// longer than the second the host gives processes left behind). The host
// asks whether it is held back at every look, at least every 50 ms.
TEST(HostIof, WhatAnEndedProcessWroteIsReadOnceTheHostsOutputMovesAgain)
{
    HeldRoute route;
    duva_host::OutputSink::route(&route);
    std::atomic<bool> ended{false};
    std::atomic<bool> done{false};
    duva_host::Job::Options jo;
    jo.program = "/bin/sh";
    jo.argv = {"sh", "-c", "printf 'one\\ntwo\\n'; printf 'err\\n' >&2; printf last"};
    jo.time_limit = std::chrono::seconds(60);
    jo.own_signals = false;
    jo.on_end = [&](unsigned) {
        ended.store(true);
        route.wake();
    };
    int status = -1;
    {
        duva_host::Job job(jo);
        std::string error;
        ASSERT_TRUE(job.start(0, environ, &error)) << error;
        std::thread waiter([&] {
            status = job.wait(-1);
            done.store(true);
            route.wake();
        });
        // 40 looks after the end: two seconds at least.
        route.wait_asked(40, ended, done);
        route.let_go();
        waiter.join();
    }
    duva_host::OutputSink::route(nullptr);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(ended.load());
    EXPECT_EQ("one\ntwo\nlast\n", route.got(1));
    EXPECT_EQ("err\n", route.got(2));
}

} // namespace
