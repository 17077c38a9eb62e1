// The interface list the messaging uses: the include and exclude settings
// (names and subnets) and the default rules, over an injected list of
// interfaces, and the discovery components over the node's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "velk/core/constants.h"
#include "velk/core/if.h"
#include "velk/mca/velkif/base/base.h"

namespace
{

// One address of an interface. An interface with two addresses is two entries sharing name and
// kindex, as eth1 and eth1v6 do; prefix is a length in bits, not a mask.
struct Fake {
    const char *name;
    int kindex;
    int family;
    const char *addr;
    uint32_t prefix;
    int flags;
};

// The interfaces the injected component adds when opened.
std::vector<Fake> fakes;

// Takes the place of the system's discovery: turns every entry of fakes into a heap-allocated
// velk_if_t on velk_if_list. A malformed address only records a test failure, and the entry is
// appended all the same.
int fake_open()
{
    for (const Fake &f : fakes) {
        auto *intf = VELK_NEW(velk_if_t);
        snprintf(intf->if_name, sizeof(intf->if_name), "%s", f.name);
        // Taken before the append, so numbering starts at 1: an empty list gives 1, the next entry
        // 2.
        intf->if_index = static_cast<int>(velk_list_get_size(&velk_if_list)) + 1;
        intf->if_kernel_index = f.kindex;
        intf->af_family = f.family;
        intf->if_flags = f.flags;
        intf->if_mask = f.prefix;
        if (AF_INET == f.family) {
            auto *sin = reinterpret_cast<struct sockaddr_in *>(&intf->if_addr);
            sin->sin_family = AF_INET;
            EXPECT_EQ(1, inet_pton(AF_INET, f.addr, &sin->sin_addr));
        } else {
            auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(&intf->if_addr);
            sin6->sin6_family = AF_INET6;
            EXPECT_EQ(1, inet_pton(AF_INET6, f.addr, &sin6->sin6_addr));
        }
        velk_list_append(&velk_if_list, &intf->super);
    }
    return VELK_SUCCESS;
}

// The initialiser is positional: fake_open lands in the right slot only while the order of the
// values matches the member order of the component type.
velk_mca_base_component_t fake_component = {2,        1,         0,       "velk",  3,      0, 0,
                                            "velkif", 2,         0,       0,       "fake", 3, 0,
                                            0,        fake_open, nullptr, nullptr, nullptr};
const velk_mca_base_component_t *fake_components[] = {&fake_component, nullptr};

const Fake lo = {"lo", 1, AF_INET, "127.0.0.1", 8, IFF_UP | IFF_LOOPBACK};
const Fake eth0 = {"eth0", 2, AF_INET, "192.168.1.5", 24, IFF_UP};
const Fake eth1 = {"eth1", 3, AF_INET, "10.1.2.3", 16, IFF_UP};
const Fake eth1v6 = {"eth1", 3, AF_INET6, "2001:db8::3", 64, IFF_UP};
const Fake virbr = {"virbr0", 4, AF_INET, "192.168.122.1", 24, IFF_UP};

// Swaps the framework's component list for the fake one, so that velk_if_base_open fills
// velk_if_list from fakes. A test must therefore set fakes and the two settings before it opens.
class VelkIf : public testing::Test
{
  protected:
    void SetUp() override
    {
        saved_ = velk_velkif_base_framework.framework_static_components;
        velk_velkif_base_framework.framework_static_components = fake_components;
    }
    void TearDown() override
    {
        (void) velk_if_base_close();
        // Put back only after the close, so the framework closes with the same component list it
        // was opened with.
        velk_velkif_base_framework.framework_static_components = saved_;
        // The settings are heap strings, which open may have rewritten. The pointers must be null
        // afterwards, because the first test calls TearDown by hand and the fixture runs it once
        // more at the end; a stale pointer would be freed twice.
        free(velk_if_include);
        free(velk_if_exclude);
        velk_if_include = nullptr;
        velk_if_exclude = nullptr;
    }
    // Names come in list order, so a comparison with the result checks the order as well as the
    // content.
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        velk_if_t *intf;
        VELK_LIST_FOREACH(intf, &velk_if_list, velk_if_t)
        {
            out.emplace_back(intf->if_name);
        }
        return out;
    }
    const velk_mca_base_component_t **saved_ = nullptr;
};

TEST_F(VelkIf, SettingsAndDefaultRulesChooseTheInterfaces)
{
    // One open with its settings and outcome. A null setting_after or message means that this part
    // is not checked; kept is checked in every case, and must be empty when the open fails.
    struct Case {
        const char *label;
        std::vector<Fake> ifs;
        const char *include;
        const char *exclude;
        int rc;
        std::vector<std::string> kept;
        const char *setting_after; // the rewritten setting
        const char *message;
    };
    const Case cases[] = {
        {"defaults drop loopback, vir and IPv6",
         {lo, eth0, eth1v6, eth1, virbr},
         nullptr,
         nullptr,
         0,
         {"eth0", "eth1"},
         nullptr,
         nullptr},
        {"a single loopback stays", {lo}, nullptr, nullptr, 0, {"lo"}, nullptr, nullptr},
        {"include by name and subnet",
         {lo, eth0, eth1},
         "eth0,10.0.0.0/8",
         nullptr,
         0,
         {"eth0", "eth1"},
         "eth0,eth1",
         nullptr},
        {"include keeps a named loopback", {lo, eth0}, "lo", nullptr, 0, {"lo"}, "lo", nullptr},
        {"exclude by subnet",
         {lo, eth0, eth1},
         nullptr,
         "192.168.0.0/16",
         0,
         {"lo", "eth1"},
         "eth0",
         nullptr},
        {"malformed entries are dropped",
         {eth0, eth1},
         "10.0.0.0,300.1.1.1/8,eth1",
         nullptr,
         0,
         {"eth1"},
         "eth1",
         "missing \"/\""},
        {"subnet without an interface",
         {eth0, eth1},
         "172.16.0.0/12,eth0",
         nullptr,
         0,
         {"eth0"},
         "eth0",
         "Did not find interface matching this subnet"},
        {"include finds nothing",
         {eth0, eth1},
         "ib0",
         nullptr,
         VELK_ERR_NO_INTERFACES,
         {},
         "ib0",
         "ib0"},
        {"exclude removes all",
         {eth0},
         nullptr,
         "eth0",
         VELK_ERR_NO_INTERFACES,
         {},
         "eth0",
         "eth0"},
        {"no interfaces at all",
         {},
         nullptr,
         nullptr,
         VELK_ERR_NO_INTERFACES,
         {},
         nullptr,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes = c.ifs;
        // Copied to the heap because TearDown frees the settings; a literal could not be freed.
        velk_if_include = nullptr == c.include ? nullptr : strdup(c.include);
        velk_if_exclude = nullptr == c.exclude ? nullptr : strdup(c.exclude);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.rc, velk_if_base_open());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.kept, names());
        if (nullptr != c.setting_after) {
            // No case gives both settings, so the one that was given is the one to compare.
            const char *setting = nullptr != c.include ? velk_if_include : velk_if_exclude;
            EXPECT_STREQ(c.setting_after, setting);
        }
        if (nullptr != c.message) {
            EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        }
        // A second open changes nothing.
        EXPECT_EQ(0, velk_if_base_open());
        // A fresh fixture per case. The single close here has to undo both opens above, or the
        // next case would still see this one's list.
        TearDown();
        SetUp();
    }
}

TEST_F(VelkIf, MatchesNamesAndSubnets)
{
    fakes = {lo, eth0, eth1v6, eth1};
    ASSERT_EQ(0, velk_if_base_open());
    struct Case {
        int kindex;
        std::vector<std::string> nets;
        int rc;
    };
    const Case cases[] = {
        {2, {"eth0"}, 0},
        {3, {"eth0"}, VELK_ERR_NOT_FOUND},
        {3, {"10.1.0.0/16"}, 0},
        {3, {"10.2.0.0/16"}, VELK_ERR_NOT_FOUND},
        {2, {"eth9", "192.168.1.0/24"}, 0},
        {2, {"10.0.0.0/40"}, VELK_ERR_NOT_PARSEABLE},
        {2, {"1.2.3.4"}, VELK_ERR_NOT_PARSEABLE},
        {9, {"eth0"}, VELK_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        std::vector<char *> nets;
        for (const std::string &n : c.nets) {
            nets.push_back(const_cast<char *>(n.c_str()));
        }
        // The call gets no length, so the null ends the array. The other pointers borrow from
        // c.nets, which outlives the call.
        nets.push_back(nullptr);
        EXPECT_EQ(c.rc, velk_ifmatches(c.kindex, nets.data())) << c.kindex << " " << c.nets[0];
    }
}

// A plain test without the fixture, so the framework keeps its own component list.
TEST(VelkIfDiscovery, TheNodesInterfacesAreListed)
{
    // Over the node's own interfaces: the loopback interface is always
    // there, and with no other the list keeps it.
    ASSERT_EQ(0, velk_if_base_open());
    bool found_v4 = false;
    velk_if_t *intf;
    VELK_LIST_FOREACH(intf, &velk_if_list, velk_if_t)
    {
        EXPECT_EQ(AF_INET, intf->af_family);
        EXPECT_GT(intf->if_kernel_index, 0);
        EXPECT_GT(intf->if_index, 0);
        found_v4 = true;
    }
    // Without this an empty list would pass, since the checks in the loop would not run at all.
    EXPECT_TRUE(found_v4);
    EXPECT_EQ(0, velk_if_base_close());
}

} // namespace
