// Client programs that use the library, run under the duva_host program:
// they join the job the host registered, read its data and leave, in every
// answering mode of the host's table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

TEST(HostClients, HelloJoinsTheJobInEveryMode)
{
    const struct {
        const char *mode;
        bool joins; // whether DUVa_Init reaches the server
    } cases[] = {
        {"later", true},
        {"inline", true},
        {"absent", true},
        {"refuse", false}, // the host refuses each connection
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const HostRun r = host.run({"--ops", c.mode, "-n", "4", DUVA_HELLO_PROGRAM}, 60);
        if (!c.joins) {
            // Each process then runs as a singleton, and says why.
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("could not reach the launcher's server"))
                << r.err;
            EXPECT_EQ(4u, r.out_lines().size()) << r.out;
            EXPECT_NE(std::string::npos, r.out.find(" of 1 in job job-")) << r.out;
            continue;
        }
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = r.out_lines();
        ASSERT_EQ(4u, lines.size()) << r.out << r.err;
        std::set<std::string> seen;
        for (const std::string &l : lines) {
            // "Hello from rank R of 4 in job job-<pid>"
            SCOPED_TRACE(l);
            EXPECT_EQ(0u, l.find("Hello from rank "));
            EXPECT_NE(std::string::npos, l.find(" of 4 in job job-"));
            seen.insert(l.substr(0, l.find(" of ")));
        }
        EXPECT_EQ(4u, seen.size()) << "each rank once";
    }
}

} // namespace

namespace
{

// The README's commands name the examples without a path, and a user's
// PATH does not hold them: the host finds them beside itself.
TEST(HostClients, TheReadmesCommandsRunTheExamplesByName)
{
    const struct {
        std::vector<std::string> args;
        const char *found; // in the output, on standard error for putgetdemo
    } cases[] = {
        {{"-n", "2", "--", "hello"}, " of 2 in job job-"},
        {{"-n", "4", "--nodes", "2", "--", "putgetdemo"}, "Ghex for"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        HostRunner host;
        std::vector<std::string> argv = {DUVA_HOST_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const HostRun r = host.run_program(argv, {"PATH=/usr/bin:/bin"}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.found)) << r.out << r.err;
    }
}

// Four processes on one node: each reads the local key and the 128-byte
// value of every other process, asking as soon as it has committed its own,
// so that some of its requests wait on the server for the other's commit.
TEST(HostClients, PutgetdemoReadsEveryLocalKeyAndValue)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HostRunner host;
        const HostRun r = host.run({"-n", "4", DUVA_PUTGETDEMO_PROGRAM}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("failed")) << r.err;
        size_t local = 0;
        size_t ghex = 0;
        for (size_t at = 0; std::string::npos != (at = r.err.find("Local value for", at)); ++at) {
            ++local;
        }
        for (size_t at = 0; std::string::npos != (at = r.err.find("Ghex for", at)); ++at) {
            ++ghex;
        }
        EXPECT_EQ(16u, local) << r.err;
        EXPECT_EQ(12u, ghex) << "no process reads its own" << r.err;
    }
}

} // namespace

namespace
{

// Programs linked with the static library users link, which carries its
// own C++ runtime with every name but the library's exported ones hidden: a
// C program and a C++ program with a runtime of its own each wire up with
// the others of their job (put, commit, fence, get of another process's
// value), and the library's exceptions and the program's stay apart
// (bundle_catch.c, bundle_client_cxx.cc).
TEST(HostClients, ProgramsLinkedWithTheUsersStaticLibraryWireUp)
{
    const struct {
        const char *program;
        const char *suffix;
    } cases[] = {
        {DUVA_BUNDLE_CLIENT_PROGRAM, ""},
        {DUVA_BUNDLE_CLIENT_CXX_PROGRAM, " (C++)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        HostRunner host;
        const HostRun r = host.run({"-n", "3", c.program}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = r.out_lines();
        EXPECT_EQ((std::set<std::string>{std::string("rank 0 ok") + c.suffix,
                                         std::string("rank 1 ok") + c.suffix,
                                         std::string("rank 2 ok") + c.suffix}),
                  std::set<std::string>(lines.begin(), lines.end()))
            << r.out << r.err;
    }
}

// A client of the public headers gets values of every kind that owns
// memory, from each process of the job, and releases each through
// duva_value_destruct; the address-sanitizer build fails the run on
// anything left behind.
TEST(HostClients, ValueClientReleasesWhatGetHandsBack)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "3", DUVA_VALUE_CLIENT_PROGRAM}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    std::set<std::string> lines;
    for (const std::string &l : r.out_lines()) {
        lines.insert(l);
    }
    // Per rank: the job size, five keys of each of three ranks, and every
    // key at once of the two others.
    EXPECT_EQ((std::set<std::string>{"rank 0 released 18 values", "rank 1 released 18 values",
                                     "rank 2 released 18 values"}),
              lines)
        << r.out << r.err;
}

// A launcher's variable the client cannot take is refused, naming the
// variable and the value, never read as something else (a rank "abc" read
// as 0 would give two processes one rank).
TEST(HostClients, MalformedLauncherVariablesAreRefused)
{
    const struct {
        const char *name;
        std::string value;
        bool refused;
    } cases[] = {
        {"DUVA_RANK", "abc", true},
        {"DUVA_RANK", "", true},
        {"DUVA_RANK", "1x", true},
        {"DUVA_RANK", "-1", true},
        {"DUVA_RANK", "4294967295", true}, // the undefined rank
        {"DUVA_RANK", "4294967296", true},
        {"DUVA_NAMESPACE", "", true},
        {"DUVA_NAMESPACE", std::string(256, 'n'), true},
        {"DUVA_VERSION", "abc", true},
        {"DUVA_VERSION", "5.1.", true},
        {"DUVA_VERSION", "256.1.0", true},
        {"DUVA_BFROP_BUFFER_TYPE", "FULLY", true},
        // What launchers set, and the forms the version may take.
        {"DUVA_VERSION", "5.1.0a1", false},
        {"DUVA_VERSION", "v4.2", false},
        {"DUVA_BFROP_BUFFER_TYPE", "DUVA_BFROP_BUFFER_FULLY_DESC", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        HostRunner host;
        // The host sets the launcher's variables; env changes one.
        const HostRun rr =
            host.run({"/usr/bin/env", std::string(c.name) + "=" + c.value, DUVA_HELLO_PROGRAM}, 60);
        if (c.refused) {
            EXPECT_EQ(1, rr.status) << rr.err;
            EXPECT_NE(std::string::npos, rr.err.find(std::string("Variable: ") + c.name)) << rr.err;
            EXPECT_NE(std::string::npos, rr.err.find("Value:    " + c.value + "\n")) << rr.err;
            EXPECT_NE(std::string::npos, rr.err.find("DUVa_Init failed: BAD-PARAM")) << rr.err;
            EXPECT_TRUE(rr.out.empty()) << rr.out;
        } else {
            EXPECT_EQ(0, rr.status) << rr.err;
            EXPECT_EQ(0u, rr.out.find("Hello from rank 0 of 1 in job job-")) << rr.out << rr.err;
        }
    }
}

// Started by hand (no launcher's variable), hello runs as a singleton
// without a word; started by a launcher whose server it cannot reach, it
// runs as a singleton too, and says so, naming what it tried.
TEST(HostClients, HelloRunsAsASingletonAndSaysWhenItsServerIsUnreachable)
{
    const std::vector<std::string> unset = {
        "DUVA_NAMESPACE",   "DUVA_RANK",        "DUVA_SERVER_URI41",
        "DUVA_SERVER_URI4", "DUVA_SERVER_URI3", "DUVA_SERVER_URI21",
        "DUVA_SERVER_URI2", "DUVA_VERSION",     "DUVA_BFROP_BUFFER_TYPE"};
    {
        HostRunner alone;
        const HostRun r = alone.run_program({DUVA_HELLO_PROGRAM}, unset);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0u, r.out.find("Hello from rank 0 of 1 in job singleton.")) << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    const struct {
        const char *name;
        std::vector<std::string> env;
        const char *tried;
    } cases[] = {
        // Port 1 on loopback: nobody listens there.
        {"an address variable",
         {"DUVA_SERVER_URI41=srv.0;tcp4://127.0.0.1:1"},
         "the server named by DUVA_SERVER_URI41=srv.0;tcp4://127.0.0.1:1"},
        {"no address variable", {}, "no server address variable is set"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRunner launched;
        std::vector<std::string> env = unset;
        env.insert(env.end(), {"DUVA_NAMESPACE=job-1", "DUVA_RANK=2"});
        env.insert(env.end(), c.env.begin(), c.env.end());
        const HostRun r = launched.run_program({DUVA_HELLO_PROGRAM}, env);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0u, r.out.find("Hello from rank 2 of 1 in job job-1")) << r.out;
        EXPECT_NE(std::string::npos, r.err.find("(DUVA_NAMESPACE=job-1, DUVA_RANK=2)")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("could not reach the launcher's server")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.tried)) << r.err;
    }
}

} // namespace
