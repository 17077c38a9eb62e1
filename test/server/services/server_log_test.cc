// Log requests as the server's request dispatch receives them from a
// client connected over one end of a socket pair: the answer tells the
// client whether its entries were logged, and every request is answered,
// also one that leaves nothing for the logging modules to do.
#include <gtest/gtest.h>

#include <ctime>
#include <cstring>
#include <vector>

#include "duva_attributes.h"
#include "mca/plog/plog.h"
#include "server/server_data_fixture.h"

namespace
{

using namespace duva_test;

class ServerLogTest : public ServerDataTest
{
  protected:
    void SetUp() override
    {
        ServerDataTest::SetUp();
        job("job", 1, 1);
        client_ = &client("job", 0);
    }

    // Hands a log request of entries to the dispatch and returns the status
    // the server answered with (1 when no answer came).
    duva_status_t log(const std::vector<duva_info_t> &entries)
    {
        dispatch(*client_, DUVA_LOG_CMD, ++tag_, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            const time_t now = time(nullptr);
            const size_t ndirs = 0;
            pack_ok(peer, buf, &now, 1, DUVA_TIME);
            pack_sized(peer, buf, entries.data(), entries.size(), DUVA_INFO);
            pack_ok(peer, buf, &ndirs, 1, DUVA_SIZE);
        });
        const auto answer = reply(*client_);
        return answer ? answer->second : 1;
    }

    Client *client_ = nullptr;
    uint32_t tag_ = 0;
};

// Without a host log operation no module takes a channel other than the
// system logger's and the standard streams'.
TEST_F(ServerLogTest, NothingToWriteIsDoneAndAnEntryNoModuleTakesIsNot)
{
    duva_info_t untaken = info_str("duva.log.email", "nobody sends mail");
    duva_info_t written = info_str("duva.log.email", "written already");
    written.flags |= DUVA_PLOG_ENTRY_DONE;
    const struct {
        const char *name;
        std::vector<duva_info_t> entries;
        duva_status_t answer;
    } cases[] = {
        {"no entries", {}, DUVA_SUCCESS},
        {"every entry written", {written, written}, DUVA_SUCCESS},
        {"an entry no module takes", {written, untaken}, DUVA_ERR_NOT_AVAILABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, log(c.entries));
    }
    duva_value_destruct(&untaken.value);
    duva_value_destruct(&written.value);
}

} // namespace
