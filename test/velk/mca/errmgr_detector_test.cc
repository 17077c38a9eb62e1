// The ring detector inside one daemon: its list of failed daemons, the ring
// it starts with, heartbeat requests, and a ring of a single daemon.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <math.h>
#include <vector>

#include "velk/mca/errmgr/base/errmgr_base.h"
#include "velk/mca/errmgr/detector/errmgr_detector.h"
#include "velk_fixture.h"

namespace
{

class DetectorTest : public velk_test::VelkFixture
{
  public:
    // Daemon `rank` of n processes (the master included), detector on.
    void start(uint32_t n, velk_vpid_t rank)
    {
        start_core(n, rank, true);
        // The other daemons are a socket that takes what it is sent and
        // never answers, so heartbeats do not come back to this process.
        sink_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(sink_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)));
        ASSERT_EQ(0, listen(sink_, 16));
        socklen_t len = sizeof(addr);
        getsockname(sink_, reinterpret_cast<struct sockaddr *>(&addr), &len);
        for (uint32_t r = 0; r < n; ++r) {
            if (r != rank && 2 < n) {
                velk_rml_set_contact(r, ntohs(addr.sin_port));
            }
        }
        velk_errmgr_base_open();
        ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
        ASSERT_NE(nullptr, velk_errmgr.enable_detector);
        velk_errmgr.enable_detector(true);
    }
    void stop()
    {
        velk_errmgr_base_close();
        stop_core();
        close(sink_);
    }
    int sink_ = -1;
    void send_request(velk_vpid_t from)
    {
        duva_data_buffer_t *b = velk_buffer_new();
        duva_nspace_t ns = "dvm";
        DUVa_Data_pack(nullptr, b, &ns, 1, DUVA_PROC_NSPACE);
        DUVa_Data_pack(nullptr, b, &from, 1, DUVA_PROC_RANK);
        ASSERT_EQ(VELK_SUCCESS,
                  velk_rml_send_buffer_nb(&velk_process_info.my_name, b,
                                          VELK_RML_TAG_HEARTBEAT_REQUEST, nullptr, nullptr));
        velk_progress_drain();
    }
};

TEST_F(DetectorTest, TheRingStartsWithTheNeighbours)
{
    struct Case {
        uint32_t n;
        velk_vpid_t rank;
        int observing, observer;
    };
    const Case cases[] = {{4, 1, 3, 2}, {4, 2, 1, 3}, {4, 3, 2, 1}, {6, 5, 4, 1}, {2, 1, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.rank));
        start(c.n, c.rank);
        EXPECT_EQ(c.observing, velk_errmgr_world_detector.hb_observing);
        EXPECT_EQ(c.observer, velk_errmgr_world_detector.hb_observer);
        stop();
    }
}

TEST_F(DetectorTest, ASingleDaemonHearsItselfAndStops)
{
    start(2, 1);
    // Its first heartbeat goes to itself, through its own listener.
    ASSERT_TRUE(velk_progress_until(
        [] { return VELK_DETECTOR_NONE == velk_errmgr_world_detector.hb_observer; }, 20));
    EXPECT_EQ(VELK_DETECTOR_NONE, velk_errmgr_world_detector.hb_observing);
    EXPECT_TRUE(isinf(velk_errmgr_world_detector.hb_period));
    stop();
}

TEST_F(DetectorTest, ARequestIsAdoptedOnlyFromNoNearerThanTheCurrentObserver)
{
    start(6, 1); // daemons 1..5; daemon 1 is observed by 2
    ASSERT_EQ(2, velk_errmgr_world_detector.hb_observer);
    send_request(4); // farther up the ring than 2: adopted
    EXPECT_EQ(4, velk_errmgr_world_detector.hb_observer);
    send_request(3); // nearer than 4: ignored
    EXPECT_EQ(4, velk_errmgr_world_detector.hb_observer);
    send_request(5);
    EXPECT_EQ(5, velk_errmgr_world_detector.hb_observer);
    stop();
}

TEST_F(DetectorTest, TheFailedListGrowsBeforeItsNinthEntry)
{
    start(20, 1);
    std::vector<int> ranks;
    for (int r = 2; r <= 19; ++r) {
        velk_process_name_t n = velk_process_info.my_name;
        n.rank = static_cast<uint32_t>(r);
        EXPECT_TRUE(errmgr_get_daemon_status(&n));
        errmgr_set_daemon_status(&n, false);
        errmgr_set_daemon_status(&n, false); // once only
        EXPECT_FALSE(errmgr_get_daemon_status(&n));
        ranks.push_back(r);
        const int count = static_cast<int>(ranks.size());
        ASSERT_EQ(count, velk_errmgr_world_detector.failed_node_count);
        // Room in steps of 8, always enough for what is stored.
        EXPECT_EQ(((count + 7) / 8) * 8, velk_errmgr_world_detector.failed_node_capacity);
    }
    for (size_t i = 0; i < ranks.size(); ++i) {
        EXPECT_EQ(ranks[i], velk_errmgr_world_detector.failed_node_list[i]);
    }
    velk_process_name_t alive = velk_process_info.my_name;
    alive.rank = 1;
    EXPECT_TRUE(errmgr_get_daemon_status(&alive));
    stop();
}

TEST_F(DetectorTest, TheModuleIsOfferedOnlyToADaemonWithFaultTolerance)
{
    struct Case {
        velk_vpid_t rank;
        bool ft;
        bool detector;
    };
    for (const Case c : {Case{1, true, true}, Case{1, false, false}, Case{0, true, false}}) {
        SCOPED_TRACE(std::to_string(c.rank) + (c.ft ? " ft" : ""));
        start_core(3, c.rank, c.ft);
        velk_errmgr_base_open();
        ASSERT_EQ(VELK_SUCCESS, velk_errmgr_base_select());
        EXPECT_EQ(c.detector, nullptr != velk_errmgr.enable_detector);
        velk_errmgr_base_close();
        stop_core();
    }
}

} // namespace
