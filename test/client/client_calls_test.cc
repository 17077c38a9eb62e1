// The client calls without a server: refusals outside initialisation, the
// "usock" refusal, a singleton's start-up and job data, and the argument
// checks of put and get.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva_credentials.h"
#include "include/duva_globals.h"

using duva_test::ClientReport;
using duva_test::ScratchDir;
using duva_test::TestClient;

namespace
{

using duva_test::proc_of;

// Releases a value handed out by DUVa_Get: first what the value holds, then the struct itself.
// Null is accepted, so callers can pass the result of a get that failed. It must not be used on a
// value living on the stack, which needs duva_value_destruct alone.
void free_value(duva_value_t *v)
{
    if (nullptr != v) {
        duva_value_destruct(v);
        free(v);
    }
}

// Callbacks for calls whose outcome is not looked at. Passing a real function rather than null
// keeps a missing callback from being the reason for a refusal.
void ignore_op(duva_status_t, void *) {}
void ignore_value(duva_status_t, duva_value_t *, void *) {}

// A singleton client in its own process; body runs after DUVa_Init, whose
// status is v[0].
ClientReport singleton(const std::function<void(ClientReport &)> &body)
{
    ScratchDir dir;
    TestClient c(
        dir, "", 0,
        [&body](ClientReport &rep) {
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            body(rep);
        },
        false);
    ClientReport rep;
    memset(&rep, 0, sizeof(rep));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The report is zeroed beforehand, so that the caller has defined
    // contents to compare even if the wait fails.
    EXPECT_TRUE(c.wait(&rep));
    return rep;
}

} // namespace

TEST(ClientCalls, EveryCallRefusesBeforeInit)
{
    duva_value_t v;
    duva_value_load(&v, "x", DUVA_STRING);
    duva_value_t *out = nullptr;
    duva_proc_t *procs = nullptr;
    size_t nprocs = 0;
    char *nodes = nullptr;
    duva_proc_t p = proc_of("ns", 0);
    char data[4] = {1, 2, 3, 4};
    duva_data_buffer_t dbuf;
    memset(&dbuf, 0, sizeof(dbuf));
    // The calls run while this table is being filled, in the order of its rows; the loop below
    // only compares the statuses kept. They run in the test process itself, which this test never
    // initialises.
    const struct {
        const char *name;
        duva_status_t got;
    } cases[] = {
        {"finalize", DUVa_Finalize(nullptr, 0)},
        {"abort", DUVa_Abort(1, "x", nullptr, 0)},
        {"put", DUVa_Put(DUVA_LOCAL, "k", &v)},
        {"store internal", DUVa_Store_internal(&p, "k", &v)},
        {"commit", DUVa_Commit()},
        {"fence", DUVa_Fence(nullptr, 0, nullptr, 0)},
        {"fence_nb", DUVa_Fence_nb(nullptr, 0, nullptr, 0, ignore_op, nullptr)},
        {"get", DUVa_Get(&p, "k", nullptr, 0, &out)},
        {"get_nb", DUVa_Get_nb(&p, "k", nullptr, 0, ignore_value, nullptr)},
        {"resolve peers", DUVa_Resolve_peers(nullptr, "ns", &procs, &nprocs)},
        {"resolve nodes", DUVa_Resolve_nodes("ns", &nodes)},
        {"data pack", DUVa_Data_pack(nullptr, &dbuf, data, 4, DUVA_BYTE)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUVA_ERR_INIT, c.got);
    }
    // The refused calls, finalize among them, must not have changed the initialisation state. The
    // version can be asked for without any init.
    EXPECT_EQ(0, DUVa_Initialized());
    EXPECT_STREQ("Corvane 5.1.0a1, repo rev:  (DUVa Standard: 4.1)", DUVa_Get_version());
    duva_value_destruct(&v);
}

TEST(ClientCalls, UsockIsRefusedAndOtherTransportChoicesAreDropped)
{
    ScratchDir dir;
    // The body runs in the client's own process, so the environment it changes is not the test's.
    // It can only report through the ClientReport, which is why the expectations stand outside the
    // body and compare numbered slots.
    TestClient usock(
        dir, "", 0,
        [](ClientReport &rep) {
            setenv("DUVA_MCA_ptl", "usock", 1);
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = DUVa_Initialized();
            rep.v[2] = DUVa_Finalize(nullptr, 0);
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(usock.wait(&rep));
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[0]);
    EXPECT_EQ(0, rep.v[1]) << "nothing was started";
    // Nothing was started, so there is nothing to finalize either, and the call is refused as it
    // is before any init.
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[2]);

    // The other transport and store choices do not stop the start. Init removes both variables
    // from the environment and goes on as a singleton, which it reports as DUVA_ERR_UNREACH; the
    // successful finalize shows that the library was running.
    TestClient other(
        dir, "", 0,
        [](ClientReport &rep) {
            setenv("DUVA_MCA_ptl", "tcp", 1);
            setenv("DUVA_MCA_gds", "hash", 1);
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = (nullptr == getenv("DUVA_MCA_ptl")) ? 1 : 0;
            rep.v[2] = (nullptr == getenv("DUVA_MCA_gds")) ? 1 : 0;
            rep.v[3] = DUVa_Finalize(nullptr, 0);
        },
        false);
    ASSERT_TRUE(other.wait(&rep));
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    EXPECT_EQ(1, rep.v[2]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
}

// The refusal names the variable that is missing.
TEST(ClientCalls, NamespaceWithoutRankIsRefused)
{
    ScratchDir dir;
    const std::string err = dir.join("stderr");
    TestClient c(
        dir, "", 0,
        [&err](ClientReport &rep) {
            setenv("DUVA_NAMESPACE", "ns", 1);
            unsetenv("DUVA_RANK");
            // Standard error has to be redirected before DUVa_Init, since the message is written
            // during that call. The result of the redirection is reported as well, so that a
            // failed open is not taken for a missing message.
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            rep.v[2] = (0 <= fd && 0 <= dup2(fd, 2)) ? 1 : 0;
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = DUVa_Finalize(nullptr, 0);
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_ERR_DATA_VALUE_NOT_FOUND, rep.v[0]);
    // Finalize succeeds after this refusal, unlike after the "usock" one, where it returns
    // DUVA_ERR_INIT.
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    ASSERT_EQ(1, rep.v[2]);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, said.find("set DUVA_NAMESPACE but not DUVA_RANK")) << said;
}

TEST(ClientSingleton, StartsOnItsOwnJobData)
{
    // The helper has already called DUVa_Init once, so the init in this body is the second one. It
    // still fills in the process identity, and it needs a finalize of its own, which is why two of
    // them follow at the end.
    ClientReport rep = singleton([](ClientReport &r) {
        duva_proc_t me;
        memset(&me, 0, sizeof(me));
        r.v[1] = DUVa_Init(&me, nullptr, 0);
        r.v[2] = static_cast<int32_t>(me.rank);
        // The text is built as namespace, host name and process id with bars between them; the
        // list of types is appended later behind a third bar. The test process needs the host name
        // and id from the client, because the namespace is made from both.
        snprintf(r.text, sizeof(r.text), "%s|%s|%lu", me.nspace, duva_globals.hostname,
                 static_cast<unsigned long>(getpid()));
        r.v[3] = DUVa_Initialized();
        r.v[4] = DUVa_Fence(nullptr, 0, nullptr, 0);
        r.v[5] = DUVa_Fence_nb(nullptr, 0, nullptr, 0, ignore_op, nullptr);
        r.v[6] = DUVa_Commit();
        // The job data: each key with the type it was stored with.
        const struct {
            const char *key;
            // True if the key describes the whole job and is asked for under the wildcard rank,
            // false if it belongs to the single process and is asked for under rank 0.
            bool job;
        } keys[] = {
            {"duva.jobid", true},     {"duva.rank", false},    {"duva.offset", true},
            {"duva.node.size", true}, {"duva.lpeers", true},   {"duva.lldr", true},
            {"duva.univ.size", true}, {"duva.job.size", true}, {"duva.local.size", true},
            {"duva.max.size", true},  {"duva.appnum", false},  {"duva.aldr", false},
            {"duva.apprank", false},  {"duva.grank", false},   {"duva.lrank", false},
            {"duva.hname", false},    {"duva.nmap", true},     {"duva.pmap", true},
        };
        std::string types;
        for (const auto &k : keys) {
            duva_proc_t p = proc_of(me.nspace, k.job ? DUVA_RANK_WILDCARD : 0);
            duva_value_t *v = nullptr;
            const duva_status_t rc = DUVa_Get(&p, k.key, nullptr, 0, &v);
            // Adds the type number of the value found, or an "e" with the status if the get
            // failed. A key that is missing thus shows up at its own place in the list instead of
            // shifting the others.
            types += (DUVA_SUCCESS == rc && nullptr != v) ? std::to_string(v->type)
                                                          : "e" + std::to_string(rc);
            types += ",";
            free_value(v);
        }
        snprintf(r.text + strlen(r.text), sizeof(r.text) - strlen(r.text), "|%s", types.c_str());
        duva_proc_t *procs = nullptr;
        size_t n = 0;
        r.v[7] = DUVa_Resolve_peers(nullptr, me.nspace, &procs, &n);
        r.v[8] = static_cast<int32_t>(n);
        // The count is tested first, so procs[0] is read only if there is an entry. A wrong count
        // or a foreign namespace gives -1, which cannot be confused with the expected rank 0.
        r.v[9] = (1 == n && 0 == strcmp(procs[0].nspace, me.nspace))
                     ? static_cast<int32_t>(procs[0].rank)
                     : -1;
        free(procs);
        r.v[10] = DUVa_Finalize(nullptr, 0);
        r.v[11] = DUVa_Finalize(nullptr, 0);
        r.v[12] = DUVa_Initialized();
    });
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[0]);
    // DUVA_ERR_UNREACH does not mean that the start failed: it tells the caller that no server was
    // reached, while the calls below work on the data the client set up for itself.
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[1]) << "later calls: the first outcome";
    EXPECT_EQ(0, rep.v[2]);
    const std::string text = rep.text;
    // Splits the text at its first three bars. For "singleton.h.42|h|42|3,6," they are at 14, 16
    // and 19, so the pieces are "h" and "42", and joining them behind "singleton." has to give the
    // part before the first bar.
    const size_t a = text.find('|');
    const size_t b = text.find('|', a + 1);
    const size_t c = text.find('|', b + 1);
    ASSERT_NE(std::string::npos, c);
    EXPECT_EQ("singleton." + text.substr(a + 1, b - a - 1) + "." + text.substr(b + 1, c - b - 1),
              text.substr(0, a));
    // One number for each row of the key table, in the same order: the fifteenth, 13, belongs to
    // "duva.lrank". Adding, removing or moving a row there means changing this string too.
    EXPECT_EQ("3,6,14,14,3,14,14,14,14,14,14,14,14,14,13,3,3,3,", text.substr(c + 1));
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]) << "a singleton's fence";
    // Only the blocking fence completes without a server; the non-blocking form reports that none
    // can be reached.
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[5]) << "a singleton's non-blocking fence";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[6]) << "a singleton's commit";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[7]);
    EXPECT_EQ(1, rep.v[8]);
    EXPECT_EQ(0, rep.v[9]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[10]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[11]);
    // Two inits were balanced by two finalizes, so the library is down only now.
    EXPECT_EQ(0, rep.v[12]);
}

TEST(ClientSingleton, PutAndGetCheckTheirArguments)
{
    ClientReport rep = singleton([](ClientReport &r) {
        duva_value_t n;
        int number = 9;
        duva_value_load(&n, &number, DUVA_INT);
        // The two keys sit on either side of the length limit: 511 characters is the longest key
        // accepted, 512 the shortest one refused.
        const std::string k511(511, 'k');
        const std::string k512(512, 'k');
        r.v[1] = DUVa_Put(DUVA_INTERNAL, k511.c_str(), &n);
        r.v[2] = DUVa_Put(DUVA_INTERNAL, k512.c_str(), &n);
        r.v[3] = DUVa_Put(DUVA_INTERNAL, nullptr, &n);
        r.v[4] = DUVa_Put(DUVA_INTERNAL, "nullvalue", nullptr);
        // A put under the library's own prefix reports success but stores nothing; the get of the
        // same key further down shows this by returning DUVA_ERR_NOT_FOUND.
        r.v[5] = DUVa_Put(DUVA_INTERNAL, "duva.own", &n);

        duva_proc_t self = duva_globals.myid;
        duva_proc_t wild = proc_of(self.nspace, DUVA_RANK_WILDCARD);
        duva_value_t *v = nullptr;
        r.v[6] = DUVa_Get(&self, k511.c_str(), nullptr, 0, &v);
        // The integer is read only from a value of the right type; otherwise the slot holds -1,
        // which cannot pass for the 9 that was put.
        r.v[7] = (nullptr != v && DUVA_INT == v->type) ? v->data.integer : -1;
        free_value(v);
        v = nullptr;
        r.v[8] = DUVa_Get(&self, "duva.own", nullptr, 0, &v);
        r.v[9] = DUVa_Get(nullptr, nullptr, nullptr, 0, &v);
        r.v[10] = DUVa_Get(&wild, nullptr, nullptr, 0, &v);
        r.v[11] = DUVa_Get(&self, k512.c_str(), nullptr, 0, &v);
        r.v[12] = DUVa_Get_nb(&self, "k", nullptr, 0, nullptr, nullptr);
        duva_info_t st;
        memset(&st, 0, sizeof(st));
        // Asks for the answer to be written into storage the caller provides. The non-blocking get
        // has no parameter for such storage and refuses the directive; the blocking one refuses it
        // while v is null, because there is nowhere to write.
        snprintf(st.key, sizeof(st.key), "%s", DUVA_GET_STATIC_VALUES);
        r.v[13] = DUVa_Get_nb(nullptr, DUVA_PROCID, &st, 1, ignore_value, nullptr);
        v = nullptr;
        r.v[14] = DUVa_Get(nullptr, DUVA_PROCID, &st, 1, &v);
        // The own rank written into the caller's value, no allocation.
        duva_value_t mine;
        memset(&mine, 0, sizeof(mine));
        // With v pointing at a value on the stack the same directive is accepted. The check
        // requires v to be unchanged after the call, since a new address would mean that the
        // library had allocated a value. For the same reason mine is not passed to free_value.
        v = &mine;
        // The invalid rank together with the client's own namespace is answered with the client's
        // own rank, 0.
        duva_proc_t ask = proc_of(self.nspace, DUVA_RANK_INVALID);
        r.v[15] = (DUVA_SUCCESS == DUVa_Get(&ask, "duva.rank", &st, 1, &v) && v == &mine &&
                   DUVA_PROC_RANK == mine.type && 0 == mine.data.rank)
                      ? 1
                      : 0;
        duva_value_destruct(&n);
        (void) DUVa_Finalize(nullptr, 0);
    });
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "a key of 511 characters";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[2]) << "a key of 512 characters";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[3]) << "no key";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[4]) << "no value";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]) << "the library's own prefix: ignored";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[6]);
    EXPECT_EQ(9, rep.v[7]);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[8]) << "nothing was stored under it";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[9]) << "no process and no key";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[10]) << "wildcard rank and no key";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[11]) << "key too long";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[12]) << "no callback";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[13]) << "static values in the non-blocking form";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[14]) << "static values without a value";
    EXPECT_EQ(1, rep.v[15]);
}

// The library's own store call: a copy kept at internal scope for the
// process named, read back by a get; arguments checked like a put's.
TEST(ClientSingleton, StoreInternalKeepsACopyForTheProcessNamed)
{
    ClientReport rep = singleton([](ClientReport &r) {
        duva_value_t n;
        int number = 1234;
        duva_value_load(&n, &number, DUVA_INT);
        duva_proc_t self = duva_globals.myid;
        const std::string k512(512, 'k');
        r.v[1] = DUVa_Store_internal(&self, "si", &n);
        // The original is changed and destructed before the get. Reading 1234 afterwards is
        // possible only if the store call kept a copy of its own.
        number = 0;
        duva_value_destruct(&n);
        duva_value_t *v = nullptr;
        r.v[2] = DUVa_Get(&self, "si", nullptr, 0, &v);
        r.v[3] = (nullptr != v && DUVA_INT == v->type) ? v->data.integer : -1;
        free_value(v);
        // Loaded again because the value was destructed above. Each of the next calls then has
        // exactly one bad argument: a key that is too long, no process, no key and no value.
        duva_value_load(&n, &number, DUVA_INT);
        r.v[4] = DUVa_Store_internal(&self, k512.c_str(), &n);
        r.v[5] = DUVa_Store_internal(nullptr, "si", &n);
        r.v[6] = DUVa_Store_internal(&self, nullptr, &n);
        r.v[7] = DUVa_Store_internal(&self, "si", nullptr);
        duva_value_destruct(&n);
        (void) DUVa_Finalize(nullptr, 0);
    });
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(1234, rep.v[3]) << "a copy, not the caller's value";
    for (int i = 4; i <= 7; ++i) {
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[i]) << "case " << i;
    }
}

namespace
{

// The handlers below run on the progress thread; the client waits on this
// for what they saw.
std::mutex seen_mu;
// Shared by the handlers of both tests below. Each client runs in its own process and works on its
// own copy of these globals, so the flags of one test are not seen by another.
std::condition_variable seen_cv;

// Sets a flag under the lock and wakes the waiting client.
void mark(std::atomic<bool> &flag)
{
    {
        // The flags are atomic, but the lock is still needed: without it a flag could be set
        // between the waiter's check and its sleep, the wake-up would be lost, and the client
        // would sleep until the timeout.
        std::lock_guard<std::mutex> g(seen_mu);
        flag = true;
    }
    seen_cv.notify_all();
}

// Waits until pred holds, for ten seconds at most, and returns what pred says at the end. The
// condition is checked before the first sleep, so a flag set before the call ends the wait at
// once. False means that the time ran out.
template <typename Pred> bool wait_seen(Pred pred)
{
    std::unique_lock<std::mutex> lk(seen_mu);
    return seen_cv.wait_for(lk, std::chrono::seconds(10), pred);
}

// What model_handler saw of the declaration, written on the progress thread and read by the
// client. The flag seen is set last, so the other fields are complete once it is true.
struct ModelSeen {
    std::atomic<bool> seen{false};
    std::atomic<int> threads{0};
    std::atomic<bool> last_wins{false};
    std::atomic<bool> nondefault{false};
};
ModelSeen model_seen;

void model_handler(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
                   duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, "duva.threads")) {
            // Counts the entries and overwrites last_wins at each of them, so two entries for the
            // key would show as a count of 2. The string is compared only after the type has been
            // found to be DUVA_STRING.
            ++model_seen.threads;
            model_seen.last_wins = DUVA_STRING == info[n].value.type &&
                                   0 == strcmp("second", info[n].value.data.string);
        } else if (0 == strcmp(info[n].key, DUVA_EVENT_NON_DEFAULT)) {
            model_seen.nondefault = true;
        }
    }
    mark(model_seen.seen);
    // Hands the event back to the library once the handler is done with it, with the cbdata that
    // came with the event. The results are already marked by then.
    if (nullptr != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

// Collects the outcome of the gets made inside a callback. There are two flags because two things
// finish independently: outer_done says that both return codes are stored, done says that the
// inner callback has run.
struct NestedGets {
    std::atomic<int> inner_optional{1};
    std::atomic<int> inner_found{1};
    std::atomic<int> found_status{1};
    std::atomic<bool> done{false};
    std::atomic<bool> outer_done{false};
};
NestedGets nested;

void inner_found_cb(duva_status_t status, duva_value_t *, void *)
{
    // The status is stored before the flag is raised, so a client that sees done also sees the
    // status.
    nested.found_status = status;
    mark(nested.done);
}

// Runs on the progress thread: gets made here must not wait for it.
void outer_cb(duva_status_t, duva_value_t *, void *)
{
    duva_proc_t self = duva_globals.myid;
    duva_info_t opt;
    memset(&opt, 0, sizeof(opt));
    snprintf(opt.key, sizeof(opt.key), "%s", DUVA_OPTIONAL);
    // DUVA_OPTIONAL keeps the get to the data at hand, so a missing key is reported by the return
    // code straight away. The key "here" was put before, so the second get is accepted and its
    // result arrives in inner_found_cb.
    nested.inner_optional = DUVa_Get_nb(&self, "missing", &opt, 1, ignore_value, nullptr);
    nested.inner_found = DUVa_Get_nb(&self, "here", nullptr, 0, inner_found_cb, nullptr);
    mark(nested.outer_done);
}

} // namespace

TEST(ClientSingleton, DeclaresTheProgrammingModelWithTheLastOfEachKey)
{
    ClientReport rep = singleton([](ClientReport &r) {
        duva_status_t code = DUVA_MODEL_DECLARED;
        // The handler must be registered before the second init below, because that init raises
        // the event it listens for. Without a callback for the registration, the return value is
        // the handler's reference, which is why the test expects a number of at least 0 and not a
        // status.
        r.v[1] = DUVa_Register_event_handler(&code, 1, nullptr, 0, model_handler, nullptr, nullptr);
        duva_info_t info[2];
        memset(info, 0, sizeof(info));
        snprintf(info[0].key, sizeof(info[0].key), "%s", "duva.threads");
        duva_value_load(&info[0].value, "first", DUVA_STRING);
        snprintf(info[1].key, sizeof(info[1].key), "%s", "duva.threads");
        duva_value_load(&info[1].value, "second", DUVA_STRING);
        // The library is already running, so this init starts nothing; it passes on the model
        // described in info. The two entries have the same key, and the handler should see one
        // entry, with the value "second".
        r.v[2] = DUVa_Init(nullptr, info, 2);
        // The handler runs on another thread, so its results may be read only after this wait.
        r.v[3] = wait_seen([] { return model_seen.seen.load(); }) ? 1 : 0;
        r.v[4] = model_seen.threads;
        r.v[5] = model_seen.last_wins ? 1 : 0;
        r.v[6] = model_seen.nondefault ? 1 : 0;
        duva_value_destruct(&info[0].value);
        duva_value_destruct(&info[1].value);
    });
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[0]);
    EXPECT_LE(0, rep.v[1]) << "the handler's reference";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]) << "the declaration reached the handler";
    EXPECT_EQ(1, rep.v[4]) << "one entry per key";
    EXPECT_EQ(1, rep.v[5]) << "the last occurrence counts";
    EXPECT_EQ(1, rep.v[6]);
}

TEST(ClientSingleton, GetsMadeOnTheProgressThreadDoNotWaitForIt)
{
    ClientReport rep = singleton([](ClientReport &r) {
        duva_value_t n;
        int number = 1;
        duva_value_load(&n, &number, DUVA_INT);
        r.v[1] = DUVa_Put(DUVA_INTERNAL, "here", &n);
        // The process identity is used merely as something that can be answered, to get outer_cb
        // called on the progress thread. If a get in there waited for that thread, neither flag
        // would be set and the wait below would run into its timeout.
        r.v[2] = DUVa_Get_nb(nullptr, DUVA_PROCID, nullptr, 0, outer_cb, nullptr);
        // The inner callback may run before the outer one has stored the
        // inner calls' return codes: wait for both.
        (void) wait_seen([] { return nested.done && nested.outer_done; });
        r.v[3] = nested.inner_optional;
        r.v[4] = nested.inner_found;
        r.v[5] = nested.found_status;
        duva_value_destruct(&n);
    });
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[3]) << "answered at once";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
}

TEST(ClientSingleton, ResolvesPeersOfANamespaceContainingAColon)
{
    ScratchDir dir;
    TestClient c(
        dir, "", 0,
        [](ClientReport &r) {
            // The identity is given through the environment and has to be set before DUVa_Init.
            // With both variables present the client keeps this namespace instead of making up a
            // "singleton." one.
            setenv("DUVA_NAMESPACE", "site:job", 1);
            setenv("DUVA_RANK", "0", 1);
            r.v[0] = DUVa_Init(nullptr, nullptr, 0);
            duva_proc_t *procs = nullptr;
            size_t n = 0;
            // With no namespace given, the client's own is resolved, which has one process.
            r.v[1] = DUVa_Resolve_peers(nullptr, nullptr, &procs, &n);
            r.v[2] = static_cast<int32_t>(n);
            if (0 < n) {
                // Namespace and rank are joined with a colon again, so the expected text is
                // "site:job:0". Cutting the name at its first colon would give "site:" and a rank
                // instead.
                snprintf(r.text, sizeof(r.text), "%s:%u", procs[0].nspace,
                         static_cast<unsigned>(procs[0].rank));
            }
            free(procs);
            // Starts as null so that the free below is harmless when the call finds no node list
            // and stores nothing.
            char *nodes = nullptr;
            r.v[3] = DUVa_Resolve_nodes(nullptr, &nodes);
            free(nodes);
            r.v[4] = DUVa_Finalize(nullptr, 0);
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(1, rep.v[2]);
    EXPECT_STREQ("site:job:0", rep.text) << "the namespace keeps its colon";
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, rep.v[3]) << "no node list in a singleton's data";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
}

TEST(ClientCalls, InitInAServerProcessOnlyCountsUp)
{
    ScratchDir dir;
    TestClient c(
        dir, "", 0,
        [](ClientReport &r) {
            // The server start comes first and sets the identity; the client init that follows
            // takes it over and succeeds without a connection to another server.
            r.v[0] = DUVa_server_init(nullptr, nullptr, 0);
            duva_proc_t me;
            memset(&me, 0, sizeof(me));
            r.v[1] = DUVa_Init(&me, nullptr, 0);
            r.v[2] = (0 == strcmp(me.nspace, duva_globals.myid.nspace) &&
                      me.rank == duva_globals.myid.rank)
                         ? 1
                         : 0;
            // Takes back only the client init. The library stays initialised until
            // DUVa_server_finalize ends the server's own use, so the state reads 1 here and 0
            // after that call.
            r.v[3] = DUVa_Finalize(nullptr, 0);
            r.v[4] = DUVa_Initialized();
            r.v[5] = DUVa_server_finalize();
            r.v[6] = DUVa_Initialized();
        },
        false);
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(1, rep.v[2]) << "the server's own identity";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
    EXPECT_EQ(1, rep.v[4]) << "the server still runs";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_EQ(0, rep.v[6]);
}

namespace
{

// The bytes of path from offset on.
std::string tail_of(const std::string &path, size_t offset)
{
    // The file is opened anew on each call and so includes what was written since the last one.
    // With 30 bytes in the file and an offset of 12 the last 18 are returned. A file that cannot
    // be opened, or one with nothing after offset, gives an empty string.
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > offset ? all.substr(offset) : std::string();
}

// One caller mistake: a call with an argument the library refuses.
struct Mistake {
    const char *name;
    // Held as a function so that the table can be built first and each call made later, one at a
    // time, with standard error already going to the file.
    std::function<duva_status_t()> call;
};

} // namespace

// A caller mistake is the caller's status only: each call below returns
// DUVA_ERR_BAD_PARAM and writes nothing on standard error, in a client
// connected to its server, so that every call gets past the connection
// checks to its argument checks.
TEST(ClientCalls, CallerMistakesAreReturnedWithoutAReport)
{
    ScratchDir dir;
    // The server has to be up before the client starts, because the client is given its address.
    duva_test::TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    const std::string err = dir.join("stderr");
    TestClient c(dir, srv.uri(), 0, [&err](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        duva_value_t v;
        int number = 1;
        duva_value_load(&v, &number, DUVA_INT);
        duva_value_t *out = nullptr;
        const duva_proc_t wild = proc_of("ns", DUVA_RANK_WILDCARD);
        const std::string long_key(600, 'k');
        duva_query_t query;
        // A complete query, with a key list ended by null, so that "query without a callback" can
        // fail only for the callback that is missing.
        memset(&query, 0, sizeof(query));
        char qkey[] = "duva.qry.nspaces";
        char *qkeys[] = {qkey, nullptr};
        query.keys = qkeys;
        duva_app_t app;
        memset(&app, 0, sizeof(app));
        duva_nspace_t spawned;
        duva_info_t *results = nullptr;
        size_t nresults = 0;
        // A key list that holds nothing but its end mark: the pointer is valid, yet there is no
        // key to look up.
        char *empty_keys[] = {nullptr};
        // The functions refer to the locals above instead of copying them, so those must stay
        // alive and v must not be destructed until the loop has finished.
        const std::vector<Mistake> mistakes = {
            {"put without a key", [&] { return DUVa_Put(DUVA_LOCAL, nullptr, &v); }},
            {"put of a key too long", [&] { return DUVa_Put(DUVA_LOCAL, long_key.c_str(), &v); }},
            {"put without a value", [&] { return DUVa_Put(DUVA_LOCAL, "k", nullptr); }},
            {"put in no scope", [&] { return DUVa_Put(DUVA_SCOPE_UNDEF, "k", &v); }},
            {"put in an unknown scope", [&] { return DUVa_Put(99, "k", &v); }},
            {"store without a process", [&] { return DUVa_Store_internal(nullptr, "k", &v); }},
            {"get of nothing", [&] { return DUVa_Get(nullptr, nullptr, nullptr, 0, &out); }},
            {"get of a job without a key",
             [&] { return DUVa_Get(&wild, nullptr, nullptr, 0, &out); }},
            {"get without a callback",
             [&] { return DUVa_Get_nb(&wild, "k", nullptr, 0, nullptr, nullptr); }},
            {"fence of missing processes", [&] { return DUVa_Fence(nullptr, 2, nullptr, 0); }},
            {"fence_nb of missing processes",
             [&] { return DUVa_Fence_nb(nullptr, 2, nullptr, 0, ignore_op, nullptr); }},
            {"publish of nothing", [&] { return DUVa_Publish(nullptr, 0); }},
            {"lookup of no keys", [&] { return DUVa_Lookup(nullptr, 0, nullptr, 0); }},
            {"lookup_nb of no keys",
             [&] { return DUVa_Lookup_nb(empty_keys, nullptr, 0, nullptr, nullptr); }},
            {"query without queries",
             [&] { return DUVa_Query_info(nullptr, 0, &results, &nresults); }},
            {"query without a callback",
             [&] { return DUVa_Query_info_nb(&query, 1, nullptr, nullptr); }},
            {"spawn of an empty application",
             [&] { return DUVa_Spawn(nullptr, 0, &app, 1, spawned); }},
            {"connect without processes", [&] { return DUVa_Connect(nullptr, 0, nullptr, 0); }},
            {"disconnect without processes",
             [&] { return DUVa_Disconnect(nullptr, 0, nullptr, 0); }},
            {"monitor without a monitor",
             [&] { return DUVa_Process_monitor(nullptr, 0, nullptr, 0, &results, &nresults); }},
            {"log of nothing", [&] { return DUVa_Log(nullptr, 0, nullptr, 0); }},
            {"group without processes",
             [&] {
                 return DUVa_Group_construct("g", nullptr, 0, nullptr, 0, &results, &nresults);
             }},
            {"destruct without a group", [&] { return DUVa_Group_destruct(nullptr, nullptr, 0); }},
            {"invite without processes",
             [&] { return DUVa_Group_invite("g", nullptr, 0, nullptr, 0, &results, &nresults); }},
            {"credential without a place for it",
             [&] { return DUVa_Get_credential(nullptr, 0, nullptr); }},
            {"peers without a place for them",
             [&] { return DUVa_Resolve_peers(nullptr, "ns", nullptr, nullptr); }},
            {"nodes without a place for them", [&] { return DUVa_Resolve_nodes("ns", nullptr); }},
        };
        // From here on standard error goes to a file the test reads.
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (0 > fd || 0 > dup2(fd, 2)) {
            return;
        }
        std::string report;
        // The number of bytes already charged to earlier calls. If the first call wrote 40 bytes,
        // the next look at the file starts at 40, so each message is counted against the call that
        // caused it.
        size_t seen = 0;
        for (const Mistake &m : mistakes) {
            const duva_status_t rc = m.call();
            const std::string said = tail_of(err, seen);
            seen += said.size();
            if (DUVA_ERR_BAD_PARAM != rc || !said.empty()) {
                // Only rows that misbehave are added, with their name, status and output. An empty
                // report therefore means that each call passed, and a failing test shows the
                // offending rows in its message.
                report += std::string(m.name) + ": " + std::to_string(rc) + " " + said + "\n";
            }
        }
        rep.v[1] = static_cast<int32_t>(mistakes.size());
        snprintf(rep.text, sizeof(rep.text), "%s", report.c_str());
        duva_value_destruct(&v);
        rep.v[2] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    // The count is stored after the loop, so it shows that the table was worked through and that
    // the empty text below is not just the result of a client that stopped early.
    EXPECT_LT(20, rep.v[1]);
    EXPECT_STREQ("", rep.text);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
}

// A component selection that leaves the library nothing it can use is
// refused at start-up with a message naming the parameter; one that can
// work starts (the transport and store selections are then dropped).
TEST(ClientCalls, SelectionsThatCannotWorkAreRefusedAtStartUp)
{
    const struct {
        const char *variable;
        const char *value;
        // Decides which half of the checks applies: a clean start and finalize, or a failed init
        // with the text in said found in its message.
        bool works;
        const char *said; // part of the refusal's message
    } cases[] = {
        {"DUVA_MCA_ptl", "bogus", false, "DUVA_MCA_ptl=bogus"},
        {"DUVA_MCA_ptl", "^tcp", false, "DUVA_MCA_ptl=^tcp"},
        {"DUVA_MCA_ptl", "tcp,^client", false, "DUVA_MCA_ptl=tcp,^client"},
        {"DUVA_MCA_gds", "^hash", false, "DUVA_MCA_gds=^hash"},
        {"DUVA_MCA_gds", "ds12", false, "DUVA_MCA_gds=ds12"},
        {"DUVA_MCA_bfrops", "v12", false, "bfrops framework is \"v12\""},
        {"DUVA_MCA_psec", "bogus", false, "PSEC"},
        {"DUVA_MCA_ptl", "tcp", true, ""},
        {"DUVA_MCA_ptl", "^server", true, ""},
        {"DUVA_MCA_gds", "hash,ds12", true, ""},
        {"DUVA_MCA_bfrops", "v41,v12", true, ""},
        {"DUVA_MCA_bfrops", "^v41", true, ""},
    };
    ScratchDir dir;
    // One server is enough for the whole table. Each row gets a client process of its own, so a
    // variable set for one row does not reach the next.
    duva_test::TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.variable) + "=" + k.value);
        const std::string err = dir.join("stderr");
        TestClient c(dir, srv.uri(), 0, [&k, &err](ClientReport &rep) {
            setenv(k.variable, k.value, 1);
            // The same file serves each row. Truncating it on opening removes the message of the
            // row before, which could otherwise satisfy the search for this one.
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            rep.v[2] = (0 <= fd && 0 <= dup2(fd, 2)) ? 1 : 0;
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = DUVa_Finalize(nullptr, 0);
        });
        ClientReport rep;
        ASSERT_TRUE(c.wait(&rep));
        ASSERT_EQ(1, rep.v[2]);
        const std::string said = tail_of(err, 0);
        if (k.works) {
            EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
            EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
        } else {
            // The exact status is left open, since the rows are refused for different reasons;
            // what counts is that init fails and that the message names the cause.
            EXPECT_NE(DUVA_SUCCESS, rep.v[0]);
            EXPECT_NE(std::string::npos, said.find(k.said)) << said;
        }
    }
}
