/*
 * Opens the interface framework and checks what the scan leaves in the global list duva_if_list,
 * whose items are read by casting them to duva_pif_t. The tests steer a scan from outside, through
 * environment variables and the path of the IPv6 table, so these have to be set before the open.
 * The fixture closes the framework and finalizes the variables after a test, so the next open
 * starts over. The netmask conversion is a plain function and is tested with no framework open.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>

#include "mca/base/mca_base_var.h"
#include "mca/pif/base/base.h"
#include "mca/pif/linux_ipv6/pif_linux_ipv6.h"
#include "mca/pif/posix_ipv4/pif_posix_ipv4.h"
#include "support/scratch_dir.h"

namespace
{

class PifTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_pif_base_framework);
        duva_mca_base_var_finalize();
    }

    // Walks i steps from the first item, so at(0) is the head. The walk does not look for the end
    // of the list; i has to be below the list size, which the caller asserts first. The cast
    // relies on the list item lying at the start of duva_pif_t.
    static duva_pif_t *at(size_t i)
    {
        duva_list_item_t *it = duva_list_get_first(&duva_if_list);
        while (i-- > 0) {
            it = duva_list_get_next(it);
        }
        return reinterpret_cast<duva_pif_t *>(it);
    }
};

TEST_F(PifTest, ListHoldsTheLoopbackInterface)
{
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pif_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    bool found = false;
    // Indices are expected to run 1, 2, 3 in list order, whatever numbers the kernel gives the
    // interfaces.
    int expected_index = 1;
    for (duva_list_item_t *it = duva_list_get_first(&duva_if_list);
         it != duva_list_get_end(&duva_if_list); it = duva_list_get_next(it)) {
        auto *intf = reinterpret_cast<duva_pif_t *>(it);
        EXPECT_EQ(expected_index++, intf->if_index);
        if (AF_INET == intf->af_family && (intf->if_flags & IFF_LOOPBACK)) {
            auto *sin = reinterpret_cast<struct sockaddr_in *>(&intf->if_addr);
            EXPECT_EQ(127u, ntohl(sin->sin_addr.s_addr) >> 24);
            EXPECT_EQ(8u, intf->if_mask);
            EXPECT_NE(0xFFFF, intf->if_kernel_index);
            EXPECT_LT(0, intf->ifmtu);
            found = true;
        }
    }
    EXPECT_TRUE(found);

    // A second open does not scan again.
    const size_t n = duva_list_get_size(&duva_if_list);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pif_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ(n, duva_list_get_size(&duva_if_list));
    // This close pairs with the second open; TearDown supplies the one for the first.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_pif_base_framework));
}

TEST_F(PifTest, Ipv6ListsGlobalAddressesOnly)
{
    duva_test::ScratchDir dir;
    // A row holds the address, then kernel index, prefix length, scope and flags in hex, then the
    // name. The rows with scope 20 (link-local) and 10 (loopback) are to be dropped, which leaves
    // the two with scope 00. Hex 40 and 30 are the prefix lengths 64 and 48 expected below.
    dir.write_file("if_inet6", "fe800000000000000000000000000001 02 40 20 80     eth0\n"
                               "20010db8000000000000000000000042 02 40 00 80     eth0\n"
                               "00000000000000000000000000000001 01 80 10 80       lo\n"
                               "20010db8000100000000000000000007 05 30 00 00    wlan0\n");
    const std::string path = dir.join("if_inet6");
    // The global holds a bare pointer into path, so path has to live until the open has read the
    // table.
    duva_pif_linux_ipv6_path = path.c_str();
    setenv("DUVA_MCA_pif", "linux_ipv6", 1);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pif_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    ASSERT_EQ(2u, duva_list_get_size(&duva_if_list));

    const struct {
        const char *name;
        const char *addr;
        int kernel_index;
        unsigned mask;
    } expected[] = {{"eth0", "2001:db8::42", 2, 64}, {"wlan0", "2001:db8:1::7", 5, 48}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        duva_pif_t *intf = at(i);
        EXPECT_STREQ(expected[i].name, intf->if_name);
        // Dropped rows use up no index: the two kept ones are 1 and 2, while their kernel indices
        // stay 2 and 5.
        EXPECT_EQ((int) i + 1, intf->if_index);
        EXPECT_EQ(expected[i].kernel_index, intf->if_kernel_index);
        EXPECT_EQ(AF_INET6, intf->af_family);
        EXPECT_EQ(IFF_UP, intf->if_flags);
        EXPECT_EQ(expected[i].mask, intf->if_mask);
        char text[INET6_ADDRSTRLEN];
        auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&intf->if_addr);
        ASSERT_NE(nullptr, inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text)));
        EXPECT_STREQ(expected[i].addr, text);
    }
    // Points the global back at a string literal before path goes out of scope.
    duva_pif_linux_ipv6_path = "/proc/net/if_inet6";
}

TEST_F(PifTest, MissingIpv6TableAddsNothing)
{
    // A table that cannot be opened is no error: the framework still opens, with an empty list.
    duva_pif_linux_ipv6_path = "/nonexistent/if_inet6";
    setenv("DUVA_MCA_pif", "linux_ipv6", 1);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pif_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ(0u, duva_list_get_size(&duva_if_list));
    duva_pif_linux_ipv6_path = "/proc/net/if_inet6";
}

TEST(PifPrefix, NetmaskToPrefixLength)
{
    const struct {
        const char *mask;
        uint32_t prefix;
    } cases[] = {{"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
                 {"255.0.0.0", 8},      {"255.255.240.0", 20},   {"128.0.0.0", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        struct in_addr a;
        ASSERT_EQ(1, inet_pton(AF_INET, c.mask, &a));
        EXPECT_EQ(c.prefix, duva_pif_posix_ipv4_prefix(ntohl(a.s_addr)));
    }
}

TEST_F(PifTest, ParametersAreRegistered)
{
    setenv("DUVA_MCA_pif_base_do_not_resolve", "1", 1);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_pif_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_TRUE(duva_if_do_not_resolve);
    EXPECT_FALSE(duva_if_retain_loopback);
    int idx = -1;
    // The lookup goes by the full name, framework and "base" included, and finds the variable
    // although nothing has set it.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("pif_base_retain_loopback", &idx));
}

} // namespace
