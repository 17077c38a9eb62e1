/*
 * Starts and finalises the runtime repeatedly in one process and checks what each cycle builds,
 * reports and leaves behind. The tests go through the Runtime fixture, which passes attributes to
 * duva_runtime_init, pauses the progress thread before finalising, and judges the result from
 * process-wide state such as duva_globals. Input reaches the runtime as attributes wrapped in Info
 * or as environment variables, which must be set before init. Since globals and environment are
 * shared by the tests, each init needs its matching finalize, or the next test would join a
 * runtime that is already built.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "duva_progress.h"
#include "mca/base/mca_base_framework.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/pif/base/base.h"
#include "mca/plog/base/base.h"
#include "mca/psec/base/base.h"
#include "mca/pstrg/base/base.h"
#include "runtime/duva_rte.h"
#include "runtime/progress_threads.h"
#include "support/scratch_dir.h"
#include "util/if.h"
#include "util/net.h"
#include "util/output.h"

namespace
{

// One attribute for an init call, owning the value it loads. Tests pass the address of the info
// member with a count of 1, so the object has to stay in scope through the init that reads it.
struct Info {
    duva_info_t info = {};
    Info(const char *key, const void *data, duva_data_type_t type)
    {
        // A key shorter than DUVA_MAX_KEYLEN is padded with zeros by strncpy and therefore ends
        // properly.
        strncpy(info.key, key, DUVA_MAX_KEYLEN);
        duva_value_load(&info.value, data, type);
    }
    ~Info() { duva_value_destruct(&info.value); }
};

class Runtime : public ::testing::Test
{
  protected:
    static duva_status_t init(duva_info_t *info = nullptr, size_t ninfo = 0)
    {
        return duva_runtime_init(DUVA_PROC_CLIENT, info, ninfo, nullptr);
    }
    // As the roles do: the progress thread is paused before finalising.
    static void finalize()
    {
        (void) duva_progress_thread_pause(nullptr);
        // The pause result is dropped because a finalize may come when no default loop exists, as
        // the surplus one in the first test does; the pause then answers DUVA_ERR_NOT_FOUND.
        duva_runtime_finalize();
    }
    // True needs both the peer object and a finished psec selection. A false result therefore
    // shows only that at least one of the two is gone.
    static bool built() { return nullptr != duva_globals.mypeer && duva_psec_globals.selected; }
};

TEST_F(Runtime, OnlyTheFirstInitBuildsAndOnlyTheLastFinalizeTearsDown)
{
    // The capture spans all three finalize calls, so the later search can tell one warning from
    // several.
    testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS, init());
    duva_peer_t *peer = duva_globals.mypeer;
    ASSERT_TRUE(built());
    EXPECT_EQ(DUVA_SUCCESS, init());
    EXPECT_EQ(peer, duva_globals.mypeer) << "a second init builds nothing";
    // Two inits are outstanding here: this finalize leaves one, the next tears down, and the third
    // is surplus and produces the warning.
    finalize();
    EXPECT_TRUE(built());
    finalize();
    EXPECT_FALSE(built());
    finalize();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string msg = "DUVa Finalize called too many times\n";
    size_t at = err.find(msg);
    ASSERT_NE(std::string::npos, at) << err;
    // Searching again from one character past the first match finds a second copy of the message,
    // if there is one.
    EXPECT_EQ(std::string::npos, err.find(msg, at + 1)) << err;

    EXPECT_EQ(DUVA_SUCCESS, init()) << "a surplus finalize does not poison the next init";
    EXPECT_TRUE(built());
    finalize();
    EXPECT_FALSE(built());
}

TEST_F(Runtime, InitWorksAgainAfterClassFinalize)
{
    ASSERT_EQ(DUVA_SUCCESS, init());
    finalize();
    duva_class_finalize();
    ASSERT_EQ(DUVA_SUCCESS, init());
    EXPECT_TRUE(built());
    // Constructing a list after duva_class_finalize exercises the class system again, and the
    // query then takes it through the storage modules.
    duva_list_t results;
    DUVA_CONSTRUCT(&results, duva_list_t);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_pstrg.query(nullptr, 0, &results, nullptr, nullptr));
    DUVA_DESTRUCT(&results);
    finalize();
}

// A failed step names itself, leaves nothing built, and a later init really
// starts again: it fails again while the cause remains and succeeds once it
// is gone.
TEST_F(Runtime, AFailedSelectionIsReportedAndNotRememberedAsStarted)
{
    // Naming plog in a setting also keeps that framework at start-up for a client. Without that,
    // the bad order would surface at the first log call and not in init.
    setenv("DUVA_MCA_plog_base_order", "nosuch:req", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, init());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("duva_plog_base_select failed")) << err;
    EXPECT_NE(std::string::npos, err.find("Returned value -46")) << err;
    EXPECT_FALSE(built());
    EXPECT_FALSE(duva_plog_globals.initialized);

    // This capture just keeps the expected error text out of the test output; the text is
    // discarded.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, init()) << "a later init does not report 0";
    testing::internal::GetCapturedStderr();

    // The cause has to go before the next init, and the variable would otherwise reach later tests
    // in this process too.
    unsetenv("DUVA_MCA_plog_base_order");
    ASSERT_EQ(DUVA_SUCCESS, init());
    EXPECT_TRUE(built());
    finalize();
    EXPECT_FALSE(built());
}

// The names of the active storage modules, highest priority first.
std::vector<std::string> storage_modules()
{
    std::vector<std::string> names;
    duva_pstrg_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pstrg_base.actives, duva_pstrg_active_module_t)
    {
        // The names are copied into strings because the server's list is compared after the
        // finalize that closes its modules.
        names.emplace_back(active->component->duva_mca_component_name);
    }
    return names;
}

// A client's start-up leaves the interface list, logging and storage for
// their first use, which opens and selects them as start-up would have;
// any setting that names one of them, or the component architecture, keeps
// it at start-up, where the setting is checked as before. Servers and tools
// open everything at start-up.
TEST_F(Runtime, AClientOpensSomeFrameworksOnFirstUseUnlessASettingNamesThem)
{
    duva_mca_base_framework_t *const pif = &duva_pif_base_framework;
    duva_mca_base_framework_t *const plog = &duva_plog_base_framework;
    duva_mca_base_framework_t *const pstrg = &duva_pstrg_base_framework;

    // What start-up selects when it opens them itself.
    ASSERT_EQ(DUVA_SUCCESS, duva_runtime_init(DUVA_PROC_SERVER, nullptr, 0, nullptr));
    for (duva_mca_base_framework_t *fw : {pif, plog, pstrg}) {
        EXPECT_TRUE(duva_mca_base_framework_is_open(fw)) << fw->framework_name;
    }
    // These two results from the server run are the reference for the client run below.
    const std::vector<std::string> eager_storage = storage_modules();
    const int eager_interfaces = duva_ifcount();
    finalize();
    // Two empty lists would compare equal, so the later comparison means something only if the
    // server selected at least one module.
    ASSERT_FALSE(eager_storage.empty());

    // The first uses.
    ASSERT_EQ(DUVA_SUCCESS, init());
    for (duva_mca_base_framework_t *fw : {pif, plog, pstrg}) {
        EXPECT_FALSE(duva_mca_base_framework_is_open(fw)) << fw->framework_name;
    }
    duva_list_t results;
    DUVA_CONSTRUCT(&results, duva_list_t);
    // This call is the first use: it goes through the public function table, and the checks after
    // it show that the framework was opened and selected on the way.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_pstrg.query(nullptr, 0, &results, nullptr, nullptr))
        << "the answer of the storage modules";
    DUVA_DESTRUCT(&results);
    EXPECT_TRUE(duva_mca_base_framework_is_open(pstrg));
    EXPECT_TRUE(duva_pstrg_base.selected);
    EXPECT_EQ(eager_storage, storage_modules());
    duva_proc_t source = {};
    (void) duva_plog.log(&source, nullptr, 0, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(duva_mca_base_framework_is_open(plog));
    EXPECT_TRUE(duva_plog_globals.selected);
    // The interface list is opened explicitly here, before duva_ifcount is asked for the number to
    // compare with the server's.
    EXPECT_EQ(DUVA_SUCCESS, duva_runtime_open_on_use(pif));
    EXPECT_TRUE(duva_mca_base_framework_is_open(pif));
    EXPECT_EQ(eager_interfaces, duva_ifcount());
    finalize();
    for (duva_mca_base_framework_t *fw : {pif, plog, pstrg}) {
        EXPECT_FALSE(duva_mca_base_framework_is_registered(fw)) << fw->framework_name;
    }
    EXPECT_EQ(DUVA_SUCCESS, duva_runtime_open_on_use(pstrg)) << "nothing is started";
    EXPECT_FALSE(duva_mca_base_framework_is_registered(pstrg));

    // Settings that keep frameworks at start-up.
    duva_test::ScratchDir home;
    home.make_dir(".duva");
    home.write_file(".duva/mca-params.conf", "plog_base_order = default\n");
    // Each case gives the variables to set and which of the three frameworks must then be open
    // right after a client's init. The pstrgx case guards the name match: pstrgx begins with
    // pstrg, yet it must not keep pstrg at start-up.
    const struct {
        const char *name;
        std::vector<std::pair<const char *, const char *>> env;
        bool pif, plog, pstrg;
    } cases[] = {
        {"full name", {{"DUVA_MCA_pstrg_base_verbose", "0"}}, false, false, true},
        {"long name", {{"DUVA_MCA_duva_plog_base_order", "default"}}, false, true, false},
        {"framework selection", {{"DUVA_MCA_pif", "posix_ipv4,linux_ipv6"}}, true, false, false},
        {"inherited source only", {{"DUVA_MCA_SOURCE_pstrg", "COMMAND_LINE"}}, false, false, true},
        {"another framework's prefix", {{"DUVA_MCA_pstrgx_verbose", "0"}}, false, false, false},
        {"component architecture", {{"DUVA_MCA_mca_base_verbose", "0"}}, true, true, true},
        {"user parameter file", {{"HOME", home.path().c_str()}}, false, true, false},
    };
    const char *const old_home = getenv("HOME");
    // The value is copied because setenv may invalidate the pointer from getenv; old_home serves
    // afterwards only to tell whether HOME was set at all.
    const std::string saved_home = nullptr == old_home ? "" : old_home;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[name, value] : c.env) {
            setenv(name, value, 1);
        }
        ASSERT_EQ(DUVA_SUCCESS, init());
        EXPECT_EQ(c.pif, duva_mca_base_framework_is_open(pif));
        EXPECT_EQ(c.plog, duva_mca_base_framework_is_open(plog));
        EXPECT_EQ(c.pstrg, duva_mca_base_framework_is_open(pstrg));
        finalize();
        // Each case has to undo its own variables, or they would open frameworks in the cases
        // after it. HOME gets its former value back, unless it was unset before, in which case it
        // is removed like the others.
        for (const auto &[name, value] : c.env) {
            if (0 == strcmp("HOME", name) && nullptr != old_home) {
                setenv("HOME", saved_home.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
}

TEST_F(Runtime, NodeIdAttributes)
{
    {
        // Text that is not a number is refused, and the inner scope releases this attribute before
        // the second one takes the same name.
        Info id("duva.nodeid", "seven", DUVA_STRING);
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, init(&id.info, 1));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("(none) failed")) << err;
        EXPECT_FALSE(built());
    }
    // The fraction is cut off, not rounded: 3.9 gives node 3, where rounding would give 4.
    double v = 3.9;
    Info id("duva.nodeid", &v, DUVA_DOUBLE);
    ASSERT_EQ(DUVA_SUCCESS, init(&id.info, 1));
    EXPECT_EQ(3u, duva_globals.nodeid);
    finalize();
}

TEST_F(Runtime, HostNameRules)
{
    // gethostname may leave a truncated name without a terminator. Offering it 64 of the 65 zeroed
    // bytes keeps the last one zero.
    char system[65] = {0};
    gethostname(system, 64);
    // A system name "node7.lan" gives "node7". Without a dot, find returns npos and substr keeps
    // the whole name, so the last two cases then expect the same text.
    std::string full = system, shortname = full.substr(0, full.find('.'));
    bool fqdn = true;
    Info keep("duva.fqdn", &fqdn, DUVA_BOOL);
    Info named("duva.hname", "from-attribute", DUVA_STRING);
    const struct {
        const char *name;
        const char *env;
        duva_info_t *info;
        std::string expected;
    } cases[] = {
        {"attribute beats environment", "from-env", &named.info, "from-attribute"},
        {"environment beats system", "from.env.with.dots", nullptr, "from.env.with.dots"},
        {"system name, first label", nullptr, nullptr, shortname},
        {"system name kept whole", nullptr, &keep.info, full},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the variable matters as much as setting it, since the value of an earlier case
        // would beat the system name.
        if (nullptr != c.env) {
            setenv("DUVA_HOSTNAME", c.env, 1);
        } else {
            unsetenv("DUVA_HOSTNAME");
        }
        ASSERT_EQ(DUVA_SUCCESS, init(c.info, nullptr == c.info ? 0 : 1));
        EXPECT_EQ(c.expected, duva_globals.hostname);
        finalize();
    }
}

void on_progress(int, short, void *cbdata)
{
    // Records which thread ran the handler, so the test can tell the host's own thread from a
    // progress thread.
    static_cast<std::atomic<std::thread::id> *>(cbdata)->store(std::this_thread::get_id());
}

TEST_F(Runtime, ExternalProgressStartsNoThreadAndTheHostDrivesTheLoop)
{
    // The attribute carries no value, and its mere presence turns external progress on.
    Info evext("duva.evext", nullptr, DUVA_UNDEF);
    evext.info.value.type = DUVA_UNDEF;
    ASSERT_EQ(DUVA_SUCCESS, init(&evext.info, 1));
    EXPECT_TRUE(duva_globals.external_progress);
    std::atomic<std::thread::id> ran{};
    duva_event_t ev;
    duva_threadshift(&ev, nullptr, on_progress, &ran);
    // A default-constructed id stands for no thread, so the loop runs until the handler has stored
    // one. The limit of 100 passes turns an event that never runs into a failed check instead of a
    // hang.
    for (int i = 0; i < 100 && ran.load() == std::thread::id(); ++i) {
        DUVa_Progress();
    }
    EXPECT_EQ(std::this_thread::get_id(), ran.load());
    finalize();
}

size_t open_fds()
{
    size_t n = 0;
    // Walking the directory holds a descriptor of its own, which is counted as well. It appears in
    // both the before and after counts, so comparing them stays exact.
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void) e;
        ++n;
    }
    return n;
}

// The last finalisation releases the default loop (its event base and the
// descriptors it holds) whoever drove it, so that nothing of the runtime
// stays open and a later start gets a fresh loop.
TEST_F(Runtime, LastFinalizeReleasesTheDefaultLoopWhoeverDroveIt)
{
    // A first cycle opens what stays for the life of the process.
    ASSERT_EQ(DUVA_SUCCESS, init());
    finalize();
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external ? "host drives the loop" : "progress thread");
        // Here the attribute has an explicit boolean, so false must select the progress thread
        // even though the attribute is present.
        Info evext("duva.evext", &external, DUVA_BOOL);
        const size_t before = open_fds();
        ASSERT_EQ(DUVA_SUCCESS, init(&evext.info, 1));
        EXPECT_EQ(external, duva_globals.external_progress);
        finalize();
        EXPECT_EQ(before, open_fds());
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_progress_thread_pause(nullptr))
            << "no default loop is left behind";
    }
}

TEST_F(Runtime, DebugStreamAtTheGivenLevel)
{
    setenv("DUVA_DEBUG", "5", 1);
    ASSERT_EQ(DUVA_SUCCESS, init());
    // A stream number of 0 or more means the debug stream is open; finalising puts it back to -1.
    ASSERT_LE(0, duva_globals.debug_output);
    EXPECT_EQ(5, duva_output_get_verbosity(duva_globals.debug_output));
    EXPECT_FALSE(duva_output_check_verbosity(10, duva_globals.debug_output));
    finalize();
    EXPECT_EQ(-1, duva_globals.debug_output);
}

TEST_F(Runtime, SecurityModeBecomesThePsecSelectionUnlessOneIsSet)
{
    setenv("DUVA_SECURITY_MODE", "native,none", 1);
    // A selection left in the environment would take precedence and hide the effect of the
    // security mode.
    unsetenv("DUVA_MCA_psec");
    ASSERT_EQ(DUVA_SUCCESS, init());
    EXPECT_STREQ("native,none", getenv("DUVA_MCA_psec"));
    char *names = duva_psec_base_get_available_modules();
    EXPECT_STREQ("native,none", names);
    // The caller owns the returned list of names and frees it.
    free(names);
    finalize();

    // The security mode still reads "native,none" at this point, so the shorter list surviving
    // init shows that an explicit selection wins.
    setenv("DUVA_MCA_psec", "native", 1);
    ASSERT_EQ(DUVA_SUCCESS, init());
    EXPECT_STREQ("native", getenv("DUVA_MCA_psec"));
    finalize();
}

TEST_F(Runtime, ParametersReachTheirStorage)
{
    setenv("DUVA_MCA_iof_xml_output", "1", 1);
    // Tagging is switched off on purpose, so a true value after init can only come from the XML
    // setting.
    setenv("DUVA_MCA_iof_tag_output", "0", 1);
    setenv("DUVA_MCA_duva_event_caching_window", "7", 1);
    setenv("DUVA_MCA_duva_max_events", "16", 1);
    ASSERT_EQ(DUVA_SUCCESS, init());
    EXPECT_TRUE(duva_globals.xml_output);
    EXPECT_TRUE(duva_globals.tag_output) << "XML output forces tagged output";
    EXPECT_EQ(7, duva_globals.event_window.tv_sec);
    EXPECT_EQ(16, duva_globals.notifications.num_rooms);
    // This test sets neither this option nor the private address list, so these two checks look at
    // their defaults.
    EXPECT_TRUE(duva_runtime_params.server_fence_localonly_opt);
    EXPECT_STREQ("10.0.0.0/8;172.16.0.0/12;192.168.0.0/16;169.254.0.0/16", duva_net_private_ipv4);
    finalize();
}

} // namespace
