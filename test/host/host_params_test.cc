// Parameters as a user meets them: a misspelled name is reported with the
// name it was probably meant to be, a refused value names the parameter
// and the value, and duva_host --version and --info describe the build.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "duva_revision.h"
#include "host/host_run.h"

namespace
{

using duva_test::count;
using duva_test::HostRun;
using duva_test::HostRunner;

TEST(HostParams, MisspelledParametersAreReportedWithTheNameMeant)
{
    HostRunner host;
    const std::string file = host.dir().join("params.conf");
    std::ofstream(file) << "# a comment\nptl_base_verbose = 0\nptl_bse_verbose = 1\n";
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::string name_shown;
        std::string where;
        std::string meant; // empty: no suggestion
    } cases[] = {
        {"environment, close to a parameter",
         {"DUVA_MCA_gds_bas_verbose=1"},
         "gds_bas_verbose",
         "the environment, as DUVA_MCA_gds_bas_verbose",
         "gds_base_verbose"},
        {"environment, close to nothing",
         {"DUVA_MCA_frobnicate=2"},
         "frobnicate",
         "the environment, as DUVA_MCA_frobnicate",
         ""},
        {"parameter file",
         {"DUVA_MCA_mca_base_param_files=" + file},
         "ptl_bse_verbose",
         "the file " + file + ", line 3",
         "ptl_base_verbose"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The host's server reports it once for the whole job; its clients
        // inherit the setting and stay quiet about it.
        std::vector<std::string> args = {DUVA_HOST_PROGRAM, "-n", "2", DUVA_HELLO_PROGRAM};
        const HostRun r = host.run_program(args, c.env);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(2u, r.out_lines().size()) << r.out;
        EXPECT_EQ(1u, count(r.err, "No parameter is named \"" + c.name_shown + "\"")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Set in: " + c.where)) << r.err;
        if (c.meant.empty()) {
            EXPECT_EQ(std::string::npos, r.err.find("Did you mean")) << r.err;
        } else {
            EXPECT_NE(std::string::npos, r.err.find("Did you mean: " + c.meant + "\n")) << r.err;
        }
    }
}

TEST(HostParams, ASingletonReportsMisspelledParametersItself)
{
    HostRunner alone;
    const HostRun r = alone.run_program(
        {DUVA_HELLO_PROGRAM}, {"DUVA_NAMESPACE", "DUVA_RANK", "DUVA_SERVER_URI41",
                               "DUVA_MCA_ptl_base_verbos=1", "DUVA_MCA_ptl_base_verbose=0",
                               // A parameter of the server, which a client
                               // does not register: not taken for a mistake.
                               "DUVA_MCA_pmdl_base_verbose=0"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, count(r.err, "No parameter is named")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("\"ptl_base_verbos\"")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Did you mean: ptl_base_verbose")) << r.err;
}

TEST(HostParams, RefusedValuesNameTheParameterAndTheValue)
{
    const struct {
        const char *setting;
        const char *parameter;
        const char *value;
    } cases[] = {
        // A word that is no verbosity level.
        {"DUVA_MCA_ptl_base_verbose=loud", "ptl_base_verbose", "loud"},
        // No number at all.
        {"DUVA_MCA_ptl_base_max_msg_size=abc", "ptl_base_max_msg_size", "abc"},
        {"DUVA_MCA_ptl_base_disable_ipv4_family=maybe", "ptl_base_disable_ipv4_family", "maybe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        HostRunner host;
        const HostRun r =
            host.run_program({DUVA_HOST_PROGRAM, "-n", "2", DUVA_HELLO_PROGRAM}, {c.setting});
        // The value is refused and the parameter keeps its default: the job
        // runs.
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(2u, r.out_lines().size()) << r.out;
        const size_t at = r.err.find(std::string(c.parameter) + "\n");
        ASSERT_NE(std::string::npos, at) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(std::string(c.value) + "\n", at)) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("failed to start")) << r.err;
    }
}

TEST(HostParams, VersionAndInfoDescribeTheBuild)
{
    HostRunner host;
    const HostRun v = host.run({"--version"});
    EXPECT_EQ(0, v.status) << v.err;
    EXPECT_EQ(0u, v.out.find("duva_host (procmgmt) ")) << v.out;
    // The library line names the revision the build found, or leaves the
    // field out; never an empty one.
    const std::string revision = DUVA_REVISION;
    EXPECT_NE(std::string::npos,
              v.out.find(revision.empty() ? "\nlibrary: Corvane 5.1.0a1 (DUVa Standard: 4.1)\n"
                                          : "\nlibrary: Corvane 5.1.0a1, repo rev: " + revision +
                                                " (DUVa Standard: 4.1)\n"))
        << v.out;

    const HostRun info =
        host.run_program({DUVA_HOST_PROGRAM, "--info"}, {"DUVA_MCA_ptl_base_max_msg_size=32"});
    EXPECT_EQ(0, info.status) << info.err;
    EXPECT_TRUE(info.err.empty()) << info.err;
    const std::string &out = info.out;
    EXPECT_EQ(0u, out.find(v.out)) << "the versions first";
    for (const char *part :
         {"Components built in:\n", "  ptl: client, server, tool\n",
          "Components loadable (plug-ins found on the component path ", "Parameters:\n"}) {
        EXPECT_NE(std::string::npos, out.find(part)) << part;
    }
    // Each parameter with its value, source and description, the
    // verbosity of every framework among them (the server's too).
    EXPECT_NE(std::string::npos,
              out.find("parameter \"ptl_base_max_msg_size\" (current value: \"32\", data "
                       "source: environment"))
        << out;
    EXPECT_NE(std::string::npos, out.find("      Verbosity level for the ptl framework")) << out;
    for (const char *fw :
         {"bfrops", "gds", "pcompress", "plog", "pmdl", "preg", "psec", "psquash", "pstrg"}) {
        EXPECT_NE(std::string::npos,
                  out.find(std::string("parameter \"") + fw + "_base_verbose\" (current value: "))
            << fw;
    }
}

} // namespace
