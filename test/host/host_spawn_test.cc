// Spawn under the duva_host program: a process of a running job asks for a
// new job of three processes, which join, learn their job and parent,
// exchange data and end; the asking process learns the new namespace, holds
// the new job's data, and hears of its end with its exit status. The
// host's --ops modes decide how the request is answered.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_run.h"
#include "support/file_wait.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

bool has_line(const HostRun &r, const std::string &line)
{
    for (const std::string &l : r.out_lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// How often what occurs in text.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; std::string::npos != (at = text.find(what, at)); at += what.size()) {
        ++n;
    }
    return n;
}

// How many lines of text are line.
size_t count_lines(const std::string &text, const std::string &line)
{
    size_t n = 0;
    for (size_t from = 0; from < text.size();) {
        const size_t nl = std::min(text.find('\n', from), text.size());
        n += (0 == text.compare(from, nl - from, line)) ? 1 : 0;
        from = nl + 1;
    }
    return n;
}

// The namespace rank 0 reports as spawned ("rank 0 spawned 0 NS").
std::string spawned_nspace(const HostRun &r)
{
    const std::string prefix = "rank 0 spawned 0 ";
    for (const std::string &l : r.out_lines()) {
        if (0 == l.compare(0, prefix.size(), prefix)) {
            return l.substr(prefix.size());
        }
    }
    return {};
}

// Lines of forwarded output the parent wrote: "[NSPACE,RANK]<stdout>:TEXT".
std::vector<std::string> forwarded(const HostRun &r)
{
    std::vector<std::string> out;
    for (const std::string &l : r.out_lines()) {
        if (0 == l.compare(0, 1, "[") && std::string::npos != l.find("]<stdout>:")) {
            out.push_back(l);
        }
    }
    return out;
}

TEST(HostSpawn, ANewJobJoinsExchangesDataAndItsEndIsReportedToItsParent)
{
    const struct {
        const char *what;
        const char *apps;               // processes of each application
        bool fwd;                       // the parent asks for the output
        std::vector<std::string> place; // each child's "app A of K apprank P lrank L nrank N"
    } cases[] = {
        {"one application",
         "3",
         false,
         {"app 0 of 1 apprank 0 lrank 0 nrank 0", "app 0 of 1 apprank 1 lrank 1 nrank 1",
          "app 0 of 1 apprank 2 lrank 2 nrank 2"}},
        // Ranks count across the applications; application ranks within
        // each.
        {"two applications, output forwarded",
         "2,1",
         true,
         {"app 0 of 2 apprank 0 lrank 0 nrank 0", "app 0 of 2 apprank 1 lrank 1 nrank 1",
          "app 1 of 2 apprank 0 lrank 2 nrank 2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostRunner host;
        std::vector<std::string> args = {"-n", "2", DUVA_SPAWN_CLIENT_PROGRAM, "parent", c.apps};
        if (c.fwd) {
            args.emplace_back("fwd");
        }
        const HostRun r = host.run(args, 60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const std::string ns = spawned_nspace(r);
        ASSERT_NE(std::string::npos, ns.find(".spawn1")) << r.out;
        const std::string parent = ns.substr(0, ns.find(".spawn1")) + ":0";
        std::vector<std::string> expected = {
            std::string("rank 0 registered ok"),
            // Held by the parent from the spawn's answer.
            std::string("rank 0 child job size 0 3"),
            // Child 1 exits with 5: the job's status.
            "rank 0 job ended " + ns + " status 5",
            std::string("rank 0 fenced 0"),
            std::string("rank 1 fenced 0"),
        };
        for (unsigned k = 0; k < 3; ++k) {
            const std::string child = "child " + std::to_string(k) + " ";
            expected.push_back(child + "size 3 parent " + parent);
            expected.push_back(child + c.place[k]);
            expected.push_back(child + "exchanged 0 got 3");
            expected.push_back("hello from child " + std::to_string(k));
        }
        for (const std::string &line : expected) {
            EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out << r.err;
        }
        // The host prints the new job's output, asked for or not: the
        // parent, whose own output the host prints as well, gets none of it
        // to write again, and each line comes once.
        EXPECT_TRUE(forwarded(r).empty()) << r.out;
        for (unsigned k = 0; k < 3; ++k) {
            EXPECT_EQ(1u, count_lines(r.out, "hello from child " + std::to_string(k))) << r.out;
        }
    }
}

// With --tag-output a spawned job's lines are tagged with its namespace,
// and the host's message about its failed process names it too: neither
// is taken for the first job's.
TEST(HostSpawn, ASpawnedJobsTagsAndMessagesNameTheJob)
{
    HostRunner host;
    const HostRun r =
        host.run({"--tag-output", "-n", "2", DUVA_SPAWN_CLIENT_PROGRAM, "parent", "3"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    std::string ns;
    for (const std::string &l : r.out_lines()) {
        const std::string prefix = "[0] rank 0 spawned 0 ";
        if (0 == l.compare(0, prefix.size(), prefix)) {
            ns = l.substr(prefix.size());
        }
    }
    ASSERT_NE(std::string::npos, ns.find(".spawn1")) << r.out;
    for (unsigned k = 0; k < 3; ++k) {
        const std::string line =
            "[" + ns + ":" + std::to_string(k) + "] hello from child " + std::to_string(k);
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out;
    }
    EXPECT_TRUE(has_line(r, "[1] rank 1 fenced 0")) << r.out;
    // Every line is tagged, the children's with their job's name.
    for (const std::string &l : r.out_lines()) {
        EXPECT_TRUE(0 == l.find("[0] rank 0 ") || 0 == l.find("[1] rank 1 ") ||
                    0 == l.find("[" + ns + ":"))
            << l;
    }
    EXPECT_NE(std::string::npos, r.err.find("duva_host: " + ns + " rank 1 (pid ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(") exited with status 5")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("duva_host: rank 1 ")) << r.err;
}

// A process asks for the output of the job it spawns ("duva.fwd.stdout",
// "duva.fwd.stderr") with --tag-output, from the last node of one, two and
// three: the host prints each line of the new job once, tagged as the new
// job's, and none again as the asking process's.
TEST(HostSpawn, OutputAskedForIsPrintedOnceTaggedAsTheSpawnedJobs)
{
    for (const char *nodes : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string(nodes) + " nodes");
        HostRunner host;
        const HostRun r = host.run({"--tag-output", "-n", "3", "--nodes", nodes,
                                    DUVA_SPAWN_CLIENT_PROGRAM, "parent", "2", "fwd", "by", "2"},
                                   60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        std::string ns;
        const std::string prefix = "[2] rank 2 spawned 0 ";
        for (const std::string &l : r.out_lines()) {
            if (0 == l.compare(0, prefix.size(), prefix)) {
                ns = l.substr(prefix.size());
            }
        }
        ASSERT_NE(std::string::npos, ns.find(".spawn1")) << r.out;
        for (unsigned k = 0; k < 2; ++k) {
            const std::string tag = "[" + ns + ":" + std::to_string(k) + "] ";
            const std::string out = "hello from child " + std::to_string(k);
            const std::string err = "child " + std::to_string(k) + " on stderr";
            EXPECT_EQ(1u, count_lines(r.out, tag + out)) << r.out;
            EXPECT_EQ(1u, count_lines(r.err, tag + err)) << r.err;
            // Under no other tag, and not as the parent wrote what it got.
            EXPECT_EQ(1u, count(r.out, out)) << r.out;
            EXPECT_EQ(1u, count(r.err, err)) << r.err;
        }
    }
}

// Processes on every node of the job spawn at once: each new job gets a
// namespace of its own, numbered across the nodes as on one node
// ("<job>.spawn1", "<job>.spawn2", ...), and its end reaches the process
// that asked with that name.
TEST(HostSpawn, JobsSpawnedOnEveryNodeHaveNamesOfTheirOwn)
{
    const struct {
        const char *nodes;
        const char *nprocs;
        std::vector<int> spawners; // one on each node
    } cases[] = {
        {"1", "2", {0, 1}},
        {"2", "4", {0, 3}},
        {"3", "6", {0, 3, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.nodes) + " nodes");
        std::string by;
        for (const int rank : c.spawners) {
            by += (by.empty() ? "" : ",") + std::to_string(rank);
        }
        HostRunner host;
        const HostRun r = host.run({"-n", c.nprocs, "--nodes", c.nodes, DUVA_SPAWN_CLIENT_PROGRAM,
                                    "parent", "2", "by", by},
                                   60);
        ASSERT_EQ(0, r.status) << r.out << r.err;
        std::vector<std::string> names;
        for (const int rank : c.spawners) {
            const std::string prefix = "rank " + std::to_string(rank) + " spawned 0 ";
            std::string ns;
            for (const std::string &l : r.out_lines()) {
                if (0 == l.compare(0, prefix.size(), prefix)) {
                    ns = l.substr(prefix.size());
                }
            }
            EXPECT_TRUE(
                has_line(r, "rank " + std::to_string(rank) + " job ended " + ns + " status 5"))
                << ns << "\n"
                << r.out;
            names.push_back(ns);
        }
        ASSERT_FALSE(names[0].empty()) << r.out;
        const std::string job = names[0].substr(0, names[0].find(".spawn"));
        std::vector<std::string> want;
        for (size_t k = 1; k <= c.spawners.size(); ++k) {
            want.push_back(job + ".spawn" + std::to_string(k));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(want, names) << r.out;
    }
}

// A spawned process that ends before it connects is waited for by nobody,
// whichever node spawned its job: the other's fence completes with -52 and
// the job's end, with the process's status, reaches the process that asked.
TEST(HostSpawn, ASpawnedProcessThatEndsBeforeItConnectsIsWaitedForByNobody)
{
    setenv("SPAWN_CLIENT_QUIT", "1", 1);
    for (const char *nodes : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string(nodes) + " nodes");
        const std::string last = std::to_string(atoi(nodes) - 1);
        HostRunner host;
        // The last rank, on the last node, spawns.
        const HostRun r = host.run({"-n", nodes, "--nodes", nodes, "--timeout", "30",
                                    DUVA_SPAWN_CLIENT_PROGRAM, "parent", "2", "by", last},
                                   60);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        std::string ns;
        const std::string prefix = "rank " + last + " spawned 0 ";
        for (const std::string &l : r.out_lines()) {
            if (0 == l.compare(0, prefix.size(), prefix)) {
                ns = l.substr(prefix.size());
            }
        }
        ASSERT_NE(std::string::npos, ns.find(".spawn1")) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "child 0 exchanged -52 got 0")) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "rank " + last + " job ended " + ns + " status 3"))
            << r.out << r.err;
        EXPECT_EQ(1u, count(r.err, "duva_host: " + ns + " rank 1 (pid ")) << r.err;
        EXPECT_EQ(0u, count(r.err, "without finalizing")) << r.err;
    }
    unsetenv("SPAWN_CLIENT_QUIT");
}

TEST(HostSpawn, TheHostsModesDecideTheAnswer)
{
    const struct {
        const char *mode;
        const char *spawned; // rank 0's line
        bool ends;           // the new job runs and its end is reported
    } cases[] = {
        // Done at once: no namespace comes back, the job runs all the same.
        {"inline", "rank 0 spawned 0 ", true},
        // No spawn slot: the server answers -47 and nothing starts.
        {"absent", "rank 0 spawned -47 ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const HostRun r =
            host.run({"--ops", c.mode, "-n", "2", DUVA_SPAWN_CLIENT_PROGRAM, "parent", "3"}, 60);
        EXPECT_TRUE(has_line(r, c.spawned)) << r.out << r.err;
        EXPECT_EQ(c.ends, std::string::npos != r.out.find("child 2 exchanged 0 got 3")) << r.out;
        EXPECT_EQ(c.ends, std::string::npos != r.out.find(" status 5")) << r.out;
        EXPECT_TRUE(has_line(r, "rank 1 fenced 0")) << r.out << r.err;
    }
}

TEST(HostSpawn, AMissingProgramIsAnsweredAndStartsNothing)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "1", DUVA_SPAWN_CLIENT_PROGRAM, "missing"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has_line(r, "rank 0 spawn of a missing program -46 ''")) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("cannot run /no/such/dir/no-such-program: No such file or directory"))
        << r.err;
}

// Authority follows the job: a spawned job's abort ends that job alone,
// its job control and clean-up cannot reach the job that spawned it, and
// that job's job control reaches the job it spawned.
TEST(HostSpawn, ASpawnedJobActsOnItselfAndItsParentOnTheJobItSpawned)
{
    const struct {
        const char *what;
        std::vector<std::string> lines;
    } cases[] = {
        {"abort", {"rank 0 authority ended 7"}},
        {"kill-parent", {"child 0 kill-parent -23", "rank 0 authority ended 0"}},
        {"cleanup-parent", {"child 0 cleanup-parent -23", "rank 0 authority ended 0"}},
        {"parent-kills", {"rank 0 authority kill 0", "rank 0 authority ended 137"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostRunner host;
        const std::string file = host.dir().join("kept");
        {
            std::ofstream(file) << "x";
        }
        const HostRun r =
            host.run({"-n", "2", DUVA_SPAWN_CLIENT_PROGRAM, "authority", c.what, file}, 60);
        // The first job runs to its end.
        EXPECT_EQ(0, r.status) << r.out << r.err;
        std::vector<std::string> lines = c.lines;
        lines.insert(lines.end(),
                     {"rank 0 authority spawned 0", "rank 0 fenced 0", "rank 1 fenced 0"});
        for (const std::string &line : lines) {
            EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out << r.err;
        }
        EXPECT_EQ(0, access(file.c_str(), F_OK)) << "the first job's file stays";
        EXPECT_EQ(std::string::npos, r.err.find("aborted the job")) << r.err;
        if (std::string("abort") == c.what) {
            EXPECT_NE(std::string::npos,
                      r.err.find(".spawn1 rank 0 aborted its job with status 7: the victim aborts"))
                << r.err;
        }
    }
}

// A job the host spawned that still runs when the host's own job ends is
// not cut off: it is let end on its own and what it writes after the
// host's job ended is printed; one that does not end is ended after a
// while, what it wrote printed, and the host exits with its own job's
// status. The spawned job reads the end of a named pipe that the host's
// job holds open until it exits; the process of the host's job is $1, gone
// once the host reaped it.
TEST(HostSpawn, AJobThatOutlivesTheHostsJobIsLetEndAndItsOutputPrinted)
{
    const struct {
        const char *what;
        const char *then; // what the spawned job does once the host's job ended
        const char *line; // what it writes then
    } cases[] = {
        {"ends once the host's job is reaped",
         "while kill -0 \"$1\" 2>/dev/null; do sleep 0.05; done; echo written after the end",
         "written after the end"},
        {"does not end", "echo written before being ended; exec sleep 600",
         "written before being ended"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostRunner host;
        const std::string fifo = host.dir().join("held");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        const std::string script = "cat " + fifo + " >/dev/null; " + c.then;
        const HostRun r =
            host.run({"-n", "1", DUVA_SPAWN_CLIENT_PROGRAM, "leave", fifo, script}, 60);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(has_line(r, "rank 0 leave spawned 0")) << r.out << r.err;
        EXPECT_EQ(1u, count_lines(r.out, c.line)) << r.out << r.err;
    }
}

// A signal to the host while it waits for a job it spawned to end ends that
// job at once, what it wrote printed, and the host exits with its own job's
// status. The spawned job marks that it runs on once the process of the
// host's job ($1) is gone, reaped by the host.
TEST(HostSpawn, ASignalToTheHostCutsItsWaitForASpawnedJobShort)
{
    HostRunner host;
    const std::string fifo = host.dir().join("held");
    const std::string mark = host.dir().join("running-on");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string script = "cat " + fifo +
                               " >/dev/null; while kill -0 \"$1\" 2>/dev/null; do sleep 0.05; "
                               "done; echo written before the signal; touch " +
                               mark + "; exec sleep 600";
    const pid_t pid = host.start({"-n", "1", DUVA_SPAWN_CLIENT_PROGRAM, "leave", fifo, script});
    const bool running_on = duva_test::wait_in_dir(
        host.dir().path(), [&] { return 0 == access(mark.c_str(), F_OK); }, 30000);
    if (!running_on) {
        kill(pid, SIGKILL);
    }
    ASSERT_TRUE(running_on) << host.finish(pid, 60).err;
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    const HostRun r = host.finish(pid, 60);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - signalled;
    // Less than the 5 seconds the host would give the spawned job from the
    // end of its own job.
    EXPECT_GT(4.0, took.count()) << r.err;
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(1u, count_lines(r.out, "written before the signal")) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("duva_host: got Terminated: ending the jobs it spawned"))
        << r.err;
}

// A request too large for a job, or for no process, is refused at once
// with -27 and a message, and nothing starts; the host goes on serving.
TEST(HostSpawn, RequestsThatDoNotFitAJobAreRefusedAndTheHostGoesOn)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "1", DUVA_SPAWN_CLIENT_PROGRAM, "sizes"}, 60);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char *line : {"rank 0 size huge -27", "rank 0 size wrapping -27",
                             "rank 0 size 300 -27", "rank 0 size 257 -27", "rank 0 size none -27",
                             "rank 0 size then 0", "rank 0 size ended 0"}) {
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out << r.err;
    }
    EXPECT_NE(std::string::npos,
              r.err.find("duva_host: spawn refused: more than 256 processes asked for (a job has "
                         "1 to 256 processes)"))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("duva_host: spawn refused: application 0 asks for 0 processes"))
        << r.err;
}

// A spawned job's launch goes once the job has ended: the host soon no
// longer counts the job among those its requester may act on, and it ends
// with its own job instead of waiting for ever for a launch it kept.
TEST(HostSpawn, AnEndedJobsLaunchIsLetGo)
{
    HostRunner host;
    const pid_t pid = host.start({"-n", "1", "--timeout", "60", DUVA_SPAWN_CLIENT_PROGRAM,
                                  "after-end", host.dir().join("kept")});
    const std::string prefix = "rank 0 after-end cleanup ";
    std::string said;
    EXPECT_TRUE(duva_test::wait_for_file(
        host.dir().join("host.out"),
        [&](const std::string &text) {
            const size_t at = text.find(prefix);
            const size_t nl = (std::string::npos == at) ? at : text.find('\n', at);
            said = (std::string::npos == nl) ? "" : text.substr(at, nl - at);
            return !said.empty();
        },
        30000));
    EXPECT_EQ(prefix + "-23", said) << "the host still holds the launch of a job that ended";
    if (prefix + "-23" != said) {
        kill(pid, SIGKILL); // a host holding it would wait for it for ever
    }
    const HostRun r = host.finish(pid, 60);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has_line(r, "rank 0 after-end ended 0")) << r.out << r.err;
}

// Each spawned job's records, descriptors and threads go when it ends: the
// host holds no more after 200 spawns than after 10.
TEST(HostSpawn, AnEndedJobLeavesNothingBehindInTheHost)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "1", DUVA_SPAWN_CLIENT_PROGRAM, "churn", "200"}, 240);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    auto held = [&](const std::string &k, const std::string &what) {
        const std::string prefix = "rank 0 churn " + k + " ";
        for (const std::string &l : r.out_lines()) {
            if (0 == l.compare(0, prefix.size(), prefix)) {
                const size_t at = l.find(" " + what + " ");
                return (std::string::npos == at) ? -1L : std::stol(l.substr(at + what.size() + 2));
            }
        }
        return -1L;
    };
    // A launch may still be leaving when its end is told: a little slack,
    // far below one of each per spawn. Its thread's stack goes back once
    // the thread is joined, so the mappings stay flat too.
    const struct {
        const char *what;
        long slack;
    } held_things[] = {{"fds", 4}, {"threads", 4}, {"maps", 64}};
    for (const auto &h : held_things) {
        SCOPED_TRACE(h.what);
        const long early = held("10", h.what), late = held("200", h.what);
        ASSERT_LT(0, early) << r.out << r.err;
        ASSERT_LT(0, late) << r.out << r.err;
        EXPECT_LE(late, early + h.slack) << r.out;
    }
}

} // namespace
