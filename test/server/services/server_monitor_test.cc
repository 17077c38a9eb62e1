// Monitors a client asks its server for, through the server's request
// dispatch: a client connected over one end of a socket pair (the test
// reads its replies from the other) asks for a heartbeat and a file
// monitor; when the client is deregistered or its connection is lost, its
// monitors end and hold the client's record no longer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "duva_attributes.h"
#include "server/server_data_fixture.h"

namespace
{

using namespace duva_test;

class ServerMonitorTest : public ServerDataTest
{
  protected:
    void SetUp() override
    {
        ServerDataTest::SetUp();
        job("job", 1, 1);
        client_ = &client("job", 0);
    }

    // Hands a monitor request to the dispatch and returns the status the
    // server answered with (1 when no answer came).
    duva_status_t monitor(const duva_info_t &what, const duva_info_t dirs[], size_t ndirs)
    {
        dispatch(*client_, DUVA_MONITOR_CMD, ++tag_, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            const duva_status_t error = DUVA_MONITOR_HEARTBEAT_ALERT;
            const size_t n = ndirs;
            pack_ok(peer, buf, &what, 1, DUVA_INFO);
            pack_ok(peer, buf, &error, 1, DUVA_STATUS);
            pack_ok(peer, buf, &n, 1, DUVA_SIZE);
            pack_ok(peer, buf, dirs, static_cast<int32_t>(ndirs), DUVA_INFO);
        });
        const auto answer = reply(*client_);
        return answer ? answer->second : 1;
    }

    void watch_then_leave(bool deregister);

    int32_t references()
    {
        int32_t n = 0;
        on_progress_thread([&] { n = client_->peer->super.obj_reference_count; });
        return n;
    }

    Client *client_ = nullptr;
    uint32_t tag_ = 0;
};

duva_info_t uint_info(const char *key, uint32_t v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_UINT32;
    i.value.data.uint32 = v;
    return i;
}

// Asks for a heartbeat and a file monitor, then leaves: by deregistration
// or by losing its connection. Neither monitor remains: none would raise
// an alert about a process that has gone, and none keeps the client's
// record.
void ServerMonitorTest::watch_then_leave(bool deregister)
{
    // Long intervals: no check runs while the test looks.
    duva_info_t beat;
    memset(&beat, 0, sizeof(beat));
    snprintf(beat.key, sizeof(beat.key), "%s", DUVA_MONITOR_HEARTBEAT);
    const duva_info_t every = uint_info(DUVA_MONITOR_HEARTBEAT_TIME, 3600);
    duva_info_t file;
    memset(&file, 0, sizeof(file));
    snprintf(file.key, sizeof(file.key), "%s", DUVA_MONITOR_FILE);
    const std::string path = dir_.path() + "/watched";
    duva_value_load(&file.value, path.c_str(), DUVA_STRING);
    duva_info_t fdirs[2];
    memset(fdirs, 0, sizeof(fdirs));
    snprintf(fdirs[0].key, sizeof(fdirs[0].key), "%s", DUVA_MONITOR_FILE_SIZE);
    fdirs[1] = uint_info(DUVA_MONITOR_FILE_CHECK_TIME, 3600);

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

TEST_F(ServerMonitorTest, ADeregisteredClientsMonitorsEnd)
{
    watch_then_leave(true);
}

TEST_F(ServerMonitorTest, ALostClientsMonitorsEnd)
{
    watch_then_leave(false);
}

} // namespace
