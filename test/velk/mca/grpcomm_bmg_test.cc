// The reliable broadcast: callback registration, the overlay's passes, and
// received messages (compressed, naming an unknown callback, unreadable)
// over real sockets.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "velk/core/grpcomm.h"
#include "velk/core/output.h"
#include "velk/mca/grpcomm/base/grpcomm_base.h"
#include "velk/mca/grpcomm/bmg/grpcomm_bmg.h"
#include "velk_fixture.h"

namespace
{

int noop_cb(duva_data_buffer_t *)
{
    return 0;
}

TEST(VelkBmg, SevenCallbackTypesAreHandedOutAndAnyOfTheEightCleared)
{
    for (auto &cb : velk_grpcomm_rbcast_cb) {
        cb = nullptr;
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(i, velk_grpcomm_bmg_module.register_cb(noop_cb));
    }
    EXPECT_EQ(-2, velk_grpcomm_bmg_module.register_cb(noop_cb));
    EXPECT_EQ(0, velk_grpcomm_bmg_module.unregister_cb(7));
    EXPECT_EQ(-5, velk_grpcomm_bmg_module.unregister_cb(8));
    EXPECT_EQ(-5, velk_grpcomm_bmg_module.unregister_cb(-1));
    EXPECT_EQ(0, velk_grpcomm_bmg_module.unregister_cb(3));
    EXPECT_EQ(3, velk_grpcomm_bmg_module.register_cb(noop_cb));
    for (auto &cb : velk_grpcomm_rbcast_cb) {
        cb = nullptr;
    }
}

// Flooding along the overlay, every daemon forwarding what is new to it,
// reaches every daemon from every origin, for any number of daemons.
TEST(VelkBmg, EveryBroadcastReachesEveryDaemon)
{
    for (uint32_t d = 1; d <= 40; ++d) {
        for (uint32_t origin = 0; origin < d; ++origin) {
            std::set<uint32_t> reached = {origin};
            std::vector<uint32_t> todo = {origin};
            while (!todo.empty()) {
                uint32_t r = todo.back();
                todo.pop_back();
                for (uint32_t t : velk_grpcomm_bmg_targets(d, r)) {
                    ASSERT_LT(t, d);
                    if (reached.insert(t).second) {
                        todo.push_back(t);
                    }
                }
            }
            ASSERT_EQ(d, reached.size()) << d << " daemons, from " << origin;
        }
    }
}

TEST(VelkBmg, PassesFollowTheOverlay)
{
    struct Case {
        uint32_t d, r;
        std::vector<uint32_t> targets;
    };
    const std::vector<Case> cases = {
        {1, 0, {0, 0}},       // the daemon itself
        {2, 0, {1, 1}},       // even rank: power 1
        {2, 1, {0, 0}},       // odd rank of two daemons: it still makes a pass
        {5, 3, {4, 2}},       // odd: from power 1 (ln 5 = 1.6) down to 1
        {5, 2, {3, 1, 0, 4}}, // even: powers 1 and 2
        {8, 5, {0, 2, 6, 4}}, // odd: powers 2 and 1
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.targets, velk_grpcomm_bmg_targets(c.d, c.r)) << c.d << "/" << c.r;
    }
}

// Daemon 0 of two, with both daemons' contact at this process: what it
// broadcasts comes back to it over TCP through the module's receive.
class BmgTest : public velk_test::VelkFixture
{
  public:
    void SetUp() override
    {
        VelkFixture::SetUp();
        start_core(2, 0, true);
        ASSERT_EQ(VELK_SUCCESS, velk_grpcomm_base_open());
        ASSERT_EQ(VELK_SUCCESS, velk_grpcomm_base_select());
        ASSERT_NE(nullptr, velk_grpcomm.rbcast);
        type_ = velk_grpcomm.register_cb(deliver);
        ASSERT_LE(0, type_);
        delivered.clear();
        record_activations();
    }
    void TearDown() override
    {
        velk_grpcomm.unregister_cb(type_);
        velk_grpcomm_base_close();
        VelkFixture::TearDown();
    }

    // The callback: the payload's text; new the first time it is seen.
    static int deliver(duva_data_buffer_t *buf)
    {
        int type = -1;
        char *text = nullptr;
        int32_t n = 1;
        EXPECT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &type, &n, DUVA_INT));
        n = 1;
        EXPECT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, buf, &text, &n, DUVA_STRING));
        std::string s = (nullptr == text) ? "" : text;
        free(text);
        bool fresh = true;
        for (const auto &d : delivered) {
            fresh = fresh && d != s;
        }
        delivered.push_back(s);
        return fresh ? 1 : 0;
    }

    int send(int type, const std::string &text)
    {
        duva_data_buffer_t *b = velk_buffer_new();
        char *t = const_cast<char *>(text.c_str());
        DUVa_Data_pack(nullptr, b, &type, 1, DUVA_INT);
        DUVa_Data_pack(nullptr, b, &t, 1, DUVA_STRING);
        velk_grpcomm_signature_t *sig = VELK_NEW(velk_grpcomm_signature_t);
        sig->signature = static_cast<velk_process_name_t *>(calloc(1, sizeof(velk_process_name_t)));
        sig->sz = 1;
        sig->signature[0] = velk_process_info.my_name;
        int rc = velk_grpcomm_API_rbcast(sig, VELK_RML_TAG_PROPAGATE, b);
        VELK_RELEASE(sig);
        velk_buffer_free(b);
        return rc;
    }

    int type_ = -1;
    static std::vector<std::string> delivered;
};
std::vector<std::string> BmgTest::delivered;

TEST_F(BmgTest, ACompressedBodyIsDeliveredWholeAndForwardedUntilSeen)
{
    std::string big;
    for (int i = 0; i < 4000; ++i) {
        big += "failure report " + std::to_string(i % 10) + ";";
    }
    ASSERT_EQ(VELK_SUCCESS, send(type_, big));
    // Daemon 0 sends to daemon 1 (twice: both of its pass's targets), i.e.
    // to itself: the first copy is new and forwarded, every later one ends.
    ASSERT_TRUE(velk_progress_until([] { return delivered.size() >= 4; }, 20));
    velk_progress_drain();
    for (const auto &d : delivered) {
        EXPECT_EQ(big, d);
    }
    EXPECT_TRUE(acts_.empty());
}

TEST_F(BmgTest, UnknownCallbackTypesAreDroppedNotFatal)
{
    for (int bad : {9, -1, 7}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(VELK_SUCCESS, send(bad, "x"));
    }
    ASSERT_EQ(VELK_SUCCESS, send(type_, "after"));
    ASSERT_TRUE(velk_progress_until([] { return !delivered.empty(); }, 20));
    EXPECT_EQ("after", delivered[0]);
    EXPECT_TRUE(acts_.empty()); // nothing forced the system down
}

TEST_F(BmgTest, AnUnreadableBroadcastEndsTheSystem)
{
    duva_data_buffer_t *b = velk_buffer_new();
    bool compressed = true;
    duva_byte_object_t junk = {const_cast<char *>("not a compressed block"), 22};
    DUVa_Data_pack(nullptr, b, &compressed, 1, DUVA_BOOL);
    DUVa_Data_pack(nullptr, b, &junk, 1, DUVA_BYTE_OBJECT);
    ASSERT_EQ(VELK_SUCCESS, velk_grpcomm.rbcast(b));
    velk_buffer_free(b);
    ASSERT_TRUE(velk_progress_until([this] { return !acts_.empty(); }, 20));
    EXPECT_EQ((velk_test::Act{true, VELK_JOB_STATE_FORCED_EXIT, "", 0}), acts_[0]);
    EXPECT_TRUE(delivered.empty());
}

} // namespace
