// The host's table of published data behind a running server, reached
// through the server's message handler by clients on one end of a socket
// pair each: one requester that fills its share of held lookups, then
// leaves.
#include "server/server_data_fixture.h"

#include <fstream>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "host_table.h"
#include "server/core/server_ops.h"

namespace
{

using duva_test::Client;
using duva_test::info_flag;
using duva_test::on_progress_thread;

class HostHostile : public duva_test::ServerDataTest
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        table_ = std::make_unique<duva_host::HostTable>(duva_host::OpsMode::later, nullptr);
        table_->set_record(record_path());
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(table_->module(), nullptr, 0));
    }

    void TearDown() override
    {
        // The lookups still held are answered while the server runs, then
        // the server forgets the table before it goes.
        table_->finish();
        drain();
        on_progress_thread([] { duva_server_host_install(nullptr); });
        ServerDataTest::TearDown();
        table_.reset();
    }

    std::string record_path() const { return dir_.path() + "/host.record"; }

    std::vector<std::string> recorded(const std::string &prefix) const
    {
        std::vector<std::string> out;
        std::ifstream in(record_path());
        for (std::string l; std::getline(in, l);) {
            if (0 == l.compare(0, prefix.size(), prefix)) {
                out.push_back(l);
            }
        }
        return out;
    }

    static size_t pending_lookups()
    {
        size_t n = 0;
        on_progress_thread([&] { n = duva_server_pending_lookups(); });
        return n;
    }

    std::unique_ptr<duva_host::HostTable> table_;
};

// A requester holds at most 4096 lookups at the host: its next one is
// answered DUVA_ERR_OUT_OF_RESOURCE at once, while another client's lookup
// is still held. When the requester's connection is lost, the host is
// asked to withdraw its lookups and lets all 4096 go, and the server keeps
// none of them; the other client's lookup stays held until the host ends
// it, and a new connection of the same process is held again, not refused.
TEST_F(HostHostile, ARequesterAtItsShareOfHeldLookupsLeavesAndFreesAllOfThem)
{
    constexpr uint32_t kShare = 4096;
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    for (uint32_t tag = 1; tag <= kShare + 1; ++tag) {
        lookup_never(a, tag);
    }
    auto r = reply(a, 20000);
    ASSERT_TRUE(r.has_value()) << "the lookup beyond the share was never answered";
    EXPECT_EQ(kShare + 1, r->first) << "a lookup within the share was answered";
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, r->second);
    lookup_never(b, 1);
    drain();
    EXPECT_EQ(kShare + 1, pending_lookups());
    EXPECT_FALSE(reply_waiting(b)) << "the other client's lookup was not held";

    on_progress_thread([&] { duva_ptl_base_lost_connection(a.peer); });
    drain();
    EXPECT_EQ(1u, pending_lookups()) << "the server kept the departed requester's lookups";
    EXPECT_EQ(std::vector<std::string>{"lookup withdrawn job:0 4096"},
              recorded("lookup withdrawn"));

    // The same process again, over a new connection.
    Client &again = connect_client("job", 0);
    lookup_never(again, 7);
    drain();
    table_->finish();
    r = reply(again);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(7u, r->first);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, r->second) << "ended by the host, not refused";
    r = reply(b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(1u, r->first);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, r->second);
}

} // namespace
