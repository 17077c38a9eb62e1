// The fence rounds of the host's node link, on node 1 of two whose link is
// not connected: node 0's parts come in as frames, this node's own calls as
// its server makes them, and the completions run when the link stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_relay_collectives.h"

namespace
{

using duva_host::Action;
using duva_host::Collectives;
using duva_host::Message;
using duva_host::MsgType;
using duva_host::NodeLink;

struct Completion {
    int calls = 0;
    duva_status_t status = DUVA_ERROR;
    std::string data;
};

void record(duva_status_t status, const char *data, size_t ndata, void *cbdata,
            duva_release_cbfunc_t relfn, void *relcbd)
{
    auto *c = static_cast<Completion *>(cbdata);
    ++c->calls;
    c->status = status;
    c->data.assign(nullptr == data ? "" : data, nullptr == data ? 0 : ndata);
    if (nullptr != relfn) {
        relfn(relcbd);
    }
}

class FenceRounds : public ::testing::Test
{
  protected:
    FenceRounds() : link_(options()), work_(link_) {}
    ~FenceRounds() override { link_.stop(); }

    static NodeLink::Options options()
    {
        NodeLink::Options o;
        o.node = 1;
        o.nodes = 2;
        o.nprocs = 2;
        return o;
    }

    // Node 0's part of round seq of the whole job's fence.
    void part_from_first(uint32_t seq, const std::string &data)
    {
        Message m;
        m.type = MsgType::fence;
        m.from = 0;
        m.to = 1;
        m.a = seq;
        m.text = ":*,";
        m.data = data;
        std::vector<Action> actions;
        auto lk = link_.lock();
        work_.on_message(m, &actions);
        link_.post(std::move(actions));
    }

    // This node's call of the whole job's fence, with its part data.
    duva_status_t fence(const std::string &data, Completion *c)
    {
        duva_proc_t all{};
        all.rank = DUVA_RANK_WILDCARD;
        char *bytes = static_cast<char *>(malloc(data.size()));
        data.copy(bytes, data.size());
        return work_.fence(&all, 1, DUVA_SUCCESS, bytes, data.size(), record, c);
    }

    size_t held()
    {
        auto lk = link_.lock();
        return work_.unjoined_rounds();
    }

    NodeLink link_;
    Collectives work_;
};

// A part that comes again for a round this node has completed (a late or
// repeated frame) is not kept for a call that will never come, and the
// next round is matched with node 0's next part.
TEST_F(FenceRounds, APartForASettledRoundIsNotKept)
{
    part_from_first(0, "a0");
    Completion first;
    ASSERT_EQ(DUVA_SUCCESS, fence("b0", &first));
    EXPECT_EQ(0u, held());
    part_from_first(0, "a0");
    EXPECT_EQ(0u, held());
    part_from_first(1, "a1");
    Completion second;
    ASSERT_EQ(DUVA_SUCCESS, fence("b1", &second));
    EXPECT_EQ(0u, held());
    link_.stop();
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(DUVA_SUCCESS, first.status);
    EXPECT_EQ("a0b0", first.data);
    EXPECT_EQ(1, second.calls);
    EXPECT_EQ("a1b1", second.data);
}

// Node 0 may run ahead of this node by at most kMaxUnjoined rounds: a part
// beyond is dropped; once this node joins one, a further part is kept
// again; node 0's loss frees them all.
TEST_F(FenceRounds, PartsOfRoundsNotJoinedAreBoundedAndFreedWithTheirNode)
{
    const uint32_t bound = static_cast<uint32_t>(Collectives::kMaxUnjoined);
    for (uint32_t seq = 0; seq <= bound; ++seq) {
        part_from_first(seq, "a");
    }
    EXPECT_EQ(Collectives::kMaxUnjoined, held());
    Completion joined;
    ASSERT_EQ(DUVA_SUCCESS, fence("b", &joined));
    EXPECT_EQ(Collectives::kMaxUnjoined - 1, held());
    part_from_first(bound + 1, "a");
    EXPECT_EQ(Collectives::kMaxUnjoined, held());
    {
        std::vector<Action> actions;
        auto lk = link_.lock();
        work_.on_node_lost(0, &actions);
        link_.post(std::move(actions));
    }
    EXPECT_EQ(0u, held());
    link_.stop();
    EXPECT_EQ(1, joined.calls);
    EXPECT_EQ(DUVA_SUCCESS, joined.status);
}

} // namespace
