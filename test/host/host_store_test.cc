// The stand-in host's store of published data and the lookups it holds:
// a held lookup ends at its time-out and when its requester goes, and a
// key published to be read once goes only with an answer, in whichever
// order the publish, the time-out and the withdrawal come (the store is
// given the time, so the order is the test's). Then the table around it:
// its own alarm ends lookups at their time-out, the withdrawal a server
// asks for on a lost requester ends them at once, and a thousand abandoned
// lookups leave nothing behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "duva_server.h"
#include "host_store.h"
#include "host_table.h"
#include "support/heap_count.h"
#include "support/records.h"
#include "support/scratch_dir.h"

namespace
{

using duva_host::PublishStore;
using Clock = PublishStore::Clock;

// The library copies published values with its data calls: it runs as a
// server for the tests of this file, in a scratch directory.
class HostStoreTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    }
    void TearDown() override { (void) DUVa_server_finalize(); }

  private:
    duva_test::ScratchDir dir_;
};

// What one lookup was answered: how often, the status, the value of its
// one record (0 without) and how many give-back records came with it.
// With give_back_to set, each give-back record is handed to that store's
// publish, as the server does with an answer that cannot reach its
// requester.
struct Answered {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    duva_status_t status = 1;
    uint32_t value = 0;
    size_t give_backs = 0;
    PublishStore *give_back_to = nullptr;
};

void run(std::vector<PublishStore::Answer> due);

void answered(duva_status_t status, duva_pdata_t data[], size_t ndata, void *cbdata)
{
    auto *a = static_cast<Answered *>(cbdata);
    std::vector<const duva_pdata_t *> recs;
    size_t give_backs = 0;
    for (size_t n = 0; n < ndata; ++n) {
        if (0 != strcmp(data[n].key, DUVA_LOOKUP_GIVE_BACK)) {
            recs.push_back(&data[n]);
            continue;
        }
        ++give_backs;
        const duva_data_array_t *arr = data[n].value.data.darray;
        if (nullptr != a->give_back_to && DUVA_DATA_ARRAY == data[n].value.type &&
            DUVA_INFO == arr->type) {
            std::vector<PublishStore::Answer> due;
            EXPECT_EQ(DUVA_SUCCESS, a->give_back_to->publish(
                                        data[n].proc, static_cast<const duva_info_t *>(arr->array),
                                        arr->size, &due));
            run(std::move(due));
        }
    }
    std::lock_guard<std::mutex> g(a->mu);
    ++a->calls;
    a->status = status;
    a->value =
        (1 == recs.size() && DUVA_UINT32 == recs[0]->value.type) ? recs[0]->value.data.uint32 : 0;
    a->give_backs = give_backs;
    a->cv.notify_all();
}

void run(std::vector<PublishStore::Answer> due)
{
    for (PublishStore::Answer &a : due) {
        a();
    }
}

char *kKey[] = {const_cast<char *>("key"), nullptr};

// A lookup of "key" by who at now, waiting for it, with a time-out of secs
// (0: none); runs an answer given at once.
std::optional<Clock::time_point> wait_for_key(PublishStore &store, const duva_proc_t &who,
                                              uint32_t secs, Clock::time_point now, Answered *a)
{
    std::vector<duva_info_t> info = {duva_test::info_u32(DUVA_WAIT, 0)};
    if (0 < secs) {
        info.push_back(duva_test::info_u32(DUVA_TIMEOUT, secs));
    }
    std::vector<PublishStore::Answer> due;
    auto expiry = store.lookup(who, kKey, info.data(), info.size(), answered, a, now, &due);
    run(std::move(due));
    return expiry;
}

// Publishes "key" = value by who, to be read once; runs the answers due.
void publish_once(PublishStore &store, const duva_proc_t &who, uint32_t value)
{
    duva_info_t info[2] = {duva_test::info_u32("key", value),
                           duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ)};
    std::vector<PublishStore::Answer> due;
    ASSERT_EQ(DUVA_SUCCESS, store.publish(who, info, 2, &due));
    run(std::move(due));
}

// A lookup of "key" that does not wait: the status and the value found.
std::pair<duva_status_t, uint32_t> look_now(PublishStore &store, const duva_proc_t &who)
{
    Answered a;
    std::vector<PublishStore::Answer> due;
    (void) store.lookup(who, kKey, nullptr, 0, answered, &a, Clock::now(), &due);
    run(std::move(due));
    return {a.status, a.value};
}

TEST_F(HostStoreTest, HeldLookupEndsAtItsTimeOutAndNotBefore)
{
    PublishStore store;
    const Clock::time_point t0 = Clock::now();
    Answered timed, waits;
    EXPECT_EQ(t0 + std::chrono::seconds(2),
              wait_for_key(store, duva_test::proc_of("job", 1), 2, t0, &timed));
    EXPECT_FALSE(wait_for_key(store, duva_test::proc_of("job", 2), 0, t0, &waits).has_value())
        << "a lookup without a time-out waits for no time";
    EXPECT_EQ(2u, store.held());
    EXPECT_EQ(t0 + std::chrono::seconds(2), store.next_expiry());

    EXPECT_TRUE(store.expire(t0 + std::chrono::seconds(1)).empty());
    EXPECT_EQ(2u, store.held());
    run(store.expire(t0 + std::chrono::seconds(2)));
    EXPECT_EQ(1, timed.calls);
    EXPECT_EQ(DUVA_ERR_TIMEOUT, timed.status);
    EXPECT_EQ(1u, store.held());
    EXPECT_FALSE(store.next_expiry().has_value());
    EXPECT_EQ(0, waits.calls);
}

// The publish of a key to be read once and the end of the lookup waiting
// for it, in each order: the key goes with the lookup's answer, or stays
// for the next lookup, and is never lost to a lookup that ended.
TEST_F(HostStoreTest, ReadOnceKeyGoesOnlyWithAnAnswer)
{
    enum class End { timeout, withdrawal };
    const struct {
        const char *name;
        End end;
        bool publish_first;
    } cases[] = {
        {"published, then the time-out", End::timeout, true},
        {"the time-out, then published", End::timeout, false},
        {"published, then the requester goes", End::withdrawal, true},
        {"the requester goes, then published", End::withdrawal, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PublishStore store;
        const duva_proc_t waiter = duva_test::proc_of("job", 1);
        const Clock::time_point t0 = Clock::now();
        Answered a;
        (void) wait_for_key(store, waiter, 1, t0, &a);
        auto end = [&] {
            run(End::timeout == c.end ? store.expire(t0 + std::chrono::seconds(1))
                                      : store.withdraw(waiter));
        };
        if (c.publish_first) {
            publish_once(store, duva_test::proc_of("job", 0), 42);
            end();
            EXPECT_EQ(DUVA_SUCCESS, a.status);
            EXPECT_EQ(42u, a.value);
            EXPECT_EQ(1u, a.give_backs) << "the key taken comes with its give-back record";
            EXPECT_EQ(DUVA_ERR_NOT_FOUND, look_now(store, duva_test::proc_of("job", 2)).first)
                << "read once, by the waiting lookup";
        } else {
            end();
            publish_once(store, duva_test::proc_of("job", 0), 42);
            EXPECT_EQ(End::timeout == c.end ? DUVA_ERR_TIMEOUT : DUVA_ERR_NOT_FOUND, a.status);
            const auto later = look_now(store, duva_test::proc_of("job", 2));
            EXPECT_EQ(DUVA_SUCCESS, later.first) << "the key is still there";
            EXPECT_EQ(42u, later.second);
            EXPECT_EQ(0u, a.give_backs);
        }
        EXPECT_EQ(1, a.calls);
        EXPECT_EQ(0u, store.held());
    }
}

// The give-back record of an answer that took a key read once puts the key
// back as it was published: its value, its publisher, its range (a process
// of another job still does not see it), its user, and read once again. A
// lookup of two keys that waits for both takes neither while one is
// missing, and takes both together.
TEST_F(HostStoreTest, GiveBackRecordPutsAReadOnceKeyBackAsItWas)
{
    PublishStore store;
    const duva_proc_t publisher = duva_test::proc_of("job", 0);
    // Each key read once, for the publisher's job, by user 1000.
    auto publish = [&](const char *key, uint32_t value) {
        duva_info_t info[4] = {duva_test::info_u32(key, value),
                               duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ),
                               duva_test::info_u32(DUVA_USERID, 1000),
                               {}};
        snprintf(info[3].key, sizeof(info[3].key), "%s", DUVA_RANGE);
        info[3].value.type = DUVA_DATA_RANGE;
        info[3].value.data.range = DUVA_RANGE_NAMESPACE;
        std::vector<PublishStore::Answer> due;
        ASSERT_EQ(DUVA_SUCCESS, store.publish(publisher, info, 4, &due));
        run(std::move(due));
    };

    publish("key", 42);
    Answered both;
    char *two[] = {const_cast<char *>("key"), const_cast<char *>("other"), nullptr};
    duva_info_t wait = duva_test::info_u32(DUVA_WAIT, 0);
    std::vector<PublishStore::Answer> due;
    (void) store.lookup(duva_test::proc_of("job", 1), two, &wait, 1, answered, &both, Clock::now(),
                        &due);
    run(std::move(due));
    EXPECT_EQ(0, both.calls);
    EXPECT_EQ(std::vector<std::string>{"key=1000"}, store.owners())
        << "a lookup waiting for two keys took the one it found";

    // Both published: the answer takes both and carries their give-back
    // records, which are handed back as for an answer that did not reach
    // its requester.
    both.give_back_to = &store;
    publish("other", 43);
    EXPECT_EQ(1, both.calls);
    EXPECT_EQ(DUVA_SUCCESS, both.status);
    EXPECT_EQ(2u, both.give_backs);
    EXPECT_EQ((std::vector<std::string>{"key=1000", "other=1000"}), store.owners());
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, look_now(store, duva_test::proc_of("elsewhere", 0)).first)
        << "the range came back with the key";
    EXPECT_EQ((std::pair<duva_status_t, uint32_t>(DUVA_SUCCESS, 42)),
              look_now(store, duva_test::proc_of("job", 2)));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, look_now(store, duva_test::proc_of("job", 2)).first)
        << "read once again";
    run(store.drain());
}

// A requester's withdrawal ends its own lookups only; a requester holds at
// most kMaxHeldPerRequester lookups, others are not held back by it.
TEST_F(HostStoreTest, WithdrawalAndTheBoundActOnOneRequester)
{
    PublishStore store;
    const Clock::time_point t0 = Clock::now();
    std::vector<std::unique_ptr<Answered>> mine;
    for (size_t n = 0; n < PublishStore::kMaxHeldPerRequester; ++n) {
        mine.push_back(std::make_unique<Answered>());
        (void) wait_for_key(store, duva_test::proc_of("job", 1), 0, t0, mine.back().get());
    }
    Answered over, other;
    (void) wait_for_key(store, duva_test::proc_of("job", 1), 0, t0, &over);
    EXPECT_EQ(1, over.calls);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, over.status);
    (void) wait_for_key(store, duva_test::proc_of("job", 2), 0, t0, &other);
    EXPECT_EQ(0, other.calls) << "another requester's lookup is held";
    EXPECT_EQ(PublishStore::kMaxHeldPerRequester + 1, store.held());

    run(store.withdraw(duva_test::proc_of("job", 1)));
    EXPECT_EQ(1u, store.held());
    for (const auto &a : mine) {
        EXPECT_EQ(1, a->calls);
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, a->status);
    }
    EXPECT_EQ(0, other.calls);
    run(store.drain());
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, other.status);
    EXPECT_EQ(0u, store.held());
}

// The table's slots as the server calls them.
struct Table {
    duva_host::HostTable table{duva_host::OpsMode::later, nullptr};
    duva_server_module_t *m = table.module();

    // A lookup of "key" by who, waiting, with a time-out of secs (0: none).
    void lookup(const duva_proc_t &who, uint32_t secs, Answered *a)
    {
        std::vector<duva_info_t> info = {duva_test::info_u32(DUVA_WAIT, 0)};
        if (0 < secs) {
            info.push_back(duva_test::info_u32(DUVA_TIMEOUT, secs));
        }
        ASSERT_EQ(DUVA_SUCCESS, m->lookup(&who, kKey, info.data(), info.size(), answered, a));
    }
    // What the server asks when it lost the requester who.
    void requester_lost(const duva_proc_t &who)
    {
        duva_info_t cancel;
        memset(&cancel, 0, sizeof(cancel));
        snprintf(cancel.key, sizeof(cancel.key), "%s", DUVA_JOB_CTRL_CANCEL);
        cancel.value.type = DUVA_STRING;
        ASSERT_EQ(DUVA_SUCCESS,
                  m->job_control(&who, nullptr, 0, &cancel, 1, answered_control, nullptr));
    }
    void publish_once(const duva_proc_t &who, uint32_t value)
    {
        duva_info_t info[2] = {duva_test::info_u32("key", value),
                               duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ)};
        ASSERT_EQ(DUVA_SUCCESS, m->publish(&who, info, 2, nullptr, nullptr));
    }
    static void answered_control(duva_status_t, duva_info_t[], size_t, void *,
                                 duva_release_cbfunc_t release, void *release_data)
    {
        if (nullptr != release) {
            release(release_data);
        }
    }
};

bool wait_calls(Answered &a, int calls)
{
    std::unique_lock<std::mutex> lk(a.mu);
    return a.cv.wait_for(lk, std::chrono::seconds(20), [&] { return calls <= a.calls; });
}

// The table's own alarm answers the time-out; a key published after that
// answer stays for the next lookup, and one published before goes with the
// answer (the alarm then finds nothing).
TEST_F(HostStoreTest, TheTablesAlarmEndsHeldLookupsAtTheirTimeOut)
{
    for (const bool publish_first : {false, true}) {
        SCOPED_TRACE(publish_first ? "published before the time-out" : "published after it");
        Table t;
        Answered a;
        t.lookup(duva_test::proc_of("job", 1), 1, &a);
        if (publish_first) {
            t.publish_once(duva_test::proc_of("job", 0), 7);
        }
        ASSERT_TRUE(wait_calls(a, 1));
        EXPECT_EQ(publish_first ? DUVA_SUCCESS : DUVA_ERR_TIMEOUT, a.status);
        EXPECT_EQ(0u, t.table.held_lookups());
        if (!publish_first) {
            t.publish_once(duva_test::proc_of("job", 0), 7);
        }
        Answered b;
        const duva_proc_t other = duva_test::proc_of("job", 2);
        ASSERT_EQ(DUVA_SUCCESS, t.m->lookup(&other, kKey, nullptr, 0, answered, &b));
        ASSERT_TRUE(wait_calls(b, 1));
        EXPECT_EQ(publish_first ? DUVA_ERR_NOT_FOUND : DUVA_SUCCESS, b.status);
        t.table.finish();
        EXPECT_EQ(1, a.calls);
    }
}

// A thousand requesters that each leave a lookup behind and are lost, then
// a thousand whose lookups time out: once each was answered the table holds
// no lookup and the heap is back where it was. A kept lookup costs a few
// hundred bytes, so a thousand kept would show as hundreds of KiB; the
// small slack allowed is for containers whose capacity changes with the
// order in which the alarm thread and the test run.
TEST_F(HostStoreTest, AbandonedLookupsLeaveNothingBehind)
{
    Table t;
    constexpr int kSessions = 1000;
    auto sessions = [&](bool lost, Answered *answers) {
        for (int n = 0; n < kSessions; ++n) {
            const duva_proc_t who = duva_test::proc_of(("tool-" + std::to_string(n)).c_str(), 0);
            t.lookup(who, lost ? 0 : 1, &answers[n]);
            if (lost) {
                t.requester_lost(who);
            }
        }
        for (int n = 0; n < kSessions; ++n) {
            ASSERT_TRUE(wait_calls(answers[n], 1));
            EXPECT_EQ(lost ? DUVA_ERR_NOT_FOUND : DUVA_ERR_TIMEOUT, answers[n].status);
        }
    };
    {
        // Once first, for what the table sets up on first use.
        auto warm = std::make_unique<Answered[]>(kSessions);
        sessions(true, warm.get());
        Answered one;
        t.lookup(duva_test::proc_of("warm", 0), 1, &one);
        ASSERT_TRUE(wait_calls(one, 1));
    }
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "requesters lost" : "timed out");
        const long before = duva_test::heap_bytes();
        auto answers = std::make_unique<Answered[]>(kSessions);
        sessions(lost, answers.get());
        EXPECT_EQ(0u, t.table.held_lookups());
        answers.reset();
        EXPECT_GT(before + 4096, duva_test::heap_bytes());
    }
    t.table.finish();
}

} // namespace
