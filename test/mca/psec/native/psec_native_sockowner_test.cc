#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mca/psec/native/psec_native_sockowner.h"
#include "support/scratch_dir.h"

namespace
{

TEST(SockLine, ParsesTheKernelsTableLines)
{
    const struct {
        const char *line;
        bool v6;
        bool ok;
        uint16_t lport, rport;
        uint8_t state;
        uid_t uid;
    } cases[] = {
        {"   0: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        "
         "0 "
         "123 1 0000000000000000 20 4 30 10 -1",
         false, true, 0x1F90, 0xD431, 1, 1000},
        {"  12: 00000000000000000000000001000000:0016 00000000000000000000000001000000:A000 0A "
         "00000000:00000000 00:00000000 00000000     0        0 999 1",
         true, true, 0x16, 0xA000, 0x0A, 0},
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid", false,
         false},
        {"   0: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000", false,
         false},
        {"   0: 0100007G:1F90 0100007F:D431 01 0:0 0:0 0 1000", false, false},
        {"   0: 0100007F 0100007F:D431 01 0:0 0:0 0 1000", false, false},
        {"   0: 0100007F:1F90 0100007F:D431 01 0:0 0:0 0 10x0", false, false},
        {"   0: 0100007F:1F90 0100007F:D431 01 0:0 0:0 0 1000", true, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        duva_psec_sock_entry_t e;
        ASSERT_EQ(c.ok, duva_psec_native_parse_sock_line(c.line, strlen(c.line), c.v6, &e));
        if (c.ok) {
            EXPECT_EQ(c.lport, e.local_port);
            EXPECT_EQ(c.rport, e.remote_port);
            EXPECT_EQ(c.state, e.state);
            EXPECT_EQ(c.uid, e.uid);
        }
    }
    duva_psec_sock_entry_t e;
    const char *v4 = "   0: 0100007F:1F90 0200007F:D431 01 0:0 0:0 0 7";
    ASSERT_TRUE(duva_psec_native_parse_sock_line(v4, strlen(v4), false, &e));
    const uint8_t mapped_local[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const uint8_t mapped_remote[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 2};
    EXPECT_EQ(0, memcmp(mapped_local, e.local_addr, 16));
    EXPECT_EQ(0, memcmp(mapped_remote, e.remote_addr, 16));
}

struct Connection {
    int listener = -1, client = -1, server = -1;
    ~Connection()
    {
        for (int fd : {listener, client, server}) {
            if (0 <= fd) {
                close(fd);
            }
        }
    }
};

void connect_loopback(Connection *c)
{
    c->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(in);
    ASSERT_EQ(0, bind(c->listener, reinterpret_cast<sockaddr *>(&in), len));
    ASSERT_EQ(0, listen(c->listener, 1));
    ASSERT_EQ(0, getsockname(c->listener, reinterpret_cast<sockaddr *>(&in), &len));
    c->client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(c->client, reinterpret_cast<sockaddr *>(&in), len));
    c->server = accept(c->listener, nullptr, nullptr);
    ASSERT_LE(0, c->server);
}

TEST(PeerOwner, TheKernelNamesThisProcessAsOwnerOfALoopbackPeer)
{
    Connection c;
    connect_loopback(&c);
    uid_t uid = 12345;
    ASSERT_EQ(DUVA_SUCCESS, duva_psec_native_peer_owner(c.server, &uid));
    EXPECT_EQ(geteuid(), uid);
}

// With a captured table the entry of the peer's end, and only that one,
// gives the owner: our own end and a TIME_WAIT entry of the same ports are
// passed over.
TEST(PeerOwner, OnlyThePeersOwnEntryCounts)
{
    Connection c;
    connect_loopback(&c);
    sockaddr_in mine = {}, theirs = {};
    socklen_t len = sizeof(mine);
    ASSERT_EQ(0, getsockname(c.server, reinterpret_cast<sockaddr *>(&mine), &len));
    len = sizeof(theirs);
    ASSERT_EQ(0, getpeername(c.server, reinterpret_cast<sockaddr *>(&theirs), &len));
    auto entry = [](const sockaddr_in &l, const sockaddr_in &r, int st, unsigned uid) {
        char line[256];
        snprintf(line, sizeof(line),
                 "   1: %08X:%04X %08X:%04X %02X 00000000:00000000 00:00000000 00000000 %5u 0 1\n",
                 l.sin_addr.s_addr, ntohs(l.sin_port), r.sin_addr.s_addr, ntohs(r.sin_port), st,
                 uid);
        return std::string(line);
    };
    duva_test::ScratchDir root;
    root.make_dir("net");
    std::string header = "  sl  local_address rem_address   st\n";
    root.write_file("net/tcp6", header);
    duva_psec_native_set_proc_root(root.path().c_str());
    uid_t uid = 0;

    root.write_file("net/tcp", header + entry(mine, theirs, 1, 111) + entry(theirs, mine, 6, 0));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_psec_native_peer_owner(c.server, &uid));

    root.write_file("net/tcp", header + entry(mine, theirs, 1, 111) + entry(theirs, mine, 6, 0) +
                                   entry(theirs, mine, 1, 4242));
    ASSERT_EQ(DUVA_SUCCESS, duva_psec_native_peer_owner(c.server, &uid));
    EXPECT_EQ(4242u, uid);

    duva_test::ScratchDir empty;
    duva_psec_native_set_proc_root(empty.path().c_str());
    EXPECT_EQ(DUVA_ERR_IN_ERRNO, duva_psec_native_peer_owner(c.server, &uid));
    duva_psec_native_set_proc_root(nullptr);

    int unbound = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_psec_native_peer_owner(unbound, &uid));
    close(unbound);
}

} // namespace
