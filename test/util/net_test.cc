/*
 * Checks the IPv4 and IPv6 address helpers: netmasks, network comparison, public and local address
 * tests, and conversion to text and port. The helpers v4 and v6 build a sockaddr_storage from
 * text, and sa casts it to the generic pointer the functions take. The private address list is
 * global state: duva_net_init reads duva_net_private_ipv4, and the fixture finalizes and resets
 * that pointer after each test. The last tests cover the per-thread hostname buffer and repeated
 * init and finalize.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include "util/net.h"

namespace
{

// The port is given in host order and stored in network order. Text that does not parse fails the
// running test through EXPECT but does not stop it.
struct sockaddr_storage v4(const char *text, uint16_t port = 0)
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    auto *in = reinterpret_cast<struct sockaddr_in *>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET, text, &in->sin_addr)) << text;
    return ss;
}

// Unlike the port, the scope is stored without byte swapping, because sin6_scope_id is in host
// order.
struct sockaddr_storage v6(const char *text, uint16_t port = 0, uint32_t scope = 0)
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_scope_id = scope;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &in6->sin6_addr)) << text;
    return ss;
}

const struct sockaddr *sa(const struct sockaddr_storage &ss)
{
    return reinterpret_cast<const struct sockaddr *>(&ss);
}

class NetTest : public ::testing::Test
{
  protected:
    // Also runs after tests that did not call duva_net_init. The pointer is reset because a test
    // may aim it at a local array, which the next init would otherwise read after its lifetime.
    void TearDown() override
    {
        duva_net_finalize();
        duva_net_private_ipv4 = nullptr;
    }
};

TEST_F(NetTest, PrefixToNetmask)
{
    // Prefix 0 is the edge case for a mask built by shifting, since shifting a 32-bit value by 32
    // bits is undefined in C.
    const struct {
        uint32_t prefix;
        const char *mask;
    } cases[] = {{0, "0.0.0.0"},         {1, "128.0.0.0"},      {8, "255.0.0.0"},
                 {16, "255.255.0.0"},    {24, "255.255.255.0"}, {31, "255.255.255.254"},
                 {32, "255.255.255.255"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        struct in_addr want;
        ASSERT_EQ(1, inet_pton(AF_INET, c.mask, &want));
        // Both sides are in network byte order, so the raw values can be compared.
        EXPECT_EQ(want.s_addr, duva_net_prefix2netmask(c.prefix));
    }
}

TEST_F(NetTest, SameNetwork)
{
    const struct {
        const char *a;
        const char *b;
        uint32_t prefix;
        bool same;
    } cases[] = {
        {"10.1.2.3", "10.1.9.9", 16, true},
        {"10.1.2.3", "10.1.9.9", 24, false},
        {"10.1.2.3", "10.1.9.9", 0, false}, // 0 compares the whole address
        {"10.1.2.3", "10.1.2.3", 0, true},
        {"fe80::1:2:3:4", "fe80::5:6:7:8", 64, true},
        {"fe80::1:2:3:4", "fe80::5:6:7:8", 0, true},
        {"fe80::1:2:3:4", "fe80::5:6:7:8", 48, false}, // only 0 and 64 are understood
        {"fe80:0:0:1::1", "fe80:0:0:2::1", 64, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b + " /" + std::to_string(c.prefix));
        // A colon occurs in IPv6 text but not in dotted IPv4 text, so it selects the helper.
        const bool is_v6 = nullptr != strchr(c.a, ':');
        auto a = is_v6 ? v6(c.a) : v4(c.a);
        auto b = is_v6 ? v6(c.b) : v4(c.b);
        EXPECT_EQ(c.same, duva_net_samenetwork(sa(a), sa(b), c.prefix));
    }
    auto a4 = v4("127.0.0.1");
    auto b6 = v6("::1");
    // Addresses of different families do not match, even when both are loopback.
    EXPECT_FALSE(duva_net_samenetwork(sa(a4), sa(b6), 0));
}

TEST_F(NetTest, PublicAddressesUnderTheDefaultPrivateList)
{
    // Without init there is no private list: every IPv4 address is public.
    auto p = v4("192.168.1.5");
    EXPECT_TRUE(duva_net_addr_isipv4public(sa(p)));

    ASSERT_EQ(DUVA_SUCCESS, duva_net_init());
    const struct {
        const char *addr;
        bool is_public;
    } cases[] = {{"192.168.1.5", false}, {"8.8.8.8", true},       {"172.32.0.1", true},
                 {"172.16.4.4", false},  {"172.31.255.1", false}, {"10.200.0.1", false},
                 {"169.254.9.9", false}, {"11.0.0.1", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        auto a = v4(c.addr);
        EXPECT_EQ(c.is_public, duva_net_addr_isipv4public(sa(a)));
    }
    auto six = v6("2001:db8::1");
    // False here means "not a public IPv4 address"; it does not say that the IPv6 address is
    // private.
    EXPECT_FALSE(duva_net_addr_isipv4public(sa(six)));
}

TEST_F(NetTest, MalformedPrivateEntriesAreSkippedAndReportedOnce)
{
    // Only the first entry is usable: 300 does not fit an octet, 33 exceeds the 32 bits of an
    // address, and the last has no address at all.
    char list[] = "10.0.0.0/8;300.1.1.1/8;192.168.0.0/33;bogus";
    duva_net_private_ipv4 = list;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_SUCCESS, duva_net_init());
    const std::string err = testing::internal::GetCapturedStderr();
    // Exactly one help message for three malformed entries, naming the first.
    EXPECT_NE(std::string::npos, err.find("300.1.1.1/8")) << err;
    EXPECT_EQ(std::string::npos, err.find("192.168.0.0/33")) << err;
    EXPECT_EQ(std::string::npos, err.find("bogus")) << err;

    auto ten = v4("10.9.9.9");
    // Public here, although the default list treats 192.168 as private: a list given by the user
    // replaces the default, and the /33 entry is dropped.
    auto one92 = v4("192.168.0.1");
    // 300 cut down to one byte is 300 - 256 = 44, so this address would turn private if the bad
    // octet were truncated instead of rejected.
    auto three = v4("44.1.1.1");
    EXPECT_FALSE(duva_net_addr_isipv4public(sa(ten)));
    EXPECT_TRUE(duva_net_addr_isipv4public(sa(one92)));
    EXPECT_TRUE(duva_net_addr_isipv4public(sa(three)));
}

TEST_F(NetTest, LocalhostAndNumericAddresses)
{
    const struct {
        const char *addr;
        bool local;
    } cases[] = {{"127.0.0.1", true}, {"127.9.8.7", true}, {"255.1.1.1", true}, {"10.0.0.1", false},
                 {"::1", true},       {"::2", false},      {"fe80::1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        auto a = nullptr != strchr(c.addr, ':') ? v6(c.addr) : v4(c.addr);
        EXPECT_EQ(c.local, duva_net_islocalhost(sa(a)));
    }
    EXPECT_TRUE(duva_net_isaddr("192.168.0.1"));
    EXPECT_TRUE(duva_net_isaddr("::1"));
    // Only numeric text counts; a host name is not resolved.
    EXPECT_FALSE(duva_net_isaddr("localhost"));
    EXPECT_FALSE(duva_net_isaddr("1.2.3.4.5"));
    EXPECT_FALSE(duva_net_isaddr(nullptr));
}

TEST_F(NetTest, HostnameAndPort)
{
    auto a = v4("192.0.2.7", 4711);
    EXPECT_STREQ("192.0.2.7", duva_net_get_hostname(sa(a)));
    EXPECT_EQ(4711, duva_net_get_port(sa(a)));

    // A scoped link-local address loses its "%scope" suffix.
    auto b = v6("fe80::1", 80, 1);
    EXPECT_STREQ("fe80::1", duva_net_get_hostname(sa(b)));
    EXPECT_EQ(80, duva_net_get_port(sa(b)));

    struct sockaddr_storage other;
    memset(&other, 0, sizeof(other));
    // A family other than IPv4 or IPv6 yields null for the name and -1 for the port.
    other.ss_family = AF_UNIX;
    EXPECT_EQ(nullptr, duva_net_get_hostname(sa(other)));
    EXPECT_EQ(-1, duva_net_get_port(sa(other)));
}

TEST_F(NetTest, EachThreadHasItsOwnHostnameBuffer)
{
    auto a = v4("192.0.2.1");
    auto b = v4("198.51.100.2");
    const char *mine = duva_net_get_hostname(sa(a));
    const char *theirs = nullptr;
    std::string theirs_text;
    std::thread t([&] {
        theirs = duva_net_get_hostname(sa(b));
        // The text is copied inside the thread, because its buffer may be freed when the thread
        // ends. After the join, theirs is only compared as a pointer.
        theirs_text = theirs;
    });
    t.join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ("192.0.2.1", mine);
    EXPECT_EQ("198.51.100.2", theirs_text);
}

TEST_F(NetTest, RepeatedInitAndFinalizeReleaseTheirKeysAndBuffers)
{
    // More cycles than a process has thread-specific keys: a key kept by
    // any cycle would make a later one fail.
    auto a = v4("192.0.2.1");
    for (int cycle = 0; cycle < PTHREAD_KEYS_MAX + 100; ++cycle) {
        ASSERT_EQ(DUVA_SUCCESS, duva_net_init()) << cycle;
        // Asking for a hostname in each cycle puts a buffer into use, so finalize has one to
        // release.
        ASSERT_STREQ("192.0.2.1", duva_net_get_hostname(sa(a))) << cycle;
        ASSERT_EQ(DUVA_SUCCESS, duva_net_finalize());
    }
}

} // namespace
