/*
 * Checks how a log request travels through the logging modules: syslog, stdfd, which writes to the
 * output-forwarding writer, and default, which hands entries to the host. The fixture replaces the
 * three outlets with capturing functions, so a test can compare what would have left the process.
 * A test sets the module order in the environment, opens and selects, then sends entries through
 * the fixture's log(). The outcome shows in the returned status, in the done flag of the entries,
 * and in the callback, which Done counts. The capture state is global because the hooks are plain
 * functions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/plog/base/base.h"
#include "mca/plog/default/plog_default.h"
#include "mca/plog/syslog/plog_syslog.h"
#include "runtime/duva_rte.h"

namespace
{

using Strings = std::vector<std::string>;

// What the stdfd module handed to the output-forwarding writer: "ns:rank
// channel text" per chunk; a failure status to answer with, or 0.
Strings written;
int writer_answer = 0;

int capture_writer(const duva_proc_t *source, duva_iof_channel_t channel,
                   const duva_byte_object_t *bo)
{
    char head[300];
    // The source and the channel go in front of the text so that one string comparison covers all
    // three. The tests see stdout as 0x2 and stderr as 0x4.
    snprintf(head, sizeof(head), "%s:%u 0x%x ", source->nspace, source->rank,
             static_cast<unsigned>(channel));
    // The text is built from pointer and size, so it does not rely on a terminating zero.
    written.push_back(std::string(head) + std::string(bo->bytes, bo->size));
    // An answer of 1 counts as written; a test that wants a refusal puts an error status in
    // writer_answer.
    return 0 == writer_answer ? 1 : writer_answer;
}

// What the syslog module would have sent.
std::mutex sink_lock;
std::vector<std::pair<int, std::string>> sunk;

void capture_sink(int priority, const char *line)
{
    std::lock_guard<std::mutex> g(sink_lock);
    sunk.emplace_back(priority, line);
}

// A stand-in for the host's log operation: absent, answering at once with
// a status, completing inline, calling back later from its own thread, or
// logging a line of its own through the library before it answers.
struct Host {
    enum Mode { refuse, logged_at_once, inline_done, later, logs_again } mode = later;
    // Not used by logged_at_once, which has a fixed status of its own.
    duva_status_t answer = DUVA_SUCCESS; // the status of the callback or the refusal
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    Strings keys;
    duva_status_t nested = DUVA_ERROR; // what a nested request returned

    // A later answer comes only once the request that asked for it has
    // returned to its caller.
    std::mutex m;
    std::condition_variable cv;
    // Starts true, so an answer thread waits only if the request was announced with caller_away().
    bool caller_back = true;
    void caller_away()
    {
        std::lock_guard<std::mutex> g(m);
        caller_back = false;
    }
    void caller_returned()
    {
        std::lock_guard<std::mutex> g(m);
        caller_back = true;
        cv.notify_all();
    }
    // The predicate also covers the case where the caller has returned before the thread gets
    // here; the notification alone would then be missed.
    void wait_for_caller()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return caller_back; });
    }

    // A thread still running here would end the program when its std::thread is destroyed, so they
    // are joined. A test that joins the threads itself has to clear the vector afterwards, because
    // joining a thread twice throws.
    ~Host()
    {
        for (auto &t : threads) {
            t.join();
        }
    }
};
// Lets the free function host_log() reach the Host of the running test; SetUp sets it and TearDown
// clears it.
Host *host = nullptr;

// Notes the call and the keys it was given, then answers as the mode says. The keys show which
// entries the library passed on. A mode that answers through cbfunc returns DUVA_SUCCESS, and the
// real outcome travels in the callback.
duva_status_t host_log(const duva_proc_t *, const duva_info_t data[], size_t ndata,
                       const duva_info_t[], size_t, duva_op_fn_t cbfunc, void *cbdata)
{
    ++host->calls;
    for (size_t n = 0; n < ndata; ++n) {
        host->keys.emplace_back(data[n].key);
    }
    switch (host->mode) {
    case Host::refuse:
        return host->answer;
    case Host::logged_at_once:
        return DUVA_OPERATION_SUCCEEDED;
    case Host::inline_done:
        // The callback runs before this function returns, so the library has to be ready for its
        // answer while it is still inside the host call.
        cbfunc(host->answer, cbdata);
        return DUVA_SUCCESS;
    case Host::logs_again: {
        // Only the first call logs again, so the nested request is answered
        // at once.
        host->mode = Host::logged_at_once;
        duva_info_t nested = {};
        strcpy(nested.key, "duva.log.custom");
        duva_value_load(&nested.value, "from inside the host", DUVA_STRING);
        // Comes back into host_log() while the outer call is still on the stack. If the library
        // held a lock across the host call, this would hang. No callback is passed, since the
        // changed mode answers at once.
        host->nested = duva_plog.log(nullptr, &nested, 1, nullptr, 0, nullptr, nullptr);
        duva_value_destruct(&nested.value);
        cbfunc(host->answer, cbdata);
        return DUVA_SUCCESS;
    }
    case Host::later: {
        duva_status_t st = host->answer;
        // Copies the pointer and the status for the thread, which runs on after this call; by then
        // the global may be cleared or the test may have set another answer.
        Host *h = host;
        h->threads.emplace_back([=] {
            h->wait_for_caller();
            cbfunc(st, cbdata);
        });
        return DUVA_SUCCESS;
    }
    }
    return DUVA_ERROR;
}

// The caller's completion: counts calls and keeps the last status.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    duva_status_t status = 1;

    // Runs on whichever thread completes the request, possibly inside log() itself, so the fields
    // change under the lock.
    static void cb(duva_status_t status, void *cbdata)
    {
        auto *d = static_cast<Done *>(cbdata);
        std::lock_guard<std::mutex> g(d->m);
        ++d->calls;
        d->status = status;
        d->cv.notify_all();
    }
    // Gives up after ten seconds and returns false, so a lost callback fails the test instead of
    // hanging it. It is content with n or more calls; tests that want an exact count compare calls
    // afterwards.
    bool wait_for(int n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return calls >= n; });
    }
};

// Owns the values loaded into its entries and destructs them at the end. A copy would share those
// values and release them twice, so the tests pass it by reference or pointer.
struct Entries {
    std::vector<duva_info_t> info;
    Entries(std::initializer_list<std::pair<const char *, const char *>> kv)
    {
        for (const auto &[k, v] : kv) {
            duva_info_t i = {};
            // The entry starts zeroed, so a key shorter than the limit stays terminated.
            strncpy(i.key, k, DUVA_MAX_KEYLEN);
            duva_value_load(&i.value, v, DUVA_STRING);
            info.push_back(i);
        }
    }
    ~Entries()
    {
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
    }
    // The library marks an entry in the caller's own array, which is how a test sees afterwards
    // which entries were written.
    bool done(size_t n) const { return 0 != (info[n].flags & DUVA_PLOG_ENTRY_DONE); }
};

class Plog : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The hooks are in place before the test opens the framework; default becomes active only
        // if its host function is set when modules are selected.
        host = &host_;
        written.clear();
        writer_answer = 0;
        duva_runtime_services.iof_write = capture_writer;
        duva_plog_syslog_set_sink(capture_sink);
        sunk.clear();
        duva_plog_default_host_log = host_log;
        // The identity of this process and that of the source differ, so a test can tell them
        // apart in the output: "srv:0" sends the line, "app:3" is the process it reports on.
        strcpy(duva_globals.myid.nspace, "srv");
        duva_globals.myid.rank = 0;
        strcpy(source_.nspace, "app");
        source_.rank = 3;
    }
    void TearDown() override
    {
        // Closes the framework while the hooks are still set, and removes them after. Threads the
        // test left behind are joined later, when host_ is destroyed.
        duva_mca_base_framework_close(&duva_plog_base_framework);
        duva_mca_base_var_finalize();
        duva_plog_default_host_log = nullptr;
        duva_runtime_services.iof_write = nullptr;
        duva_plog_syslog_set_sink(nullptr);
        // Set by be_gateway() alone; dropping it keeps the gateway role from reaching the next
        // test.
        if (nullptr != duva_globals.mypeer) {
            DUVA_RELEASE(duva_globals.mypeer);
            duva_globals.mypeer = nullptr;
        }
        host = nullptr;
    }

    duva_status_t open_and_select()
    {
        // ASSERT cannot be used in a function that returns a value, so a failed open is recorded
        // and the selection still runs.
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_plog_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        return duva_plog_base_select();
    }

    // Gives this process the gateway role, without which stdfd takes no entries. The peer is
    // released in TearDown.
    static void be_gateway()
    {
        duva_globals.mypeer = DUVA_NEW(duva_peer_t);
        duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER | DUVA_PROC_GATEWAY;
    }

    // Lists the selected modules in the order they are asked, with ":req" after a required one.
    // The array may have empty slots, which are skipped.
    static Strings actives()
    {
        Strings out;
        for (int32_t i = 0; i < duva_plog_globals.actives.size; ++i) {
            auto *a = static_cast<duva_plog_base_active_module_t *>(
                duva_pointer_array_get_item(&duva_plog_globals.actives, i));
            if (nullptr != a) {
                out.push_back(std::string(a->module->name) + (a->reqd ? ":req" : ""));
            }
        }
        return out;
    }

    duva_status_t log(Entries &e, bool once, Done *done)
    {
        duva_info_t dir = {};
        strcpy(dir.key, DUVA_LOG_ONCE);
        bool t = true;
        duva_value_load(&dir.value, &t, DUVA_BOOL);
        // Marks the time the request is in progress. A Host in the later mode holds its answer
        // until caller_returned(), so the callback cannot come before rc is known.
        host->caller_away();
        const duva_status_t rc = duva_plog.log(&source_, e.info.data(), e.info.size(),
                                               once ? &dir : nullptr, once ? 1 : 0, Done::cb, done);
        host->caller_returned();
        return rc;
    }

    Host host_;
    duva_proc_t source_ = {};
};

TEST_F(Plog, ModulesAreOrderedByPriorityOrByTheOrderParameter)
{
    // With no order given, priority decides, and default takes part only if there is a host. In a
    // given order, "SYS" finds syslog, so case does not matter and a shortened name will do. An
    // unknown name is replaced by default, once even for two such names: "nosuch,other:req,syslog"
    // gives default, then syslog, and the ":req" of the second name passes to default. Without a
    // host the unknown name is dropped.
    const struct {
        const char *order;
        bool with_host;
        Strings expected;
    } cases[] = {
        {nullptr, true, {"syslog", "stdfd", "default"}},
        {nullptr, false, {"syslog", "stdfd"}},
        {"syslog:req,stdfd", true, {"syslog:req", "stdfd"}},
        {"stdfd,SYS", true, {"stdfd", "syslog"}},
        {"nosuch", true, {"default"}},
        {"nosuch,other:req,syslog", true, {"default:req", "syslog"}},
        {"nosuch,stdfd", false, {"stdfd"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(nullptr == c.order ? "(no order)" : c.order);
        if (nullptr != c.order) {
            setenv("DUVA_MCA_plog_base_order", c.order, 1);
        } else {
            unsetenv("DUVA_MCA_plog_base_order");
        }
        duva_plog_default_host_log = c.with_host ? host_log : nullptr;
        ASSERT_EQ(DUVA_SUCCESS, open_and_select());
        EXPECT_EQ(c.expected, actives());
        // The order is read again at the next open, so a row has to close and finalize before the
        // following one sets its own.
        duva_mca_base_framework_close(&duva_plog_base_framework);
        duva_mca_base_var_finalize();
    }
}

TEST_F(Plog, AnUnknownRequiredChannelWithoutDefaultFailsSelection)
{
    // With no host there is no default module to take the place of "nosuch", and since it is
    // required, selection fails and leaves nothing active, not even syslog.
    setenv("DUVA_MCA_plog_base_order", "syslog,nosuch:req", 1);
    duva_plog_default_host_log = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, open_and_select());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("\"nosuch:req\" was marked as required")) << err;
    EXPECT_TRUE(actives().empty());
}

TEST_F(Plog, TheSyslogSinkGetsTheExactLineWithTheTextUnformatted)
{
    setenv("DUVA_MCA_plog_base_order", "syslog", 1);
    setenv("DUVA_MCA_plog_syslog_level", "warn", 1);
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    // The percent signs have to arrive as they are; a text used as a format string would change
    // here or read arguments that do not exist.
    Entries e{{DUVA_LOG_SYSLOG, "disk %s full %n"}};
    Done done;
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, log(e, false, &done));
    EXPECT_TRUE(e.done(0));
    // A request finished inside the call is reported by the status alone, and no callback follows.
    EXPECT_EQ(0, done.calls);
    char *printed = nullptr;
    // The line ends with the library's own printout of the entry, so the expected text is built
    // with the same function and a tab as prefix.
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_print_info(&printed, "\t", &e.info[0], DUVA_INFO));
    std::string expected =
        std::string("N/A [srv:0]WARNING PROC app:3 REPORTS: disk %s full %n\n") + printed;
    free(printed);
    ASSERT_EQ(1u, sunk.size());
    // "warn" is syslog priority 4, LOG_WARNING.
    EXPECT_EQ(4, sunk[0].first);
    EXPECT_EQ(expected, sunk[0].second);
}

TEST_F(Plog, LogOnceStopsAfterTheFirstModuleThatWrites)
{
    setenv("DUVA_MCA_plog_base_order", "syslog,stdfd", 1);
    be_gateway();
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    Entries e{{DUVA_LOG_SYSLOG, "to syslog"}, {DUVA_LOG_STDOUT, "to stdout\n"}};
    Done done;
    // syslog takes the first entry, which satisfies the once directive, so the request counts as
    // done although the second entry was not written.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, log(e, true, &done));
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(e.done(0));
    EXPECT_FALSE(e.done(1)) << "stdfd was not asked";

    // New entries are needed because the first one of e is already marked as written and would be
    // skipped.
    Entries all{{DUVA_LOG_SYSLOG, "to syslog"}, {DUVA_LOG_STDOUT, "to stdout\n"}};
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, log(all, false, &done));
    EXPECT_EQ(Strings{"app:3 0x2 to stdout\n"}, written);
    EXPECT_TRUE(all.done(1));
}

// The texts go to the output-forwarding writer as output of the process
// that logged them, on its channel, so its output format applies; a text
// the writer refuses is left for the next module.
TEST_F(Plog, StdfdWritesAsTheSourcesOutputThroughTheForwardingWriter)
{
    setenv("DUVA_MCA_plog_base_order", "stdfd", 1);
    be_gateway();
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    Entries e{{DUVA_LOG_STDERR, "an error\n"}, {DUVA_LOG_STDOUT, "a line\n"}};
    Done done;
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, log(e, false, &done));
    EXPECT_EQ((Strings{"app:3 0x4 an error\n", "app:3 0x2 a line\n"}), written);
    EXPECT_TRUE(e.done(0));
    EXPECT_TRUE(e.done(1));

    written.clear();
    // A refused text stays unmarked. With no other module to take it, the request comes back as
    // not available and nothing is reported through the callback.
    writer_answer = DUVA_ERR_IOF_FAILURE;
    Entries refused{{DUVA_LOG_STDOUT, "no room\n"}};
    EXPECT_EQ(DUVA_ERR_NOT_AVAILABLE, log(refused, false, &done));
    EXPECT_FALSE(refused.done(0));
    EXPECT_EQ(0, done.calls);
}

// Only entries nobody has written reach the host; a module that takes
// nothing does not count as having logged the request.
TEST_F(Plog, ARequestNoModuleTakesIsNotReportedAsLogged)
{
    setenv("DUVA_MCA_plog_base_order", "stdfd", 1);
    // be_gateway() is not called here, so stdfd is active but leaves the entry alone. That must
    // not read as success.
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    Entries e{{DUVA_LOG_STDOUT, "not a gateway"}};
    Done done;
    EXPECT_EQ(DUVA_ERR_NOT_AVAILABLE, log(e, false, &done));
    EXPECT_FALSE(e.done(0));
    EXPECT_EQ(0, done.calls);
}

// A request with nothing left to write is done at once, whatever the
// modules are; one with entries left that no module takes is not logged.
TEST_F(Plog, NothingLeftToWriteIsDoneAndWhatNoModuleTakesIsNot)
{
    setenv("DUVA_MCA_plog_base_order", "syslog", 1);
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    // No active module would take the second key, yet the request succeeds, because entries
    // already marked are not looked at again.
    Entries written_already{{DUVA_LOG_SYSLOG, "one"}, {"duva.log.email", "two"}};
    for (auto &i : written_already.info) {
        i.flags |= DUVA_PLOG_ENTRY_DONE;
    }
    Entries none{};
    // The entry syslog could write is marked, and the open one has a key syslog does not take, so
    // nothing can be done for this request.
    Entries untaken{{"duva.log.email", "nobody sends mail"}, {DUVA_LOG_SYSLOG, "done"}};
    untaken.info[1].flags |= DUVA_PLOG_ENTRY_DONE;
    const struct {
        const char *name;
        Entries *entries;
        duva_status_t returned;
    } cases[] = {
        {"every entry written", &written_already, DUVA_OPERATION_SUCCEEDED},
        {"no entries", &none, DUVA_OPERATION_SUCCEEDED},
        {"an entry no module takes", &untaken, DUVA_ERR_NOT_AVAILABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Done done;
        EXPECT_EQ(c.returned, log(*c.entries, false, &done));
        EXPECT_EQ(0, done.calls) << "no callback follows";
    }
    EXPECT_TRUE(sunk.empty());
    EXPECT_EQ(0, host->calls.load());
}

TEST_F(Plog, TheHostsAnswerDecidesTheOutcome)
{
    // A status the host returns directly goes back to the caller, with no callback. Once the host
    // accepts with DUVA_SUCCESS, log() returns DUVA_SUCCESS too, even if the host then fails: in
    // the "failed inline" row DUVA_ERR_NO_PERMISSIONS shows up only in the callback.
    const struct {
        const char *name;
        Host::Mode mode;
        duva_status_t answer;
        duva_status_t returned;
        int callbacks;
    } cases[] = {
        {"refused", Host::refuse, DUVA_ERR_NOT_SUPPORTED, DUVA_ERR_NOT_SUPPORTED, 0},
        {"logged at once", Host::logged_at_once, DUVA_SUCCESS, DUVA_OPERATION_SUCCEEDED, 0},
        {"completed inline", Host::inline_done, DUVA_SUCCESS, DUVA_SUCCESS, 1},
        {"failed inline", Host::inline_done, DUVA_ERR_NO_PERMISSIONS, DUVA_SUCCESS, 1},
        {"called back later", Host::later, DUVA_SUCCESS, DUVA_SUCCESS, 1},
        {"failed later", Host::later, DUVA_ERR_TIMEOUT, DUVA_SUCCESS, 1},
    };
    setenv("DUVA_MCA_plog_base_order", "default", 1);
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host->mode = c.mode;
        host->answer = c.answer;
        Entries e{{"duva.log.custom", "for the host"}};
        Done done;
        EXPECT_EQ(c.returned, log(e, false, &done));
        if (c.callbacks > 0) {
            ASSERT_TRUE(done.wait_for(c.callbacks));
            EXPECT_EQ(c.answer, done.status);
        }
        // Joining before the count is compared lets a surplus callback from the thread show up.
        // The vector is then cleared so that ~Host() does not join the same threads again.
        for (auto &t : host->threads) {
            t.join();
        }
        host->threads.clear();
        EXPECT_EQ(c.callbacks, done.calls);
    }
}

// A host that logs through the library while its own request is in
// progress is served, not blocked by the request that called it.
TEST_F(Plog, AHostMayLogAgainFromInsideItsLogCall)
{
    setenv("DUVA_MCA_plog_base_order", "default", 1);
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    host->mode = Host::logs_again;
    Entries e{{"duva.log.custom", "outer"}};
    Done done;
    EXPECT_EQ(DUVA_SUCCESS, log(e, false, &done));
    ASSERT_TRUE(done.wait_for(1));
    // The nested request was answered while the outer one was still open, and the outer one still
    // got its own callback.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, host->nested);
    // One key comes from the outer entry and one from the nested entry; a third would mean that an
    // entry was sent twice.
    EXPECT_EQ((Strings{"duva.log.custom", "duva.log.custom"}), host->keys);
}

// Two hosts' answers in one request: syslog writes at once, the host calls
// back later; the caller hears exactly once, after the host.
TEST_F(Plog, AHostCallingBackLaterGivesExactlyOneCallback)
{
    setenv("DUVA_MCA_plog_base_order", "syslog,default", 1);
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    host->mode = Host::later;
    host->answer = DUVA_ERR_TIMEOUT;
    Entries e{{DUVA_LOG_SYSLOG, "one"}, {"duva.log.email", "two"}};
    Done done;
    // Although syslog has already written its entry, the result is still open while the host
    // works, so log() returns DUVA_SUCCESS and not DUVA_OPERATION_SUCCEEDED.
    EXPECT_EQ(DUVA_SUCCESS, log(e, false, &done));
    ASSERT_TRUE(done.wait_for(1));
    for (auto &t : host->threads) {
        t.join();
    }
    host->threads.clear();
    EXPECT_EQ(1, done.calls);
    // The failure of the host is what the caller hears; the success of syslog does not cover it.
    EXPECT_EQ(DUVA_ERR_TIMEOUT, done.status);
    EXPECT_EQ((Strings{"duva.log.email"}), host->keys) << "the written entry is not sent again";
}

TEST_F(Plog, ALogBeforeOpenIsRefused)
{
    // Neither open nor selection has run, so the request is turned down with a status of its own
    // instead of reaching a module.
    Entries e{{DUVA_LOG_SYSLOG, "early"}};
    Done done;
    EXPECT_EQ(DUVA_ERR_INIT, log(e, false, &done));
}

TEST_F(Plog, AnUnknownSyslogLevelIsReported)
{
    setenv("DUVA_MCA_plog_syslog_level", "loud", 1);
    testing::internal::CaptureStderr();
    // A bad level does not stop the open or the selection; the message on stderr, which names the
    // value, is the sign of it.
    ASSERT_EQ(DUVA_SUCCESS, open_and_select());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("loud")) << err;
}

} // namespace
