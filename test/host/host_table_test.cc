// The stand-in host's operations table called as the server calls it: each
// mode answers each slot as documented, callbacks of the later mode come
// exactly once from the host's own thread, and the fence hands the node's
// data back.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_ops.h"
#include "host_table.h"

namespace
{

using duva_host::HostTable;
using duva_host::OpsMode;

// What came back through one callback.
struct Answer {
    // Guards the fields below: callbacks write them under it from whichever thread they run on,
    // and wait_call reads calls under it.
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    // Starts at a value that is not DUVA_SUCCESS, so an answer that never came cannot pass for a
    // successful one.
    duva_status_t status = 1;
    std::string data;
    std::thread::id thread;
    // Stays null unless modex_cb stores one; whoever finds it set has to call it with
    // release_data.
    duva_release_cbfunc_t release = nullptr;
    void *release_data = nullptr;

    void got(duva_status_t st)
    {
        std::lock_guard<std::mutex> g(mu);
        // Counted rather than flagged, so that a callback delivered twice shows as 2.
        ++calls;
        status = st;
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    // Returns at once when the callback came before the wait, because the predicate looks at calls
    // and not at the notification; gives false after ten seconds without one.
    bool wait_call()
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), [this] { return 0 < calls; });
    }
};

void op_cb(duva_status_t status, void *cbdata)
{
    static_cast<Answer *>(cbdata)->got(status);
}

// Stores the payload before got raises calls, so a waiter that wakes finds data and release in
// place. The inner block has to end first: got locks the same mutex, which is not recursive.
void modex_cb(duva_status_t status, const char *data, size_t ndata, void *cbdata,
              duva_release_cbfunc_t release, void *release_data)
{
    auto *a = static_cast<Answer *>(cbdata);
    {
        std::lock_guard<std::mutex> g(a->mu);
        // A null data is expected with an ndata of 0, since the empty literal put in its place has
        // no bytes to copy.
        a->data.assign(nullptr == data ? "" : data, ndata);
        a->release = release;
        a->release_data = release_data;
    }
    a->got(status);
}

// The copy has no terminating NUL, so its length must be passed beside it. The tests hand the
// block to fence_nb and do not free it themselves.
char *heap_bytes(const std::string &s)
{
    char *p = static_cast<char *>(malloc(s.size()));
    memcpy(p, s.data(), s.size());
    return p;
}

// Calls one slot of the table; returns the slot's status.
using SlotCall = duva_status_t (*)(duva_server_module_t *, Answer *);

struct Slot {
    const char *name;
    SlotCall call;
    duva_status_t inline_status; // what the slot returns in the inline mode
    duva_status_t later_status;  // the status its callback carries in the later mode
};

// Rank 1 is the rank the abort handler below expects, and lies within the job of two that the test
// declares.
const duva_proc_t kProc = {"ns", 1};

const Slot kSlots[] = {
    {"client_connected",
     [](duva_server_module_t *m, Answer *a) {
         return m->client_connected(&kProc, nullptr, op_cb, a);
     },
     DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS},
    {"client_connected2",
     [](duva_server_module_t *m, Answer *a) {
         return m->client_connected2(&kProc, nullptr, nullptr, 0, op_cb, a);
     },
     DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS},
    {"client_finalized",
     [](duva_server_module_t *m, Answer *a) {
         return m->client_finalized(&kProc, nullptr, op_cb, a);
     },
     DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS},
    {"abort",
     [](duva_server_module_t *m, Answer *a) {
         return m->abort(&kProc, nullptr, 7, "bye", nullptr, 0, op_cb, a);
     },
     DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS},
    {"fence_nb",
     [](duva_server_module_t *m, Answer *a) {
         // 9 is the length of "node-data" without a terminator.
         return m->fence_nb(&kProc, 1, nullptr, 0, heap_bytes("node-data"), 9, modex_cb, a);
     },
     DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS},
    {"direct_modex",
     [](duva_server_module_t *m, Answer *a) {
         // The one slot here that ends in an error: the inline mode returns it directly, while the
         // later mode returns DUVA_SUCCESS and leaves the error to the callback.
         return m->direct_modex(&kProc, nullptr, 0, modex_cb, a);
     },
     DUVA_ERR_NOT_FOUND, DUVA_ERR_NOT_FOUND},
};

TEST(HostProgramTable, EachModeAnswersEverySlotAsDocumented)
{
    for (OpsMode mode : {OpsMode::absent, OpsMode::refuse, OpsMode::inline_done, OpsMode::later}) {
        SCOPED_TRACE(duva_host::ops_mode_name(mode));
        std::atomic<int> aborts{0};
        // Declared outside the table's block so that the answers outlive the table, whose
        // callbacks hold pointers to them. Sized at construction because an Answer, with its
        // mutex, can be neither copied nor moved.
        std::vector<Answer> answers(std::size(kSlots));
        {
            HostTable table(mode, [&](duva_rank_t rank, int status, const std::string &msg) {
                EXPECT_EQ(1u, rank);
                EXPECT_EQ(7, status);
                EXPECT_EQ("bye", msg);
                ++aborts;
            });
            // kProc is of the host's own job: its abort ends it.
            table.set_job(kProc.nspace, 2);
            duva_server_module_t *m = table.module();
            if (OpsMode::absent == mode) {
                // In the absent mode the whole module must be zero bytes, so there is no slot to
                // call, and the continue skips the callback and abort counts as well.
                const duva_server_module_t empty{};
                EXPECT_EQ(0, memcmp(&empty, m, sizeof(empty)));
                continue;
            }
            for (size_t i = 0; i < std::size(kSlots); ++i) {
                SCOPED_TRACE(kSlots[i].name);
                const duva_status_t rc = kSlots[i].call(m, &answers[i]);
                switch (mode) {
                case OpsMode::refuse:
                    EXPECT_EQ(HostTable::kRefusal, rc);
                    break;
                case OpsMode::inline_done:
                    EXPECT_EQ(kSlots[i].inline_status, rc);
                    break;
                default:
                    EXPECT_EQ(DUVA_SUCCESS, rc);
                    // Must come before the lock below, since got needs the same mutex to record
                    // the answer.
                    ASSERT_TRUE(answers[i].wait_call());
                    std::lock_guard<std::mutex> g(answers[i].mu);
                    EXPECT_EQ(kSlots[i].later_status, answers[i].status);
                    EXPECT_NE(std::this_thread::get_id(), answers[i].thread);
                    break;
                }
            }
            // The counts are checked only after this and the table's destruction, so a second
            // callback arriving after wait_call returned is still noticed.
            table.finish();
        }
        for (size_t i = 0; i < std::size(kSlots); ++i) {
            SCOPED_TRACE(kSlots[i].name);
            EXPECT_EQ(OpsMode::later == mode ? 1 : 0, answers[i].calls) << "callbacks";
            // Runs when the table is already gone, so a release function must not depend on it.
            if (nullptr != answers[i].release) {
                answers[i].release(answers[i].release_data);
            }
        }
        // Only an accepted abort ends the job.
        EXPECT_EQ(OpsMode::refuse == mode ? 0 : 1, aborts.load());
    }
}

TEST(HostProgramTable, FenceHandsTheNodesDataBackUntilReleased)
{
    HostTable table(OpsMode::later, nullptr);
    Answer a;
    const std::string data(1000, 'x');
    ASSERT_EQ(DUVA_SUCCESS, table.module()->fence_nb(&kProc, 1, nullptr, 0, heap_bytes(data),
                                                     data.size(), modex_cb, &a));
    ASSERT_TRUE(a.wait_call());
    // Held through the release call below, which therefore must not lead back into got for this
    // answer.
    std::lock_guard<std::mutex> g(a.mu);
    EXPECT_EQ(DUVA_SUCCESS, a.status);
    EXPECT_EQ(data, a.data);
    ASSERT_NE(nullptr, a.release) << "the bytes stay the host's until released";
    a.release(a.release_data);
}

// Input goes to the ranks of the job a push names, and only when that is
// the host's own job: any other namespace, however its ranks are numbered,
// takes none.
TEST(HostProgramTable, APushReachesOnlyTheNamespaceItNames)
{
    // "jo" and "job.spawn1" are a prefix and an extension of "job", so a match on only part of the
    // name would fail here. The wildcard must feed both ranks, in the order 0, 1.
    const struct {
        const char *nspace;
        duva_rank_t rank;
        duva_status_t status;
        std::vector<unsigned> fed;
    } cases[] = {
        {"job", 0, DUVA_SUCCESS, {0}},     {"job", DUVA_RANK_WILDCARD, DUVA_SUCCESS, {0, 1}},
        {"x", 0, DUVA_ERR_NOT_FOUND, {}},  {"job.spawn1", 0, DUVA_ERR_NOT_FOUND, {}},
        {"jo", 0, DUVA_ERR_NOT_FOUND, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.nspace) + ":" + std::to_string(c.rank));
        HostTable table(OpsMode::inline_done, nullptr);
        table.set_job("job", 2);
        std::vector<unsigned> fed;
        // The fed list is compared right after the push, so in the inline mode the data must reach
        // this function before push_stdin returns.
        table.set_stdin([&fed](unsigned rank, std::string data, bool) {
            EXPECT_EQ("data", data);
            fed.push_back(rank);
            return true;
        });
        duva_proc_t target;
        memset(&target, 0, sizeof(target));
        snprintf(target.nspace, sizeof(target.nspace), "%s", c.nspace);
        target.rank = c.rank;
        char bytes[] = "data";
        // Four bytes, without the literal's NUL, as the handler compares against exactly "data".
        duva_byte_object_t bo = {bytes, 4};
        const duva_status_t rc =
            table.module()->push_stdin(&kProc, &target, 1, nullptr, 0, &bo, nullptr, nullptr);
        // The inline mode reports success as DUVA_OPERATION_SUCCEEDED, so a row's DUVA_SUCCESS is
        // translated; DUVA_ERR_NOT_FOUND is expected unchanged.
        EXPECT_EQ(DUVA_SUCCESS == c.status ? DUVA_OPERATION_SUCCEEDED : c.status, rc);
        EXPECT_EQ(c.fed, fed);
        table.finish();
    }
}

TEST(HostOps, CompleterRunsWhatIsPostedWhileStoppingAndAfterwardsAtOnce)
{
    std::atomic<int> ran{0};
    std::thread::id after_stop;
    {
        duva_host::Completer c;
        // A callback posting another while the completer stops: both run.
        c.post([&] {
            ++ran;
            c.post([&] { ++ran; });
        });
        // The inner post may come before or during the stop; either way stop may return only when
        // both have run, as the count is read without any wait.
        c.stop();
        EXPECT_EQ(2, ran.load());
        // With the completer stopped, post itself runs the callback on the calling thread, so ran
        // is 3 and after_stop is set by the time it returns.
        c.post([&] {
            ++ran;
            after_stop = std::this_thread::get_id();
        });
        EXPECT_EQ(3, ran.load());
        EXPECT_EQ(std::this_thread::get_id(), after_stop);
    }
}

} // namespace
