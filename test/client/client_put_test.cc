// Commits of large values against a real server in another process: a
// value of up to the largest message commits in every scope and reaches
// another process of the job; a commit that would not fit is refused before
// anything is sent, and the connection stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "mca/ptl/base/base.h"

using duva_test::ClientReport;
using duva_test::ScratchDir;
using duva_test::TestClient;
using duva_test::TestServer;

namespace
{

constexpr size_t kMiB = 1048576;

using duva_test::proc_of;

// size bytes that differ from one position to the next, so that a value
// cut or shifted anywhere does not compare equal.
std::vector<char> pattern(size_t size)
{
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
    }
    return bytes;
}

// Puts size pattern bytes under key in scope: the put's status.
duva_status_t put_bytes(duva_scope_t scope, const char *key, size_t size)
{
    std::vector<char> bytes = pattern(size);
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_BYTE_OBJECT;
    v.data.bo.bytes = bytes.data();
    v.data.bo.size = size;
    return DUVa_Put(scope, key, &v);
}

// 1 when rank 0's value of key is size pattern bytes, else 0.
int32_t holds_pattern(const char *key, size_t size)
{
    duva_proc_t zero = proc_of("ns", 0);
    duva_value_t *val = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&zero, key, nullptr, 0, &val) || nullptr == val) {
        return 0;
    }
    const std::vector<char> want = pattern(size);
    const bool same = DUVA_BYTE_OBJECT == val->type && size == val->data.bo.size &&
                      0 == memcmp(want.data(), val->data.bo.bytes, size);
    duva_value_destruct(val);
    free(val);
    return same ? 1 : 0;
}

// The largest byte object a commit carries as its only value under a key
// of keylen characters, as duva.h states it: the largest message less the
// key and kCommitFraming bytes.
constexpr size_t kCommitFraming = 18;
size_t largest_value(size_t keylen)
{
    return duva_ptl_base.max_msg_size - keylen - kCommitFraming;
}

const char *scope_name(duva_scope_t s)
{
    return DUVA_LOCAL == s ? "local" : DUVA_REMOTE == s ? "remote" : "global";
}

} // namespace

// An 8 MiB value, half the largest message, commits in each scope; a
// global one travels once (a global block), and another process of the
// node reads what a local or global commit delivered.
TEST(ClientCommit, AnEightMebibyteValueCommitsInEveryScope)
{
    for (duva_scope_t scope : {DUVA_LOCAL, DUVA_REMOTE, DUVA_GLOBAL}) {
        SCOPED_TRACE(scope_name(scope));
        ScratchDir dir;
        TestServer srv(dir);
        ASSERT_TRUE(srv.up());
        TestClient writer(dir, srv.uri(), 0, [scope](ClientReport &rep) {
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = put_bytes(scope, "big", 8 * kMiB);
            rep.v[2] = DUVa_Commit();
            rep.v[3] = DUVa_Fence(nullptr, 0, nullptr, 0);
            // Stays until the reader is done with its get.
            rep.v[4] = DUVa_Fence(nullptr, 0, nullptr, 0);
            rep.v[5] = DUVa_Finalize(nullptr, 0);
        });
        const bool readable = DUVA_REMOTE != scope;
        TestClient reader(dir, srv.uri(), 1, [readable](ClientReport &rep) {
            rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
            rep.v[1] = DUVa_Fence(nullptr, 0, nullptr, 0);
            rep.v[2] = readable ? holds_pattern("big", 8 * kMiB) : 1;
            rep.v[3] = DUVa_Fence(nullptr, 0, nullptr, 0);
            rep.v[4] = DUVa_Finalize(nullptr, 0);
        });
        ClientReport w;
        ClientReport r;
        ASSERT_TRUE(writer.wait(&w));
        ASSERT_TRUE(reader.wait(&r));
        for (int i = 0; i <= 5; ++i) {
            EXPECT_EQ(DUVA_SUCCESS, w.v[i]) << "writer step " << i;
        }
        EXPECT_EQ(1, r.v[2]) << "the reader got the value whole";
        for (int i : {0, 1, 3, 4}) {
            EXPECT_EQ(DUVA_SUCCESS, r.v[i]) << "reader step " << i;
        }
        srv.stop();
        const std::string want = "cmd=2 s" + std::to_string(scope) + "=[big]";
        EXPECT_EQ(std::vector<std::string>{want}, srv.log(2));
    }
}

// The largest value the header documents commits; one byte more is refused
// with DUVA_ERR_INVALID_VAL_LENGTH before anything is sent, the values stay
// pending, and the connection serves what follows: a fence, and a commit
// once the key holds a smaller value.
TEST(ClientCommit, AValueOneByteTooLargeIsRefusedAndTheConnectionKept)
{
    ScratchDir dir;
    duva_test::ServerOptions opt;
    opt.nprocs = 1; // the client's fences are its own
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        const size_t largest = largest_value(strlen("big"));
        rep.v[1] = put_bytes(DUVA_GLOBAL, "big", largest + 1);
        rep.v[2] = DUVa_Commit();
        rep.v[3] = duva_globals.commits_pending ? 1 : 0;
        rep.v[4] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[5] = put_bytes(DUVA_GLOBAL, "big", largest);
        rep.v[6] = DUVa_Commit();
        rep.v[7] = DUVa_Fence(nullptr, 0, nullptr, 0);
        rep.v[8] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_ERR_INVALID_VAL_LENGTH, rep.v[2]) << "one byte over the largest value";
    EXPECT_EQ(1, rep.v[3]) << "the values stay pending";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]) << "the connection is kept";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[6]) << "the largest value commits";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[7]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[8]);
    srv.stop();
    EXPECT_EQ(std::vector<std::string>{"cmd=2 s3=[big]"}, srv.log(2))
        << "only the commit that fits was sent";
}
