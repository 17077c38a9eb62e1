// Reachability weights: the matrix, the netlink module's verdicts from the
// routing table (a table of our own) and its weights, the weighted module,
// and the selection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "velk/core/constants.h"
#include "velk/core/if.h"
#include "velk/core/route_lookup.h"
#include "velk/mca/velkreachable/base/base.h"
#include "velk/mca/velkreachable/netlink/velkreachable_netlink.h"
#include "velk/mca/velkreachable/weighted/velkreachable_weighted.h"

namespace
{

// Builds a heap-allocated interface with only the fields these tests need; name and flags are not
// set. The caller appends it to a list, and the fixture's TearDown releases it with the list's
// items. prefix is a length in bits.
velk_if_t *make_if(int kindex, int family, const char *addr, uint32_t prefix, uint32_t bw)
{
    auto *intf = VELK_NEW(velk_if_t);
    intf->if_kernel_index = kindex;
    intf->af_family = family;
    intf->if_mask = prefix;
    intf->if_bandwidth = bw;
    if (AF_INET == family) {
        auto *sin = reinterpret_cast<struct sockaddr_in *>(&intf->if_addr);
        sin->sin_family = AF_INET;
        EXPECT_EQ(1, inet_pton(AF_INET, addr, &sin->sin_addr));
    } else {
        auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&intf->if_addr);
        sin6->sin6_family = AF_INET6;
        EXPECT_EQ(1, inet_pton(AF_INET6, addr, &sin6->sin6_addr));
    }
    return intf;
}

TEST(VelkReachable, WeightFormula)
{
    struct Case {
        int quality;
        uint32_t b1;
        uint32_t b2;
        int weight;
    };
    // The rows fit quality * (min(b1, b2) + 1 / (1 + |b1 - b2|)), cut to an integer. For 100, 10,
    // 20 that is 100 * (10 + 1/11) = 1009, and for 50, 1, 3 it is 50 * (1 + 1/3) = 66. Swapping
    // the bandwidths changes nothing, and with both at 0 the bare quality remains.
    const Case cases[] = {
        {100, 10, 10, 1100}, {100, 0, 0, 100},    {50, 10, 10, 550},
        {100, 10, 20, 1009}, {100, 20, 10, 1009}, {50, 1, 3, 66},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.weight, velk_reachable_weight(c.quality, c.b1, c.b2))
            << c.quality << " " << c.b1 << " " << c.b2;
    }
}

TEST(VelkReachable, MatrixIsOneAllocationOfZeroes)
{
    velk_reachable_t *r = velk_reachable_allocate(3, 4);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3, r->num_local);
    EXPECT_EQ(4, r->num_remote);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(0, r->weights[i][j]);
            // Each cell is read before it is written, and each gets its own value, so overlapping
            // rows would show up as a cell that is not zero.
            r->weights[i][j] = i * 10 + j;
        }
    }
    // The rows follow each other.
    EXPECT_EQ(r->weights[0] + 4, r->weights[1]);
    // The last cell, 2 * 10 + 3, after all writes.
    EXPECT_EQ(23, r->weights[2][3]);
    VELK_RELEASE(r);
    // No local interfaces is a valid size: the result is an object to release, not null.
    velk_reachable_t *empty = velk_reachable_allocate(0, 5);
    ASSERT_NE(nullptr, empty);
    VELK_RELEASE(empty);
}

class Netlink : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Has to be a writable array: mkstemp replaces the X characters with the name it chose.
        char tmpl[] = "/tmp/velkroute.XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_LE(0, fd);
        // Only the name is needed from here on; the table is written through a stream that opens
        // the file again.
        close(fd);
        path_ = tmpl;
        // Local interfaces must carry this index, since the routes name their device "lo" and
        // would not apply to another one.
        lo_ = static_cast<int>(if_nametoindex("lo"));
        ASSERT_GT(lo_, 0);
        // The kernel's format: addresses as the words lie in memory.
        std::ofstream(path_) << "Iface\tDestination\tGateway "
                                "\tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                             << "lo\t0000000A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                             << "lo\t0000A8C0\t0101A8C0\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                             << "lo\t000010AC\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
        saved_ = velk_route_table_path;
        // Borrows the buffer of path_, so path_ must stay unchanged until TearDown puts the old
        // pointer back.
        velk_route_table_path = path_.c_str();
        VELK_CONSTRUCT(&local_, velk_list_t);
        VELK_CONSTRUCT(&remote_, velk_list_t);
    }
    void TearDown() override
    {
        velk_route_table_path = saved_;
        unlink(path_.c_str());
        velk_list_release_items(&local_);
        velk_list_release_items(&remote_);
        VELK_DESTRUCT(&local_);
        VELK_DESTRUCT(&remote_);
    }
    std::string path_;
    const char *saved_ = nullptr;
    int lo_ = 0;
    velk_list_t local_;
    velk_list_t remote_;
};

TEST_F(Netlink, VerdictsAndWeights)
{
    // Local interfaces on the loopback device (the table names it).
    velk_list_append(&local_, &make_if(lo_, AF_INET, "10.0.0.1", 16, 10)->super);
    velk_list_append(&local_, &make_if(lo_, AF_INET6, "2001:db8::1", 64, 10)->super);
    // Remote: the same address, the same network, behind a gateway, a
    // network whose route is down, an IPv6 address.
    velk_list_append(&remote_, &make_if(0, AF_INET, "10.0.0.1", 16, 10)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "10.0.3.7", 16, 20)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "192.168.5.5", 16, 10)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "172.16.0.9", 16, 10)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET6, "2001:db8::2", 64, 10)->super);

    // Raises the verbosity so that the verdicts are printed. The variable has to be set before the
    // open and is removed right after it, so that later opens stay quiet.
    setenv("VELK_MCA_velkreachable_base_verbose", "20", 1);
    ASSERT_EQ(0, velk_reachable_base_open());
    unsetenv("VELK_MCA_velkreachable_base_verbose");
    testing::internal::CaptureStderr();
    // Called on the module directly, without going through the selection.
    velk_reachable_t *r = velk_velkreachable_netlink_module.reachable(&local_, &remote_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(2, r->num_local);
    ASSERT_EQ(5, r->num_remote);
    // Row 0 is the IPv4 interface. Same network gives quality 100: 100 * (10 + 1) = 1100, and 1009
    // where the bandwidths are 10 and 20. The gateway gives quality 50: 50 * 11 = 550. A route
    // that is down and a different address family give 0. Row 1 is the IPv6 interface, which gets
    // 0 throughout, even towards the IPv6 remote.
    const int expected[2][5] = {{1100, 1009, 550, 0, 0}, {0, 0, 0, 0, 0}};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(expected[i][j], r->weights[i][j]) << i << "," << j;
        }
    }
    VELK_RELEASE(r);
    for (const char *line : {"path from 10.0.0.1 to 10.0.0.1: IPv4 SAME NETWORK",
                             "path from 10.0.0.1 to 10.0.3.7: IPv4 SAME NETWORK",
                             "path from 10.0.0.1 to 192.168.5.5: IPv4 DIFFERENT NETWORK",
                             "path from 10.0.0.1 to 172.16.0.9: IPv4 NO CONNECTION",
                             "path from 2001:db8::1 to 10.0.0.1: Address type mismatch"}) {
        EXPECT_NE(std::string::npos, err.find(line)) << line << "\n" << err;
    }
    EXPECT_EQ(0, velk_reachable_base_close());
}

TEST_F(Netlink, MissingTableMeansNoConnection)
{
    // Overrides the fixture's table for this test; TearDown restores the path saved before both.
    velk_route_table_path = "/nonexistent/route";
    velk_list_append(&local_, &make_if(lo_, AF_INET, "10.0.0.1", 16, 1)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "10.0.0.2", 16, 1)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "10.0.0.1", 16, 1)->super);
    velk_reachable_t *r = velk_velkreachable_netlink_module.reachable(&local_, &remote_);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->weights[0][0]);
    // The same address on both sides needs no route, so it counts as the same network even without
    // a table: 100 * (1 + 1) = 200.
    EXPECT_EQ(200, r->weights[0][1]);
    VELK_RELEASE(r);
}

TEST_F(Netlink, WeightedModuleRatesByAddressAlone)
{
    velk_list_append(&local_, &make_if(lo_, AF_INET, "10.0.0.1", 16, 10)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "10.0.9.9", 16, 10)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET, "10.1.0.1", 16, 10)->super);
    velk_list_append(&remote_, &make_if(0, AF_INET6, "::1", 128, 10)->super);
    velk_reachable_t *r = velk_reachable_weighted_module.reachable(&local_, &remote_);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1100, r->weights[0][0]);
    EXPECT_EQ(550, r->weights[0][1]);
    EXPECT_EQ(0, r->weights[0][2]);
    VELK_RELEASE(r);
}

TEST(VelkReachableSelect, NetlinkIsPreferredAndCountsItsUsers)
{
    ASSERT_EQ(0, velk_reachable_base_open());
    // The counter is global, so the test compares against its value at the start and not against
    // 0.
    const int before = velk_velkreachable_netlink_users;
    ASSERT_EQ(0, velk_reachable_base_select());
    // The selection shows in the global velk_reachable, whose function must be the chosen
    // module's; the close has to clear it again.
    EXPECT_EQ(velk_velkreachable_netlink_module.reachable, velk_reachable.reachable);
    EXPECT_EQ(before + 1, velk_velkreachable_netlink_users);
    EXPECT_EQ(0, velk_reachable_base_close());
    EXPECT_EQ(before, velk_velkreachable_netlink_users);
    EXPECT_EQ(nullptr, velk_reachable.reachable);

    // Without the netlink component the weighted one is taken.
    setenv("VELK_MCA_velkreachable", "weighted", 1);
    ASSERT_EQ(0, velk_reachable_base_open());
    ASSERT_EQ(0, velk_reachable_base_select());
    EXPECT_EQ(velk_reachable_weighted_module.reachable, velk_reachable.reachable);
    EXPECT_EQ(0, velk_reachable_base_close());
    // The leading "^" excludes the listed components. With both gone the open still succeeds, and
    // only the selection reports that nothing was found.
    setenv("VELK_MCA_velkreachable", "^weighted,netlink", 1);
    ASSERT_EQ(0, velk_reachable_base_open());
    EXPECT_EQ(VELK_ERR_NOT_FOUND, velk_reachable_base_select());
    EXPECT_EQ(0, velk_reachable_base_close());
    unsetenv("VELK_MCA_velkreachable");
}

} // namespace
