// Monitors a client asks its server for, through the server's request
// dispatch: a client connected over one end of a socket pair (the test
// reads its replies from the other) asks for a heartbeat and a file
// monitor; when the client is deregistered or its connection is lost, its
// monitors end and hold the client's record no longer. A cancel ends the
// requester's own monitors it names, and only what the sensors do not
// hold goes on to the host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "mca/psensor/base/base.h"
#include "server/core/server_host.h"
#include "server/server_data_fixture.h"

namespace
{

using namespace duva_test;

class ServerMonitorTest : public ServerDataTest
{
  protected:
    void SetUp() override
    {
        // The sensors run on the default progress thread, or on a thread of
        // their own.
        if (separate_thread()) {
            setenv("DUVA_MCA_psensor_base_use_separate_thread", "1", 1);
        }
        ServerDataTest::SetUp();
        job("job", 2, 2);
        client_ = &client("job", 0);
    }

    void TearDown() override
    {
        on_progress_thread([] { duva_host_server.monitor = nullptr; });
        ServerDataTest::TearDown();
        unsetenv("DUVA_MCA_psensor_base_use_separate_thread");
    }

    virtual bool separate_thread() const { return false; }

    // Hands a monitor request from c (the first client when none) to the
    // dispatch and returns the status the server answered with (1 when no
    // answer came).
    duva_status_t monitor(const duva_info_t &what, const duva_info_t dirs[], size_t ndirs,
                          Client *c = nullptr)
    {
        Client &from = (nullptr == c) ? *client_ : *c;
        dispatch(from, DUVA_MONITOR_CMD, ++tag_, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            const duva_status_t error = DUVA_MONITOR_HEARTBEAT_ALERT;
            pack_ok(peer, buf, &what, 1, DUVA_INFO);
            pack_ok(peer, buf, &error, 1, DUVA_STATUS);
            pack_sized(peer, buf, dirs, ndirs, DUVA_INFO);
        });
        const auto answer = reply(from);
        return answer ? answer->second : 1;
    }

    // A heartbeat monitor with a long interval (no check runs while the
    // test looks), started with id when one is given.
    duva_status_t watch_beats(const char *id, Client *c = nullptr)
    {
        duva_info_t dirs[2] = {info_u32(DUVA_MONITOR_HEARTBEAT_TIME, 3600), {}};
        size_t n = 1;
        if (nullptr != id) {
            dirs[n++] = info_str(DUVA_MONITOR_ID, id);
        }
        const duva_status_t rc = monitor(beat_entry(), dirs, n, c);
        for (size_t i = 0; i < n; ++i) {
            duva_value_destruct(&dirs[i].value);
        }
        return rc;
    }

    // A cancel of the monitors with id, or of all of the requester's.
    duva_status_t cancel(const char *id, Client *c = nullptr)
    {
        duva_info_t what;
        memset(&what, 0, sizeof(what));
        snprintf(what.key, sizeof(what.key), "%s", DUVA_MONITOR_CANCEL);
        if (nullptr != id) {
            duva_value_load(&what.value, id, DUVA_STRING);
        }
        const duva_status_t rc = monitor(what, nullptr, 0, c);
        duva_value_destruct(&what.value);
        return rc;
    }

    static duva_info_t beat_entry()
    {
        duva_info_t beat;
        memset(&beat, 0, sizeof(beat));
        snprintf(beat.key, sizeof(beat.key), "%s", DUVA_MONITOR_HEARTBEAT);
        return beat;
    }

    void watch_then_leave(bool deregister);

    int32_t references(Client *c = nullptr)
    {
        Client &of = (nullptr == c) ? *client_ : *c;
        int32_t n = 0;
        on_progress_thread([&] { n = of.peer->super.obj_reference_count; });
        return n;
    }

    Client *client_ = nullptr;
    uint32_t tag_ = 0;
};

// The cancels a host monitor operation was asked for: "NSPACE:RANK ID".
std::vector<std::string> host_cancels;

duva_status_t recording_monitor(const duva_proc_t *requestor, const duva_info_t *monitor,
                                duva_status_t, const duva_info_t[], size_t,
                                duva_info_cbfunc_t cbfunc, void *cbdata)
{
    const bool named = DUVA_STRING == monitor->value.type;
    host_cancels.push_back(std::string(requestor->nspace) + ":" + std::to_string(requestor->rank) +
                           " " + (named ? monitor->value.data.string : "*"));
    cbfunc(DUVA_SUCCESS, nullptr, 0, cbdata, nullptr, nullptr);
    return DUVA_SUCCESS;
}

// Asks for a heartbeat and a file monitor, then leaves: by deregistration
// or by losing its connection. Neither monitor remains: none would raise
// an alert about a process that has gone, and none keeps the client's
// record.
void ServerMonitorTest::watch_then_leave(bool deregister)
{
    // Long intervals: no check runs while the test looks.
    const duva_info_t beat = beat_entry();
    const duva_info_t every = duva_test::info_u32(DUVA_MONITOR_HEARTBEAT_TIME, 3600);
    duva_info_t file;
    memset(&file, 0, sizeof(file));
    snprintf(file.key, sizeof(file.key), "%s", DUVA_MONITOR_FILE);
    const std::string path = dir_.path() + "/watched";
    duva_value_load(&file.value, path.c_str(), DUVA_STRING);
    duva_info_t fdirs[2];
    memset(fdirs, 0, sizeof(fdirs));
    snprintf(fdirs[0].key, sizeof(fdirs[0].key), "%s", DUVA_MONITOR_FILE_SIZE);
    fdirs[1] = duva_test::info_u32(DUVA_MONITOR_FILE_CHECK_TIME, 3600);

    const int32_t before = references();
    EXPECT_EQ(DUVA_SUCCESS, monitor(beat, &every, 1));
    EXPECT_EQ(DUVA_SUCCESS, monitor(file, fdirs, 2));
    duva_value_destruct(&file.value);
    drain_progress_thread();
    ASSERT_EQ(before + 2, references()) << "each monitor holds the client";

    if (deregister) {
        EXPECT_EQ(DUVA_SUCCESS, deregister_client("job", 0));
    } else {
        close(client_->far);
        client_->far = -1;
    }
    // The loss is seen on the progress thread, and the stop travels to the
    // sensors through it.
    drain_progress_thread();
    drain_progress_thread();
    // The client array's reference went with the connection; the monitors'
    // went with them.
    EXPECT_EQ(before - 1, references());
}

class ServerMonitorCancelTest : public ServerMonitorTest, public ::testing::WithParamInterface<bool>
{
  protected:
    bool separate_thread() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Sensors, ServerMonitorCancelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "OnTheirOwnThread" : "OnTheProgressThread";
                         });

// Each monitor holds the client's record while it watches, so the count
// of references tells which monitors a cancel ended.
TEST_P(ServerMonitorCancelTest, ACancelEndsOnlyTheRequestersMonitorsItNames)
{
    ASSERT_EQ(GetParam(), duva_psensor_base.separate_thread);
    Client &other = client("job", 1);
    const int32_t before = references();
    ASSERT_EQ(DUVA_SUCCESS, watch_beats("a"));
    ASSERT_EQ(DUVA_SUCCESS, watch_beats("b"));
    ASSERT_EQ(DUVA_SUCCESS, watch_beats(nullptr));
    drain_progress_thread();
    ASSERT_EQ(before + 3, references());

    // Another process names the same ids, or all of its own: it has none.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, cancel("a", &other));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, cancel(nullptr, &other));
    EXPECT_EQ(before + 3, references());

    const struct {
        const char *id;
        duva_status_t answer;
        int32_t left;
    } steps[] = {
        {"a", DUVA_SUCCESS, 2},           {"a", DUVA_ERR_NOT_FOUND, 2},
        {"never", DUVA_ERR_NOT_FOUND, 2}, {nullptr, DUVA_SUCCESS, 0},
        {nullptr, DUVA_ERR_NOT_FOUND, 0}, {"b", DUVA_ERR_NOT_FOUND, 0},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(nullptr == step.id ? "all" : step.id);
        // The answer comes once the sensors ended what they held.
        EXPECT_EQ(step.answer, cancel(step.id));
        EXPECT_EQ(before + step.left, references());
    }
}

// A requester that starts two watches under one id names both with it: one
// cancel ends both, and its watch under another id stays.
TEST_P(ServerMonitorCancelTest, ACancelEndsEveryWatchOfTheRequesterUnderTheId)
{
    const int32_t before = references();
    ASSERT_EQ(DUVA_SUCCESS, watch_beats("a"));
    ASSERT_EQ(DUVA_SUCCESS, watch_beats("a"));
    ASSERT_EQ(DUVA_SUCCESS, watch_beats("b"));
    drain_progress_thread();
    ASSERT_EQ(before + 3, references());
    EXPECT_EQ(DUVA_SUCCESS, cancel("a"));
    EXPECT_EQ(before + 1, references());
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, cancel("a"));
    EXPECT_EQ(DUVA_SUCCESS, cancel("b"));
    EXPECT_EQ(before, references());
}

TEST_F(ServerMonitorTest, MonitorIdsAndCancelsThatNameNothingAreRefused)
{
    duva_info_t dirs[2] = {info_u32(DUVA_MONITOR_HEARTBEAT_TIME, 3600),
                           info_u32(DUVA_MONITOR_ID, 7)};
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, monitor(beat_entry(), dirs, 2));
    duva_info_t empty = info_str(DUVA_MONITOR_ID, "");
    dirs[1] = empty;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, monitor(beat_entry(), dirs, 2));
    duva_value_destruct(&empty.value);

    duva_info_t what = info_u32(DUVA_MONITOR_CANCEL, 7);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, monitor(what, nullptr, 0));
    duva_info_t blank = info_str(DUVA_MONITOR_CANCEL, "");
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, monitor(blank, nullptr, 0));
    duva_value_destruct(&blank.value);
}

// The host is asked only about what the sensors did not hold: a cancel
// that ended a sensor's watch never reaches it.
TEST_P(ServerMonitorCancelTest, OnlyACancelTheSensorsCannotServeGoesToTheHost)
{
    host_cancels.clear();
    on_progress_thread([] { duva_host_server.monitor = recording_monitor; });
    ASSERT_EQ(DUVA_SUCCESS, watch_beats("a"));
    EXPECT_EQ(DUVA_SUCCESS, cancel("a"));
    EXPECT_TRUE(host_cancels.empty());
    EXPECT_EQ(DUVA_SUCCESS, cancel("kept-by-the-host"));
    EXPECT_EQ(DUVA_SUCCESS, cancel(nullptr));
    EXPECT_EQ((std::vector<std::string>{"job:0 kept-by-the-host", "job:0 *"}), host_cancels);
}

TEST_F(ServerMonitorTest, ADeregisteredClientsMonitorsEnd)
{
    watch_then_leave(true);
}

TEST_F(ServerMonitorTest, ALostClientsMonitorsEnd)
{
    watch_then_leave(false);
}

} // namespace
