// The reader of forwarded-output messages (tag 2): every field in order,
// the entries' end marked, and a count the bytes cannot hold refused before
// anything is allocated for it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/duva_client.h"
#include "client/own_process.h"
#include "mca/bfrops/base/bfrops_base_peer.h"

using duva_test::OwnProcess;

namespace
{

// Packs the fields in the order the test expects them read back: source, channel, reference id,
// count, entries, payload. The count is written as given, apart from the entries really packed, so
// a caller can make the two disagree. At most two entries fit the local array. The caller owns the
// returned buffer and releases it.
duva_buffer_t *message(size_t count, int entries, bool payload)
{
    duva_peer_t *me = duva_globals.mypeer;
    duva_buffer_t *b = DUVA_NEW(duva_buffer_t);
    duva_status_t rc;
    duva_proc_t src;
    memset(&src, 0, sizeof(src));
    snprintf(src.nspace, sizeof(src.nspace), "%s", "job");
    src.rank = 7;
    DUVA_BFROPS_PACK(rc, me, b, &src, 1, DUVA_PROC);
    duva_iof_channel_t ch = 0x4;
    DUVA_BFROPS_PACK(rc, me, b, &ch, 1, DUVA_IOF_CHANNEL);
    size_t id = 3;
    DUVA_BFROPS_PACK(rc, me, b, &id, 1, DUVA_SIZE);
    DUVA_BFROPS_PACK(rc, me, b, &count, 1, DUVA_SIZE);
    if (0 < entries) {
        duva_info_t info[2];
        memset(info, 0, sizeof(info));
        for (int i = 0; i < entries; ++i) {
            snprintf(info[i].key, sizeof(info[i].key), "key%d", i);
            duva_value_load(&info[i].value, &i, DUVA_INT);
        }
        DUVA_BFROPS_PACK(rc, me, b, info, entries, DUVA_INFO);
        for (int i = 0; i < entries; ++i) {
            duva_value_destruct(&info[i].value);
        }
    }
    if (payload) {
        // The size of 4 covers the three letters and the newline, without the terminating null.
        duva_byte_object_t bo = {const_cast<char *>("out\n"), 4};
        DUVA_BFROPS_PACK(rc, me, b, &bo, 1, DUVA_BYTE_OBJECT);
    }
    EXPECT_EQ(DUVA_SUCCESS, rc);
    return b;
}

} // namespace

TEST(ClientIofMessage, ReadsEveryFieldAndRefusesImpossibleCounts)
{
    OwnProcess own;
    // count is what the message claims, entries what it holds. With a count of 2^40 and no
    // entries, only the payload's few bytes follow the claim. In the last row count and entry
    // agree, so the reader gets past the entry and fails at the absent payload.
    const struct {
        const char *name;
        size_t count;
        int entries;
        bool payload;
        duva_status_t want;
    } cases[] = {
        {"no entries", 0, 0, true, DUVA_SUCCESS},
        {"two entries", 2, 2, true, DUVA_SUCCESS},
        {"a count beyond the bytes", size_t{1} << 40, 0, true, DUVA_ERR_UNPACK_FAILURE},
        {"no payload", 1, 1, false, DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        duva_buffer_t *b = message(c.count, c.entries, c.payload);
        duva_client_iof_msg_t msg;
        ASSERT_EQ(c.want, duva_client_iof_unpack(duva_globals.mypeer, b, &msg));
        if (DUVA_SUCCESS == c.want) {
            EXPECT_STREQ("job", msg.source.nspace);
            EXPECT_EQ(7u, msg.source.rank);
            EXPECT_EQ(0x4, msg.channel);
            EXPECT_EQ(3u, msg.refid);
            ASSERT_EQ(c.count, msg.ninfo);
            if (0 < msg.ninfo) {
                // Entry i has key "key" plus i and value i. The only successful case with entries
                // has two, so index 1 exists.
                EXPECT_STREQ("key1", msg.info[1].key);
                EXPECT_EQ(1, msg.info[1].value.data.integer);
                EXPECT_NE(0u, msg.info[msg.ninfo - 1].flags & DUVA_INFO_ARRAY_END);
            }
            // Building the string from the size compares the length as well as the bytes.
            EXPECT_EQ(std::string("out\n"), std::string(msg.payload.bytes, msg.payload.size));
            duva_client_iof_msg_release(&msg);
        } else {
            // A failed read must leave both pointers null, even after an entry was there to read,
            // as this branch releases nothing.
            EXPECT_EQ(nullptr, msg.info);
            EXPECT_EQ(nullptr, msg.payload.bytes);
        }
        DUVA_RELEASE(b);
    }
}
