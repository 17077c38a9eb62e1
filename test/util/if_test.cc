/*
 * Tests look-ups over the global interface list by list index, kernel index, name and address,
 * along with the parsing and matching of networks. One test lets the framework build the list from
 * this machine, while the fixture fills it by hand with known records. The list index and the
 * kernel index are separate numbers, and several records may share either one. Since the list is
 * global, each user must construct it before the look-ups and empty or close it afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "mca/base/mca_base_var.h"
#include "mca/pif/base/base.h"
#include "mca/pif/pif.h"
#include "util/if.h"
#include "util/net.h"

namespace
{

// Fills duva_if_list the way the interface framework does: this machine's
// real IPv4 loopback record first, then records of made-up interfaces that
// the cases below need (several addresses of one interface, a private
// network, an interface the kernel did not number).
class InterfaceListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        DUVA_CONSTRUCT(&duva_if_list, duva_list_t);
        AddLoopback();
        // A failed assertion inside a helper returns from that helper only, so the result of
        // AddLoopback is checked here before more records are added.
        ASSERT_FALSE(lo_name.empty()) << "this machine has no IPv4 loopback interface";
        // Both tst0 records share list index 2 and kernel index 900, whereas the two tst2 records
        // share kernel index 902 but have list indexes 5 and 6.
        AddV4("tst0", 2, 900, "10.1.2.3", 8, IFF_UP);
        AddV6("tst0", 2, 900, "2001:db8::3", 64);
        AddV4("tst1", 3, 901, "192.168.7.1", 24, IFF_UP);
        AddV4("nokidx", 4, DUVA_IF_KINDEX_UNKNOWN, "172.20.0.1", 16, IFF_UP);
        // As the framework lists them: an interface's IPv6 record first.
        AddV6("tst2", 5, 902, "2001:db8::9", 64);
        AddV4("tst2", 6, 902, "10.9.0.1", 16, IFF_UP);
    }

    void TearDown() override
    {
        duva_list_item_t *it;
        // The list holds the only reference to each record, so releasing what is removed frees it
        // before the list is destructed.
        while (nullptr != (it = duva_list_remove_first(&duva_if_list))) {
            DUVA_RELEASE(it);
        }
        DUVA_DESTRUCT(&duva_if_list);
    }

    // Derives the MTU and hardware address from the list index, so a look-up that lands on the
    // wrong record gives a wrong number. Index 3 gives an MTU of 1503 and a last address byte of 3
    // * 16 + 5 = 53.
    duva_pif_t *NewRecord(const char *name, int index, int kindex)
    {
        duva_pif_t *intf = DUVA_NEW(duva_pif_t);
        strncpy(intf->if_name, name, sizeof(intf->if_name) - 1);
        intf->if_index = index;
        intf->if_kernel_index = static_cast<uint16_t>(kindex);
        intf->ifmtu = 1500 + index;
        for (int i = 0; i < 6; ++i) {
            intf->if_mac[i] = static_cast<uint8_t>(index * 16 + i);
        }
        duva_list_append(&duva_if_list, &intf->super);
        return intf;
    }

    void AddV4(const char *name, int index, int kindex, const char *addr, uint32_t prefix,
               uint32_t flags)
    {
        duva_pif_t *intf = NewRecord(name, index, kindex);
        intf->af_family = AF_INET;
        intf->if_flags = flags;
        // The field named mask holds a prefix length such as 24, not the bits of a netmask.
        intf->if_mask = prefix;
        auto *in = reinterpret_cast<struct sockaddr_in *>(&intf->if_addr);
        in->sin_family = AF_INET;
        ASSERT_EQ(1, inet_pton(AF_INET, addr, &in->sin_addr));
    }

    void AddV6(const char *name, int index, int kindex, const char *addr, uint32_t prefix)
    {
        duva_pif_t *intf = NewRecord(name, index, kindex);
        intf->af_family = AF_INET6;
        intf->if_flags = IFF_UP;
        intf->if_mask = prefix;
        auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(&intf->if_addr);
        in6->sin6_family = AF_INET6;
        ASSERT_EQ(1, inet_pton(AF_INET6, addr, &in6->sin6_addr));
    }

    // Adds the first IPv4 loopback address the system reports as list index 1. If there is none,
    // lo_name stays empty, which SetUp checks.
    void AddLoopback()
    {
        struct ifaddrs *all = nullptr;
        ASSERT_EQ(0, getifaddrs(&all));
        for (struct ifaddrs *ifa = all; nullptr != ifa; ifa = ifa->ifa_next) {
            // An entry may come without an address, so the null test must precede the read of its
            // family.
            if (nullptr == ifa->ifa_addr || AF_INET != ifa->ifa_addr->sa_family ||
                0 == (ifa->ifa_flags & IFF_LOOPBACK)) {
                continue;
            }
            lo_name = ifa->ifa_name;
            lo_kindex = static_cast<int>(if_nametoindex(ifa->ifa_name));
            const uint32_t mask =
                ntohl(reinterpret_cast<struct sockaddr_in *>(ifa->ifa_netmask)->sin_addr.s_addr);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(ifa->ifa_addr)->sin_addr,
                      text, sizeof(text));
            lo_addr = text;
            AddV4(ifa->ifa_name, 1, lo_kindex, text,
                  static_cast<uint32_t>(__builtin_popcount(mask)), ifa->ifa_flags);
            break;
        }
        // Frees the names and addresses the entries point to; what the tests need was copied into
        // strings and the record before.
        freeifaddrs(all);
    }

    std::string lo_name;
    std::string lo_addr;
    int lo_kindex = -1;
};

// The list as the interface framework builds it from this machine: the
// loopback interface is found by walking the indexes, and every look-up of it
// agrees with what the kernel says.
TEST(RealInterfaceListTest, LookupsFindThisMachinesLoopback)
{
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pif_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    int lo = -1;
    // A negative index ends the walk, so lo stays -1 if no record fits and the assertion below
    // stops the test.
    for (int idx = duva_ifbegin(); idx >= 0; idx = duva_ifnext(idx)) {
        struct sockaddr_storage ss;
        ASSERT_EQ(0, duva_ifindextoaddr(idx, reinterpret_cast<struct sockaddr *>(&ss), sizeof(ss)));
        if (AF_INET == ss.ss_family && duva_ifisloopback(idx)) {
            lo = idx;
            break;
        }
    }
    ASSERT_LE(0, lo) << "no IPv4 loopback record in the interface list";
    char name[IF_NAMESIZE + 1];
    ASSERT_EQ(0, duva_ifindextoname(lo, name, sizeof(name)));
    const int kindex = duva_ifindextokindex(lo);
    // The kernel is asked for the same name independently, so this checks the list against the
    // system and not against itself.
    EXPECT_EQ(static_cast<int>(if_nametoindex(name)), kindex);
    EXPECT_EQ(lo, duva_ifnametoindex(name));
    EXPECT_EQ(kindex, duva_ifnametokindex(name));
    char again[IF_NAMESIZE + 1];
    ASSERT_EQ(0, duva_ifkindextoname(kindex, again, sizeof(again)));
    EXPECT_STREQ(name, again);
    uint32_t prefix = 0;
    ASSERT_EQ(0, duva_ifindextomask(lo, &prefix, sizeof(prefix)));
    EXPECT_EQ(8u, prefix);
    EXPECT_TRUE(duva_ifislocal("127.0.0.1"));
    EXPECT_EQ(kindex, duva_ifaddrtokindex("127.0.0.1"));
    // Matching takes a null-terminated array of writable strings, where an entry may be a name or
    // a network.
    char *nets[] = {name, nullptr};
    EXPECT_EQ(DUVA_SUCCESS, duva_ifmatches(kindex, nets));
    char loopnet[] = "127.0.0.0/8";
    char *bynet[] = {loopnet, nullptr};
    EXPECT_EQ(DUVA_SUCCESS, duva_ifmatches(kindex, bynet));
    // Closing the framework comes before the variable system is finalized, in the reverse order of
    // their use.
    duva_mca_base_framework_close(&duva_pif_base_framework);
    duva_mca_base_var_finalize();
}

TEST_F(InterfaceListTest, LoopbackLookups)
{
    EXPECT_EQ(1, duva_ifnametoindex(lo_name.c_str()));
    EXPECT_EQ(lo_kindex, duva_ifnametokindex(lo_name.c_str()));
    EXPECT_EQ(lo_kindex, duva_ifindextokindex(1));
    EXPECT_TRUE(duva_ifisloopback(1));
    EXPECT_FALSE(duva_ifisloopback(2));
    // An index that is not in the list answers false, just like an interface that is not a
    // loopback.
    EXPECT_FALSE(duva_ifisloopback(77));

    char name[64];
    ASSERT_EQ(0, duva_ifkindextoname(lo_kindex, name, sizeof(name)));
    EXPECT_EQ(lo_name, name);
    ASSERT_EQ(0, duva_ifaddrtoname(lo_addr.c_str(), name, sizeof(name)));
    EXPECT_EQ(lo_name, name);
    EXPECT_TRUE(duva_ifislocal(lo_addr.c_str()));
    EXPECT_TRUE(duva_ifislocal("127.0.0.1"));
    EXPECT_FALSE(duva_ifislocal("192.0.2.99"));
    EXPECT_EQ(lo_kindex, duva_ifaddrtokindex("127.0.0.1"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_ifaddrtokindex("192.0.2.99"));

    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    ASSERT_EQ(0,
              duva_ifkindextoaddr(lo_kindex, reinterpret_cast<struct sockaddr *>(&ss), sizeof(ss)));
    EXPECT_STREQ(lo_addr.c_str(), duva_net_get_hostname(reinterpret_cast<struct sockaddr *>(&ss)));
    EXPECT_TRUE(duva_net_islocalhost(reinterpret_cast<struct sockaddr *>(&ss)));
}

TEST_F(InterfaceListTest, LookupsByIndexAndName)
{
    // Counts records, not interfaces: the five interfaces have seven records, as tst0 and tst2
    // have two each.
    EXPECT_EQ(7, duva_ifcount());
    EXPECT_EQ(1, duva_ifbegin());
    EXPECT_EQ(-1, duva_ifnametoindex("absent"));
    // A missing name gives different answers: -1 for the list index, but the unknown marker for
    // the kernel index.
    EXPECT_EQ(DUVA_IF_KINDEX_UNKNOWN, duva_ifnametokindex("absent"));
    EXPECT_EQ(-1, duva_ifindextokindex(42));

    int mtu = 0;
    ASSERT_EQ(0, duva_ifindextomtu(3, &mtu));
    EXPECT_EQ(1503, mtu);
    uint8_t mac[6];
    ASSERT_EQ(0, duva_ifindextomac(3, mac));
    EXPECT_EQ(3 * 16 + 5, mac[5]);
    uint32_t flags = 0;
    ASSERT_EQ(0, duva_ifindextoflags(2, &flags));
    EXPECT_EQ(static_cast<uint32_t>(IFF_UP), flags);
    EXPECT_EQ(-1, duva_ifindextoflags(42, &flags));

    // Names are cut to the buffer and always terminated.
    char small[3] = {'x', 'x', 'x'};
    // Three bytes hold two characters and the terminator, so "tst1" becomes "ts", and the cut
    // still counts as success.
    ASSERT_EQ(0, duva_ifindextoname(3, small, sizeof(small)));
    EXPECT_STREQ("ts", small);
    EXPECT_EQ(-1, duva_ifindextoname(42, small, sizeof(small)));

    struct sockaddr_in in;
    ASSERT_EQ(0, duva_ifnametoaddr("tst1", reinterpret_cast<struct sockaddr *>(&in), sizeof(in)));
    EXPECT_EQ(htonl(0xC0A80701), in.sin_addr.s_addr);
    EXPECT_EQ(-1, duva_ifnametoaddr("absent", reinterpret_cast<struct sockaddr *>(&in), 4));
}

TEST_F(InterfaceListTest, CopiesNeverExceedTheRecordField)
{
    // The caller's length is larger than the fields: only the field's own
    // bytes are written, the guard bytes after them stay.
    struct {
        uint32_t mask;
        unsigned char guard[60];
    } m;
    memset(&m, 0xAB, sizeof(m));
    // The length passed is 64 while the prefix field has 4 bytes, so the 60 guard bytes must keep
    // their pattern.
    ASSERT_EQ(0, duva_ifindextomask(3, &m.mask, static_cast<int>(sizeof(m))));
    EXPECT_EQ(24u, m.mask);
    for (unsigned char g : m.guard) {
        ASSERT_EQ(0xAB, g);
    }

    struct {
        struct sockaddr_storage addr;
        unsigned char guard[64];
    } a;
    memset(&a, 0xCD, sizeof(a));
    ASSERT_EQ(0, duva_ifnametoaddr("tst1", reinterpret_cast<struct sockaddr *>(&a.addr),
                                   static_cast<int>(sizeof(a))));
    // The same record is copied through its index as well, so both address look-ups face the same
    // guard bytes.
    ASSERT_EQ(0, duva_ifindextoaddr(3, reinterpret_cast<struct sockaddr *>(&a.addr), sizeof(a)));
    for (unsigned char g : a.guard) {
        ASSERT_EQ(0xCD, g);
    }
    // A negative length copies nothing.
    uint32_t untouched = 7;
    ASSERT_EQ(0, duva_ifindextomask(3, &untouched, -5));
    EXPECT_EQ(7u, untouched);
}

TEST_F(InterfaceListTest, WalkSkipsRecordsThatRepeatAnIndex)
{
    std::string order;
    for (int idx = duva_ifbegin(); idx >= 0; idx = duva_ifnext(idx)) {
        order += std::to_string(idx);
    }
    EXPECT_EQ("123456", order); // the second record of index 2 is skipped
    EXPECT_EQ(-1, duva_ifnext(42));
    // Index 6 is the last one, so its end of walk looks the same as the answer for the unknown
    // index 42.
    EXPECT_EQ(-1, duva_ifnext(6));
}

// Uses no fixture, since that would fill the list. The global list is therefore constructed and
// destructed here.
TEST(InterfaceListEmptyTest, EmptyList)
{
    DUVA_CONSTRUCT(&duva_if_list, duva_list_t);
    EXPECT_EQ(-1, duva_ifbegin());
    EXPECT_EQ(0, duva_ifcount());
    EXPECT_EQ(-1, duva_ifnext(1));
    EXPECT_EQ(-1, duva_ifmatches(1, nullptr));
    DUVA_DESTRUCT(&duva_if_list);
}

TEST(TupleToAddrTest, Table)
{
    const struct {
        const char *text;
        duva_status_t rc;
        uint32_t net;
        uint32_t mask;
    } cases[] = {
        {"192.168.0.0/16", DUVA_SUCCESS, 0xC0A80000, 0xFFFF0000},
        {"10.0.0.0/255.0.0.0", DUVA_SUCCESS, 0x0A000000, 0xFF000000},
        {"192.168", DUVA_SUCCESS, 0xC0A80000, 0xFFFF0000},
        {"10", DUVA_SUCCESS, 0x0A000000, 0xFF000000},
        {"10.1.2", DUVA_SUCCESS, 0x0A010200, 0xFFFFFF00},
        {"10.1.2.3", DUVA_SUCCESS, 0x0A010203, 0xFFFFFFFF},
        {"10..1", DUVA_SUCCESS, 0x0A010000, 0xFFFFFF00},
        {"1.2.3.4/32", DUVA_ERR_FABRIC_NOT_PARSEABLE, 0, 0},
        {"1.2.3.4/0", DUVA_ERR_FABRIC_NOT_PARSEABLE, 0, 0},
        {"1.2.3.4.5", DUVA_ERR_FABRIC_NOT_PARSEABLE, 0, 0},
        {"300.1.1.1/8", DUVA_ERR_FABRIC_NOT_PARSEABLE, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t net = 0, mask = 0;
        EXPECT_EQ(c.rc, duva_iftupletoaddr(c.text, &net, &mask));
        // The outputs are compared only on success; the zeros in the refused rows are just
        // fillers.
        if (DUVA_SUCCESS == c.rc) {
            EXPECT_EQ(c.net, net);
            EXPECT_EQ(c.mask, mask);
        }
    }
    uint32_t mask = 0;
    // A caller that wants only the mask may pass null for the network.
    EXPECT_EQ(DUVA_SUCCESS, duva_iftupletoaddr("1.2.3.4/8", nullptr, &mask));
    EXPECT_EQ(0xFF000000u, mask);
}

TEST_F(InterfaceListTest, MatchesByNameAndNetwork)
{
    struct Case {
        const char *what;
        // This is the kernel index, not the list index, so 902 stands for both records of tst2 and
        // a network may match through either address.
        int kidx;
        std::vector<const char *> nets;
        duva_status_t want;
    };
    const Case cases[] = {
        {"by name", 900, {"tst0"}, DUVA_SUCCESS},
        {"other name", 900, {"tst1"}, DUVA_ERR_NOT_FOUND},
        {"unknown name skipped", 900, {"absent", "10.0.0.0/8"}, DUVA_SUCCESS},
        {"by network", 900, {"10.0.0.0/8"}, DUVA_SUCCESS},
        {"network by dots", 901, {"192.168.7"}, DUVA_SUCCESS},
        {"other network", 901, {"10.0.0.0/8"}, DUVA_ERR_NOT_FOUND},
        {"network of the IPv4 record after an IPv6 one", 902, {"10.9.0.0/16"}, DUVA_SUCCESS},
        {"unnumbered never matches by name",
         DUVA_IF_KINDEX_UNKNOWN,
         {"nokidx"},
         DUVA_ERR_NOT_FOUND},
        {"unknown kernel index", 4242, {"tst0"}, DUVA_ERROR},
        {"unreadable network", 900, {"1.2.3.4/40"}, DUVA_ERR_FABRIC_NOT_PARSEABLE},
        {"empty list", 900, {}, DUVA_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char *> nets;
        for (const char *n : c.nets) {
            nets.push_back(const_cast<char *>(n));
        }
        // The terminator is what ends the list, so the empty case passes an array holding nothing
        // but null.
        nets.push_back(nullptr);
        testing::internal::CaptureStderr(); // the help text of a bad entry
        EXPECT_EQ(c.want, duva_ifmatches(c.kidx, nets.data()));
        // Ends the capture begun above and drops the text; each round must do so before the next
        // capture can start.
        testing::internal::GetCapturedStderr();
    }
}

} // namespace
