// The two launcher personalities: their option tables and parsing, the
// conversion of deprecated options into current ones (and the conflicts it
// refuses), the checks of mapping, ranking, binding, output and display
// values, environment parsing, proxy detection, a child's environment, and
// the selection of the personalities.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "velk/core/cmd_line.h"
#include "velk/core/object.h"
#include "velk/core/records.h"
#include "velk/core/text.h"
#include "velk/mca/schizo/base/base.h"
#include "velk/mca/schizo/hydra/schizo_hydra.h"
#include "velk/mca/schizo/velk/schizo_velk.h"

namespace
{

// An argv of malloc'd texts, as the personalities get it.
char **make_argv(const std::vector<std::string> &args)
{
    // Starts as null and grows with each append, so an empty list of arguments gives a null argv.
    char **argv = nullptr;
    for (const std::string &a : args) {
        // EXPECT and not ASSERT, since gtest's fatal checks return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(0, velk_argv_append_nosize(&argv, a.c_str()));
    }
    return argv;
}

// Copies the texts, so the result outlives the argv it came from; a null argv gives an empty
// vector.
std::vector<std::string> to_vector(char **argv)
{
    std::vector<std::string> out;
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        out.emplace_back(argv[i]);
    }
    return out;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &a : v) {
        s += (s.empty() ? "" : " ") + a;
    }
    return s;
}

// What one conversion left behind, held as copies so that the C argv can be freed before the
// caller compares anything.
struct Converted {
    int rc;
    std::vector<std::string> argv;
    std::string err;
};

// Runs a personality's parse_deprecated_cli on a fresh argv and returns its code, the rewritten
// arguments and what it printed. A refusal is no failure here; the caller judges the code.
Converted convert(velk_schizo_base_module_t &module, const std::vector<std::string> &args)
{
    char **argv = make_argv(args);
    int argc = velk_argv_count(argv);
    testing::internal::CaptureStderr();
    // Both go in by address because a conversion can change the length: "--tag-output" is one
    // word, its replacement "--output tag" is two.
    const int rc = module.parse_deprecated_cli(nullptr, &argc, &argv);
    Converted c{rc, to_vector(argv), testing::internal::GetCapturedStderr()};
    // The count must follow the array after conversions and refusals alike.
    EXPECT_EQ(argc, velk_argv_count(argv));
    velk_argv_free(argv);
    return c;
}

// A parser over a personality's table after parsing args.
struct Parsed {
    // Created by the member initialiser, so the parser exists before the constructor's body fills
    // it with the option table.
    velk_cmd_line_t *cli = velk_cmd_line_create();
    char **argv = nullptr;
    Parsed(velk_schizo_base_module_t &module, const std::vector<std::string> &args)
    {
        EXPECT_EQ(0, module.define_cli(cli));
        argv = make_argv(args);
        // With false an option that the table does not know makes the parse fail, so a test using
        // this type must pass known options only.
        EXPECT_EQ(0, velk_cmd_line_parse(cli, false, velk_argv_count(argv), argv));
    }
    // The argv is kept as long as the parser and freed after it, so tests can pass both on, as the
    // help test does.
    ~Parsed()
    {
        velk_cmd_line_free(cli);
        velk_argv_free(argv);
    }
};

TEST(SchizoVelk, DeprecatedOptionsBecomeTheirCurrentForms)
{
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // Several deprecated options that map to the same current one end up in a single comma list,
    // in the order given: "--output-filename f --tag-output" becomes "--output file=f,tag". The
    // value of --output-proctable is dropped along with the option. Renamed objects are changed
    // inside a value too, so "socket:span" becomes "package:span" and keeps its qualifier.
    const Case cases[] = {
        {{"prun", "-N", "4", "app"}, {"prun", "--map-by", "ppr:4:node", "app"}},
        {{"prun", "--tag-output", "app"}, {"prun", "--output", "tag", "app"}},
        {{"prun", "--tag-output", "--timestamp-output", "--xml", "app"},
         {"prun", "--output", "tag,timestamp,xml", "app"}},
        {{"prun", "--output-directory", "/tmp/o", "app"},
         {"prun", "--output", "dir=/tmp/o", "app"}},
        {{"prun", "--output-filename", "f", "--tag-output", "app"},
         {"prun", "--output", "file=f,tag", "app"}},
        {{"prun", "--display-map", "--report-bindings", "app"},
         {"prun", "--display", "map,bind", "app"}},
        {{"prun", "--display-devel-map", "app"}, {"prun", "--display", "map-devel", "app"}},
        {{"prun", "--output-proctable", "x", "app"}, {"prun", "--display", "map-devel", "app"}},
        {{"prun", "--display-allocation", "--display-topo", "app"},
         {"prun", "--display", "allocation,topo", "app"}},
        // The new mapping, qualifiers only, is then given the default
        // directive like any other.
        {{"prun", "--do-not-launch", "app"}, {"prun", "--map-by", "core:DONOTLAUNCH", "app"}},
        {{"prun", "--map-by", "core", "--do-not-launch", "app"},
         {"prun", "--map-by", "core:DONOTLAUNCH", "app"}},
        {{"prun", "--map-by", ":pe=2", "app"}, {"prun", "--map-by", "core:pe=2", "app"}},
        {{"prun", "--map-by", "socket:span", "--bind-to", "socket", "app"},
         {"prun", "--map-by", "package:span", "--bind-to", "package", "app"}},
        {{"prun", "--rank-by", "slot", "app"}, {"prun", "--rank-by", "slot", "app"}},
        {{"prun", "--debug", "app"}, {"prun", "--debug-devel", "app"}},
        // A deprecated option after the application is the application's.
        {{"prun", "--", "app", "--tag-output"}, {"prun", "--", "app", "--tag-output"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.in));
        const Converted got = convert(velk_schizo_velk_module, c.in);
        // The captured text is shown only on failure; a conversion may print its notice and still
        // return 0.
        EXPECT_EQ(0, got.rc) << got.err;
        EXPECT_EQ(c.out, got.argv);
    }
}

TEST(SchizoVelk, ConversionsAreReported)
{
    // The notice has to show both the old and the new form, so the user can correct the command.
    const Converted got = convert(velk_schizo_velk_module, {"prun", "--map-by", "socket", "app"});
    EXPECT_NE(std::string::npos, got.err.find("--map-by socket")) << got.err;
    EXPECT_NE(std::string::npos, got.err.find("--map-by package")) << got.err;
    const Converted tag = convert(velk_schizo_velk_module, {"prun", "--tag-output", "app"});
    EXPECT_NE(std::string::npos, tag.err.find("--tag-output")) << tag.err;
    EXPECT_NE(std::string::npos, tag.err.find("--output tag")) << tag.err;
}

// "-N 2" stands for the directive "ppr:2:node". Beside "core" that makes two directives for one
// --map-by, which is refused, and the message shows both.
TEST(SchizoVelk, PerNodeCountConflictingWithAMappingIsRefused)
{
    const Converted got =
        convert(velk_schizo_velk_module, {"prun", "-N", "2", "--map-by", "core", "app"});
    EXPECT_EQ(VELK_ERR_BAD_PARAM, got.rc);
    EXPECT_NE(std::string::npos, got.err.find("Conflicting directives \"core ppr:2:node\""))
        << got.err;
    // A mapping that gives only qualifiers takes the count's directive.
    const Converted merged =
        convert(velk_schizo_velk_module, {"prun", "-N", "2", "--map-by", ":span", "app"});
    EXPECT_EQ(0, merged.rc) << merged.err;
    EXPECT_EQ((std::vector<std::string>{"prun", "--map-by", "ppr:2:node:span", "app"}),
              merged.argv);
}

TEST(SchizoBase, ConvertRefusesConflictingModifiersAndUnknownOptions)
{
    // Index 3, passed to the calls below, is the place of "--old", the deprecated option being
    // converted; the 0 after it says that no value of that option has to go with it.
    char **argv = make_argv({"prun", "--map-by", "core:oversubscribe", "--old", "app"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BAD_PARAM,
              velk_schizo_base_convert(&argv, 3, 0, "--map-by", nullptr, "nooversubscribe", true));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("  Option --map-by")) << err;
    EXPECT_NE(std::string::npos,
              err.find("Conflicting modifiers \"oversubscribe nooversubscribe\""))
        << err;
    // A refused conversion leaves the arguments as they were, and the calls below rely on that,
    // since they go on with the same argv.
    EXPECT_EQ((std::vector<std::string>{"prun", "--map-by", "core:oversubscribe", "--old", "app"}),
              to_vector(argv));

    testing::internal::CaptureStderr();
    // "--host" is not among the options this function can convert to, so the call fails before it
    // changes anything; the later conversion still finds "--old" at index 3.
    EXPECT_EQ(VELK_ERR_BAD_PARAM,
              velk_schizo_base_convert(&argv, 3, 0, "--host", nullptr, "x", true));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("UNRECOGNIZED OPTION: --host")) << err;

    // A modifier that does not conflict is appended, and the deprecated
    // option goes.
    EXPECT_EQ(0, velk_schizo_base_convert(&argv, 3, 0, "--map-by", nullptr, "span", false));
    EXPECT_EQ((std::vector<std::string>{"prun", "--map-by", "core:oversubscribe:span", "app"}),
              to_vector(argv));
    velk_argv_free(argv);

    // --tune lists are merged, the earlier occurrence's values first.
    argv = make_argv({"prun", "--tune", "a,b", "--am", "b,c", "app"});
    testing::internal::CaptureStderr();
    // Index 3 is "--am", and the 1 makes its value "b,c" go with it. Merged into "a,b" the result
    // is "a,b,c": the shared b stays once.
    EXPECT_EQ(0, velk_schizo_base_convert(&argv, 3, 1, "--tune", nullptr, nullptr, true));
    (void) testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<std::string>{"prun", "--tune", "a,b,c", "app"}), to_vector(argv));
    velk_argv_free(argv);
}

TEST(SchizoHydra, MpichFormsBecomeNativeForms)
{
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // The same word can convert differently by option: "machine" becomes "none" for --bind-to but
    // "slot" for --map-by. Only the part before the colon is translated, so "C:pe=2" becomes
    // "core:pe=2". A mapping made of a qualifier alone stays ":NOLOCAL" here, while the velk
    // personality puts "core" in front in the same situation. --gpus-per-proc comes out unchanged
    // and with code 0.
    const Case cases[] = {
        {{"mpiexec", "--bind-to", "rr", "app"}, {"mpiexec", "--bind-to", "core", "app"}},
        {{"mpiexec", "--bind-to", "machine", "app"}, {"mpiexec", "--bind-to", "none", "app"}},
        {{"mpiexec", "--bind-to", "socket:report", "app"},
         {"mpiexec", "--bind-to", "package:report", "app"}},
        {{"mpiexec", "--map-by", "socket", "app"}, {"mpiexec", "--map-by", "package", "app"}},
        {{"mpiexec", "--map-by", "machine", "app"}, {"mpiexec", "--map-by", "slot", "app"}},
        {{"mpiexec", "--map-by", "C:pe=2", "app"}, {"mpiexec", "--map-by", "core:pe=2", "app"}},
        {{"mpiexec", "--map-by", "T", "app"}, {"mpiexec", "--map-by", "hwthread", "app"}},
        {{"mpiexec", "--map-by", "N", "app"}, {"mpiexec", "--map-by", "numa", "app"}},
        // Native names are kept, whatever letter they start with.
        {{"mpiexec", "--map-by", "node", "app"}, {"mpiexec", "--map-by", "node", "app"}},
        {{"mpiexec", "--map-by", "slot", "app"}, {"mpiexec", "--map-by", "slot", "app"}},
        {{"mpiexec", "--prepend-rank", "app"}, {"mpiexec", "--output", "rank", "app"}},
        {{"mpiexec", "--outfile-pattern", "out.%r", "app"},
         {"mpiexec", "--output", "file=out.%r:pattern", "app"}},
        {{"mpiexec", "--skip-launch-node", "app"}, {"mpiexec", "--map-by", ":NOLOCAL", "app"}},
        {{"mpiexec", "--map-by", "core", "--skip-launch-node", "app"},
         {"mpiexec", "--map-by", "core:NOLOCAL", "app"}},
        {{"mpiexec", "--gpus-per-proc", "app"}, {"mpiexec", "--gpus-per-proc", "app"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.in));
        const Converted got = convert(velk_schizo_hydra_module, c.in);
        EXPECT_EQ(0, got.rc) << got.err;
        EXPECT_EQ(c.out, got.argv);
    }
}

TEST(SchizoBase, DirectivesAndQualifiersAreChecked)
{
    // The shared tables of allowed words; the checker gets a pair of them with each call and does
    // not pick them by the option's name.
    const auto &t = velk_schizo_base_sanity_tables;
    struct Case {
        const char *option;
        const char *value;
        int valid;
        const char *message; // a text the refusal shows
    };
    // Case does not matter and a shortened directive such as "c" passes. The part before the colon
    // is the directive and the part after it a comma list of qualifiers, where "pe=2" is matched
    // by its name. "ppr" takes two more fields first, so in "ppr:2:NODE:pe=2" the qualifier is the
    // fourth field. "socket" is refused because only the conversion of deprecated options turns it
    // into "package".
    const Case cases[] = {
        {"map-by", "c", 1, nullptr},
        {"map-by", "CORE", 1, nullptr},
        {"map-by", "core:pe=2,span", 1, nullptr},
        {"map-by", ":oversubscribe", 1, nullptr},
        {"map-by", "help", 1, nullptr},
        {"map-by", "ppr:2:node", 1, nullptr},
        {"map-by", "ppr:2:NODE:pe=2", 1, nullptr},
        {"map-by", "ppr:2:socket", 0,
         "ppr:2:[slot,hwthread,core,l1cache,l2cache,l3cache,package,node]"},
        {"map-by", "ppr:x:node", 0, "ppr:[Number of procs/object]:node"},
        {"map-by", "ppr:2:node:bogus", 0, "bogus"},
        {"map-by", "bogus", 0, "slot,hwthread,core"},
        {"map-by", "core:bogus", 0, "bogus"},
        {"map-by", ":bogus", 0, "bogus"},
        {"rank-by", "slot:fill", 1, nullptr},
        {"rank-by", "seq", 0, "seq"},
        {"bind-to", "core:report,if-supported", 1, nullptr},
        {"bind-to", "node", 0, "node"},
        {"output", "tag", 1, nullptr},
        {"output", "dir=/tmp/x", 1, nullptr},
        {"output", "rank", 0, "rank"},
        {"display", "map:none", 1, nullptr},
        {"display", "bogus", 0, "bogus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const char *const *dirs = nullptr;
        const char *const *quals = nullptr;
        const std::string o = c.option;
        if (o == "map-by") {
            dirs = t.map_by_directives;
            quals = t.map_by_qualifiers;
        } else if (o == "rank-by") {
            dirs = t.rank_by_directives;
            quals = t.rank_by_qualifiers;
        } else if (o == "bind-to") {
            dirs = t.bind_to_directives;
            quals = t.bind_to_qualifiers;
        } else if (o == "output") {
            dirs = t.output_directives;
            quals = t.output_qualifiers;
        } else {
            // Only "display" is left at this point. A row with a new option needs its own branch
            // above, or it would be checked against the display tables.
            dirs = t.display_directives;
            quals = t.display_qualifiers;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.valid, velk_schizo_base_check_directives(c.option, dirs, quals, c.value));
        const std::string err = testing::internal::GetCapturedStderr();
        if (nullptr == c.message) {
            // An accepted value must be silent: even a harmless notice would fail the row.
            EXPECT_EQ("", err);
        } else {
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        }
    }
}

TEST(SchizoBase, SanityChecksTheWholeCommandLine)
{
    struct Case {
        velk_schizo_base_module_t *module;
        std::vector<std::string> args;
        int rc;
        const char *message;
    };
    // The rows show rules that span the command line: --map-by may be given once, and binding to
    // "hwthread" needs the hwtcpus qualifier on the mapping. They also show that the personalities
    // differ: "l4cache" and "rank:pattern" pass for hydra and fail for velk.
    const Case cases[] = {
        {&velk_schizo_velk_module,
         {"prun", "--map-by", "core", "--bind-to", "core", "app"},
         0,
         nullptr},
        {&velk_schizo_velk_module,
         {"prun", "--map-by", "core", "--map-by", "slot", "app"},
         VELK_ERR_SILENT,
         "map-by"},
        {&velk_schizo_velk_module,
         {"prun", "--bind-to", "hwthread", "app"},
         VELK_ERR_SILENT,
         "HWTCPUS"},
        {&velk_schizo_velk_module,
         {"prun", "--bind-to", "hwthread", "--map-by", "core:hwtcpus", "app"},
         0,
         nullptr},
        {&velk_schizo_velk_module,
         {"prun", "--map-by", "l4cache", "app"},
         VELK_ERR_SILENT,
         "l4cache"},
        {&velk_schizo_hydra_module, {"mpiexec", "--map-by", "l4cache", "app"}, 0, nullptr},
        {&velk_schizo_velk_module,
         {"prun", "--output", "tag:pattern", "app"},
         VELK_ERR_SILENT,
         "pattern"},
        {&velk_schizo_hydra_module, {"mpiexec", "--output", "rank:pattern", "app"}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Parsing comes before the capture, so the captured text holds only what check_sanity
        // printed. The deprecated-option conversion is not run, so the values reach the check as
        // written in the row.
        Parsed p(*c.module, c.args);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.rc, c.module->check_sanity(p.cli));
        const std::string err = testing::internal::GetCapturedStderr();
        // Rows without a message leave the output unchecked, unlike the directive test above.
        if (nullptr != c.message) {
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        }
    }
}

TEST(SchizoVelk, OptionTablesParse)
{
    Parsed p(velk_schizo_velk_module,
             {"prun", "-np", "4", "-x", "FOO=1", "--velkmca", "a", "b", "-H", "h1", "app", "-x"});
    EXPECT_STREQ("4", velk_cmd_line_get_param(p.cli, "np", 0, 0));
    // "np" and "c" name the same option, so the value given as -np is found under both.
    EXPECT_STREQ("4", velk_cmd_line_get_param(p.cli, "c", 0, 0));
    EXPECT_STREQ("FOO=1", velk_cmd_line_get_param(p.cli, "x", 0, 0));
    // The second "-x" stands after "app" and belongs to the application, so it is not counted.
    EXPECT_EQ(1, velk_cmd_line_get_ninsts(p.cli, "x"));
    // The last two arguments pick the occurrence and the value within it, both from 0; "a" is
    // value 0 and "b" value 1 of the first --velkmca.
    EXPECT_STREQ("b", velk_cmd_line_get_param(p.cli, "velkmca", 0, 1));
    EXPECT_STREQ("h1", velk_cmd_line_get_param(p.cli, "host", 0, 0));
    // Counting from "prun" as 0, "app" is word 10: the tail begins at the first word that is
    // neither an option nor a value of one.
    EXPECT_EQ(10, velk_cmd_line_get_tail_index(p.cli));

    // An integer option refuses a text; the master's options exist only in
    // the master.
    velk_cmd_line_t *cli = velk_cmd_line_create();
    // The flag is read while the table is built, so it must be set before
    // velk_schizo_velk_define_cli; changing it later would not alter a parser already filled.
    velk_schizo_velk_is_master = false;
    ASSERT_EQ(0, velk_schizo_velk_define_cli(cli));
    // The casts only satisfy the char ** parameter. These are string literals, so the parser must
    // not write to them.
    char *bad[] = {const_cast<char *>("prun"), const_cast<char *>("-np"),
                   const_cast<char *>("four"), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BAD_PARAM, velk_cmd_line_parse(cli, false, 3, bad));
    char *master[] = {const_cast<char *>("prun"), const_cast<char *>("--daemonize"), nullptr};
    EXPECT_EQ(VELK_ERR_BAD_PARAM, velk_cmd_line_parse(cli, false, 2, master));
    (void) testing::internal::GetCapturedStderr();
    velk_cmd_line_free(cli);
    cli = velk_cmd_line_create();
    velk_schizo_velk_is_master = true;
    ASSERT_EQ(0, velk_schizo_velk_define_cli(cli));
    // The very words refused above are accepted, so the flag alone makes the difference.
    EXPECT_EQ(0, velk_cmd_line_parse(cli, false, 2, master));
    EXPECT_TRUE(velk_cmd_line_is_taken(cli, "daemonize"));
    // The flag is global and would otherwise carry over into tests that run later in this process.
    velk_schizo_velk_is_master = false;
    velk_cmd_line_free(cli);

    // The hydra table adds its options and drops spawn-timeout.
    Parsed h(velk_schizo_hydra_module,
             {"mpiexec", "--zenamca", "a", "b", "--fwd-mpirun-port", "--with-ft", "ulfm", "app"});
    EXPECT_TRUE(velk_cmd_line_is_taken(h.cli, "fwd-mpirun-port"));
    EXPECT_STREQ("ulfm", velk_cmd_line_get_param(h.cli, "with-ft", 0, 0));
    velk_cmd_line_t *hydra = velk_cmd_line_create();
    ASSERT_EQ(0, velk_schizo_hydra_define_cli(hydra));
    char *spawn[] = {const_cast<char *>("mpiexec"), const_cast<char *>("--spawn-timeout"),
                     const_cast<char *>("5"), nullptr};
    // Parsed cannot be used for this row, since it demands that the parse succeeds.
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BAD_PARAM, velk_cmd_line_parse(hydra, false, 3, spawn));
    (void) testing::internal::GetCapturedStderr();
    velk_cmd_line_free(hydra);
}

TEST(SchizoVelk, GenericParameterOptionIsRefused)
{
    char *argv[] = {const_cast<char *>("prun"), const_cast<char *>("--mca"),
                    const_cast<char *>("plm"),  const_cast<char *>("rsh"),
                    const_cast<char *>("app"),  nullptr};
    testing::internal::CaptureStderr();
    // The refusal returns VELK_ERR_SILENT after printing, and the message repeats both the
    // parameter's name and its value.
    EXPECT_EQ(VELK_ERR_SILENT, velk_schizo_velk_parse_cli(5, 0, argv, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("plm")) << err;
    EXPECT_NE(std::string::npos, err.find("rsh")) << err;
    char *ok[] = {const_cast<char *>("prun"), const_cast<char *>("--velkmca"),
                  const_cast<char *>("plm"), const_cast<char *>("rsh"), nullptr};
    // The same name and value pass once the option says which project they are for.
    EXPECT_EQ(0, velk_schizo_velk_parse_cli(4, 0, ok, nullptr));
}

// Clears the variables that the code under test puts into this process's own environment. All
// tests share that environment, so a leftover could change the outcome of a later one.
class SchizoEnv : public testing::Test
{
  protected:
    void TearDown() override
    {
        // Removing a variable that was not set does no harm, so one list serves every test of the
        // fixture.
        for (const char *v :
             {"VELK_MCA_plm_x", "ZENA_MCA_rmaps_y", "DUVA_MCA_ptl_z", "VELK_SCHIZO_TEST_HOME",
              "VELK_MCA_rmaps_default_inherit", "VELK_MCA_rmaps_default_mapping_policy"}) {
            unsetenv(v);
        }
    }
};

TEST_F(SchizoEnv, ParametersAreForwardedOnce)
{
    // "rmaps" is a parameter of this runtime, so the ZENA_ variable naming it is taken over, while
    // the one for "btl" is left out. The value begins after the first "=", so "ptl_z=a=b" gives
    // the value "a=b".
    char **src = make_argv({"VELK_MCA_plm_x=1", "ZENA_MCA_rmaps_y=2", "ZENA_MCA_btl_y=3",
                            "DUVA_MCA_ptl_z=a=b", "PATH=/bin"});
    char **dst = nullptr;
    // With true each variable becomes three words, the option, the name without its prefix, and
    // the value; with false, further down, it is copied as NAME=value.
    ASSERT_EQ(0, velk_schizo_velk_parse_env(nullptr, src, &dst, true));
    // The second call gets the filled list and must recognise what is already there, or each
    // triple would appear twice.
    ASSERT_EQ(0, velk_schizo_velk_parse_env(nullptr, src, &dst, true));
    EXPECT_EQ((std::vector<std::string>{"--velkmca", "plm_x", "1", "--velkmca", "rmaps_y", "2",
                                        "--duvamca", "ptl_z", "a=b"}),
              to_vector(dst));
    velk_argv_free(dst);

    // Into an environment: each variable once, and the current environment
    // gets them too since the source is another one.
    dst = nullptr;
    ASSERT_EQ(0, velk_schizo_velk_parse_env(nullptr, src, &dst, false));
    ASSERT_EQ(0, velk_schizo_velk_parse_env(nullptr, src, &dst, false));
    EXPECT_EQ(
        (std::vector<std::string>{"VELK_MCA_plm_x=1", "ZENA_MCA_rmaps_y=2", "DUVA_MCA_ptl_z=a=b"}),
        to_vector(dst));
    EXPECT_STREQ("1", getenv("VELK_MCA_plm_x"));
    // A variable that was filtered out of the list must not reach the process environment either.
    EXPECT_EQ(nullptr, getenv("ZENA_MCA_btl_y"));
    velk_argv_free(dst);
    velk_argv_free(src);
}

TEST_F(SchizoEnv, ExportedVariablesAreAddedOnceAndConflictsRefused)
{
    // Needed by the "-x" below that names this variable without a value: such a request takes the
    // value from the current environment.
    setenv("VELK_SCHIZO_TEST_HOME", "/home/t", 1);
    // Five requests give three variables. The quotes around "QUOTED=a b" are removed, the missing
    // variable is reported and skipped without failing the call, and the repeated "FOO=bar" is
    // dropped because its value is the same.
    Parsed p(velk_schizo_velk_module,
             {"prun", "-x", "FOO=bar", "-x", "\"QUOTED=a b\"", "-x", "VELK_SCHIZO_TEST_HOME", "-x",
              "VELK_SCHIZO_TEST_MISSING", "-x", "FOO=bar", "app"});
    char **dst = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, velk_schizo_velk_parse_env(p.cli, nullptr, &dst, false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("VELK_SCHIZO_TEST_MISSING")) << err;
    EXPECT_EQ((std::vector<std::string>{"FOO=bar", "QUOTED=a b", "VELK_SCHIZO_TEST_HOME=/home/t"}),
              to_vector(dst));
    velk_argv_free(dst);

    // The same name with another value leaves no way to choose, so it is refused, and the message
    // shows the second value.
    Parsed conflict(velk_schizo_velk_module, {"prun", "-x", "FOO=bar", "-x", "FOO=baz", "app"});
    dst = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BAD_PARAM, velk_schizo_velk_parse_env(conflict.cli, nullptr, &dst, false));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("baz")) << err;
    velk_argv_free(dst);
}

TEST_F(SchizoEnv, HydraInheritedMappingBecomesParameters)
{
    char *argv[] = {const_cast<char *>("mpiexec"), const_cast<char *>("--map-by"),
                    const_cast<char *>("core:inherit"), nullptr};
    char **target = nullptr;
    // With a target the mapping is appended as two parameters: the inherit switch set to 1 and the
    // mapping text as given, with its qualifier.
    ASSERT_EQ(0, velk_schizo_hydra_parse_cli(3, 0, argv, &target));
    EXPECT_EQ((std::vector<std::string>{"--velkmca", "rmaps_default_inherit", "1", "--velkmca",
                                        "rmaps_default_mapping_policy", "core:inherit"}),
              to_vector(target));
    velk_argv_free(target);
    // Without a target the same parameters go into this process's environment, from where the
    // fixture removes them.
    ASSERT_EQ(0, velk_schizo_hydra_parse_cli(3, 0, argv, nullptr));
    EXPECT_STREQ("core:inherit", getenv("VELK_MCA_rmaps_default_mapping_policy"));
    char *no[] = {const_cast<char *>("mpiexec"), const_cast<char *>("--map-by"),
                  const_cast<char *>("core:noinherit"), nullptr};
    target = nullptr;
    ASSERT_EQ(0, velk_schizo_hydra_parse_cli(3, 0, no, &target));
    // "noinherit" adds nothing, so the target stays the null it was set to.
    EXPECT_EQ(nullptr, target);
    // Hydra forwards no parameters on a command line.
    EXPECT_EQ(VELK_SCHIZO_HANDLED, velk_schizo_hydra_parse_env(nullptr, nullptr, &target, true));
}

TEST_F(SchizoEnv, ProxyDetection)
{
    struct Case {
        const char *path;
        const char *proxy; // VELK_MCA_schizo_proxy, NULL unset
        int velk;
        int hydra;
    };
    // A path decides before the variable is looked at: "/opt/mpich/bin/mpiexec" goes to hydra
    // although the variable says "velk". Without a path the variable's name wins with 100. With
    // neither, velk answers with its ordinary priority and hydra with 0. A name that neither knows
    // gives 0 from both.
    const Case cases[] = {
        {"/usr/bin/velkrun", nullptr, VELK_SCHIZO_VELK_PRIORITY, 0},
        {"/usr/bin/mpiexec.hydra", nullptr, 0, 100},
        {"/opt/mpich/bin/mpiexec", "velk", 0, 100},
        {nullptr, nullptr, VELK_SCHIZO_VELK_PRIORITY, 0},
        {nullptr, "velk", 100, 0},
        {nullptr, "mpich", 0, 100},
        {nullptr, "other", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path ? c.path : "(none)") + " " + (c.proxy ? c.proxy : "-"));
        if (nullptr == c.proxy) {
            unsetenv("VELK_MCA_schizo_proxy");
        } else {
            setenv("VELK_MCA_schizo_proxy", c.proxy, 1);
        }
        EXPECT_EQ(c.velk, velk_schizo_velk_detect_proxy(c.path));
        EXPECT_EQ(c.hydra, velk_schizo_hydra_detect_proxy(c.path));
    }
    unsetenv("VELK_MCA_schizo_proxy");
}

TEST(SchizoVelk, ChildEnvironmentFollowsTheDirectivesInOrder)
{
    char **env = make_argv({"PATH=/bin", "GONE=1", "KEEP=old"});
    // The job's directives are applied before the application's. PATH grows from "/bin" to
    // "/opt/bin:/bin" and then to "/opt/bin:/bin:/usr/bin". A is set to 1 and then to 2 in its old
    // place, ahead of NEWLIST. Appending to a variable that does not exist creates it without a
    // separator. The application's ADD leaves an existing value alone, so KEEP stays "old".
    const velk_schizo_envar_t job[] = {
        {VELK_JOB_UNSET_ENVAR, "GONE", nullptr, 0},
        {VELK_JOB_SET_ENVAR, "A", "1", 0},
        {VELK_JOB_PREPEND_ENVAR, "PATH", "/opt/bin", ':'},
        {VELK_JOB_APPEND_ENVAR, "NEWLIST", "x", ':'},
    };
    const velk_schizo_envar_t app[] = {
        {VELK_APP_ADD_ENVAR, "KEEP", "new", 0},
        {VELK_APP_SET_ENVAR, "A", "2", 0},
        {VELK_APP_APPEND_ENVAR, "PATH", "/usr/bin", ':'},
    };
    // The 4 and the 3 are the lengths of the two arrays and must be changed with them. The
    // environment goes in by address because entries are added to it and the array may move.
    velk_schizo_fork_t fork = {job, 4, app, 3, &env};
    ASSERT_EQ(0, velk_schizo_velk_setup_fork(&fork));
    // VELK_LAUNCHED comes from no directive; the call adds it itself, and ahead of the job's own
    // new variables.
    EXPECT_EQ((std::vector<std::string>{"PATH=/opt/bin:/bin:/usr/bin", "KEEP=old",
                                        "VELK_LAUNCHED=1", "A=2", "NEWLIST=x"}),
              to_vector(env));
    velk_argv_free(env);
}

TEST(SchizoHelp, UsageAndOptionHelp)
{
    Parsed v(velk_schizo_velk_module, {"/usr/bin/prun", "--help"});
    testing::internal::CaptureStderr();
    // VELK_ERR_SILENT means here that the help was printed and nothing more is to be said; without
    // a help option the result is 0, as checked below.
    EXPECT_EQ(VELK_ERR_SILENT, velk_schizo_velk_check_help(v.cli, v.argv));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("prun")) << err;
    EXPECT_NE(std::string::npos, err.find("--map-by")) << err;

    Parsed none(velk_schizo_velk_module, {"prun", "app"});
    EXPECT_EQ(0, velk_schizo_velk_check_help(none.cli, none.argv));

    struct Case {
        std::vector<std::string> args;
        int rc;
        const char *message;
    };
    // An option after --help narrows the text to that option. "-h" gives the general usage like
    // "--help", but "-help" with one dash is not taken as a request for help.
    const Case cases[] = {
        {{"mpiexec", "--help", "--bind-to"}, VELK_ERR_SILENT, "--bind-to <object>"},
        {{"mpiexec", "--help", "--map-by"}, VELK_ERR_SILENT, "--map-by <object>"},
        {{"mpiexec", "--help"}, VELK_ERR_SILENT, "Usage: mpiexec [global opts]"},
        {{"mpiexec", "-h"}, VELK_ERR_SILENT, "Usage: mpiexec [global opts]"},
        {{"mpiexec", "-help"}, 0, nullptr},
        {{"mpiexec", "app"}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Parsed is not used because it insists on a successful parse. Here the second argument is
        // true and the result is dropped, so a row such as "--help --bind-to", where the option
        // has no value, can still reach the help check.
        velk_cmd_line_t *cli = velk_cmd_line_create();
        ASSERT_EQ(0, velk_schizo_hydra_define_cli(cli));
        char **argv = make_argv(c.args);
        testing::internal::CaptureStderr();
        (void) velk_cmd_line_parse(cli, true, velk_argv_count(argv), argv);
        EXPECT_EQ(c.rc, velk_schizo_hydra_check_help(cli, argv));
        err = testing::internal::GetCapturedStderr();
        if (nullptr != c.message) {
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        }
        velk_argv_free(argv);
        velk_cmd_line_free(cli);
    }
}

TEST(SchizoVelk, RunAsRootNeedsPermission)
{
    Parsed allowed(velk_schizo_velk_module, {"prun", "--allow-run-as-root", "app"});
    EXPECT_EQ(0, velk_schizo_velk_allow_run_as_root(allowed.cli));
    // The environment gives permission only when both variables are set; with the confirmation
    // removed below, the remaining one is not enough for root.
    setenv("VELK_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("VELK_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    Parsed plain(velk_schizo_velk_module, {"prun", "app"});
    EXPECT_EQ(0, velk_schizo_velk_allow_run_as_root(plain.cli));
    unsetenv("VELK_ALLOW_RUN_AS_ROOT_CONFIRM");
    // Otherwise it depends on who runs the test.
    testing::internal::CaptureStderr();
    // The expected code is worked out from the effective user: root is refused with
    // VELK_ERR_SILENT, and anyone else gets 0 whatever the variables say.
    EXPECT_EQ(0 == geteuid() ? VELK_ERR_SILENT : 0, velk_schizo_velk_allow_run_as_root(plain.cli));
    (void) testing::internal::GetCapturedStderr();
    unsetenv("VELK_ALLOW_RUN_AS_ROOT");
}

TEST(SchizoSelect, PersonalitiesAreSelectedOnceByPriority)
{
    // Has to be set before the open and select below; velk_schizo_velk_is_master is expected to
    // follow from it.
    velk_process_info.proc_type = VELK_PROC_TYPE_MASTER;
    ASSERT_EQ(0, velk_schizo_base_open());
    ASSERT_EQ(0, velk_schizo_base_select());
    // A second selection must add nothing, or the names collected below would come out twice.
    ASSERT_EQ(0, velk_schizo_base_select());
    std::vector<std::string> names;
    velk_schizo_base_active_module_t *a;
    VELK_LIST_FOREACH(a, &velk_schizo_base.active_modules, velk_schizo_base_active_module_t)
    {
        names.emplace_back(a->module->name);
    }
    // The list is ordered with the higher priority first, so hydra is asked before velk.
    EXPECT_EQ((std::vector<std::string>{"hydra", "velk"}), names);
    EXPECT_TRUE(velk_schizo_velk_is_master);
    EXPECT_FALSE(velk_schizo_base.test_proxy_launch);
    EXPECT_EQ(0, velk_schizo_base_close());
    // Both globals go back to their neutral values, so that a later test does not see a master
    // process.
    velk_schizo_velk_is_master = false;
    velk_process_info.proc_type = 0;
}

} // namespace
