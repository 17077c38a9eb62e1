/*
 * Tests how the user who owns the other end of a TCP connection is found, from the parsing of
 * single records up to live connections. The two parsers, one for a line of the proc tables and
 * one for a netlink reply, get input built by hand. The lookup itself runs on accepted loopback
 * sockets, first against the kernel, then against tables in a scratch directory, and last with a
 * forked child as the peer. The proc root is shared by the whole process, so the test that
 * replaces it resets it before it ends.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
        // A refused line says nothing about the entry, so its fields are compared only after
        // success.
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

// Owns its three descriptors and closes them even when an ASSERT ends the test early; -1 marks one
// that was never opened. A copy would close the same descriptors a second time.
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

// Builds both ends in one thread. This does not block, because the kernel completes the handshake
// into the listen queue before accept is called. Port 0 lets the kernel choose a free port, which
// getsockname then reads back for the connect.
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
    // A start value that differs from the expected user, so an answer that was never written is
    // noticed.
    uid_t uid = 12345;
    ASSERT_EQ(DUVA_SUCCESS, duva_psec_native_peer_owner(c.server, &uid));
    EXPECT_EQ(geteuid(), uid);
}

// With a captured table the entry of the peer's end, and only that one,
// gives the owner: our own end, a TIME_WAIT entry of the same ports and a
// closed FIN_WAIT2 entry (uid 0, owned by no one) are passed over.
TEST(PeerOwner, OnlyThePeersOwnEntryCounts)
{
    Connection c;
    connect_loopback(&c);
    // Seen from the accepted socket: mine is the server's end, theirs the client's. The peer's own
    // table entry therefore has theirs as its local address and mine as its remote one.
    sockaddr_in mine = {}, theirs = {};
    socklen_t len = sizeof(mine);
    ASSERT_EQ(0, getsockname(c.server, reinterpret_cast<sockaddr *>(&mine), &len));
    len = sizeof(theirs);
    ASSERT_EQ(0, getpeername(c.server, reinterpret_cast<sockaddr *>(&theirs), &len));
    // Writes a line the way the kernel does: the address is the raw network-order word printed as
    // a number, but the port is converted to host order first.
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
    // The IPv6 table exists but has no entries, so an owner can only come from net/tcp.
    root.write_file("net/tcp6", header);
    duva_psec_native_set_proc_root(root.path().c_str());
    uid_t uid = 0;

    for (int state : {6, 5}) { // TIME_WAIT, FIN_WAIT2
        SCOPED_TRACE(state);
        // The only live entry is our own end with uid 111. Taking the other one would report uid
        // 0, which is root, so the answer has to be "not found" rather than a user.
        root.write_file("net/tcp",
                        header + entry(mine, theirs, 1, 111) + entry(theirs, mine, state, 0));
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_psec_native_peer_owner(c.server, &uid));
    }

    // The TIME_WAIT entry stands before the live one with the same addresses and ports, so the
    // search must go on past it to reach 4242.
    root.write_file("net/tcp", header + entry(mine, theirs, 1, 111) + entry(theirs, mine, 6, 0) +
                                   entry(theirs, mine, 1, 4242));
    ASSERT_EQ(DUVA_SUCCESS, duva_psec_native_peer_owner(c.server, &uid));
    EXPECT_EQ(4242u, uid);

    // Tables that cannot be opened are a different failure from tables without a matching entry.
    duva_test::ScratchDir empty;
    duva_psec_native_set_proc_root(empty.path().c_str());
    EXPECT_EQ(DUVA_ERR_IN_ERRNO, duva_psec_native_peer_owner(c.server, &uid));
    // Must be reset before the live test further down, which expects the kernel's view of real
    // sockets.
    duva_psec_native_set_proc_root(nullptr);

    // A socket that was never connected has no peer to look up.
    int unbound = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_psec_native_peer_owner(unbound, &uid));
    close(unbound);
}

// Replies of the kernel's socket diagnostics, made by hand: what each
// decodes to.
struct DiagMessage {
    // One or more netlink messages back to back, as a single receive would deliver them.
    std::vector<unsigned char> bytes;

    // Appends one message. A nonzero declared replaces the true length in the header, which lets a
    // test build a message that claims more bytes than it has.
    void add(uint16_t type, uint32_t seq, const void *body, size_t len, uint32_t declared = 0)
    {
        nlmsghdr h = {};
        h.nlmsg_len = (0 != declared) ? declared : static_cast<uint32_t>(sizeof(h) + len);
        h.nlmsg_type = type;
        h.nlmsg_seq = seq;
        const size_t at = bytes.size();
        // The next message has to start on a netlink boundary, so the buffer is padded with zeros
        // while nlmsg_len keeps the unpadded length. A 71-byte body after the 16-byte header gives
        // a length of 87 in a buffer of 88.
        bytes.resize(at + NLMSG_ALIGN(sizeof(h) + len));
        memcpy(bytes.data() + at, &h, sizeof(h));
        memcpy(bytes.data() + at + sizeof(h), body, len);
    }
    // The body is only the error number, without the copy of the request's header that struct
    // nlmsgerr also holds. Zero makes it an acknowledgement.
    void add_error(uint32_t seq, int error) { add(NLMSG_ERROR, seq, &error, sizeof(error)); }
};

// Ports and addresses are in network order, as the kernel sends them, while uid and inode are in
// host order. An IPv4 address fills only the first of the four address words.
inet_diag_msg v4_socket(uint8_t state, uint32_t uid, uint32_t inode)
{
    inet_diag_msg m = {};
    m.idiag_family = AF_INET;
    m.idiag_state = state;
    m.id.idiag_sport = htons(0x1F90);
    m.id.idiag_dport = htons(0xD431);
    m.id.idiag_src[0] = htonl(0x7F000001);
    m.id.idiag_dst[0] = htonl(0x7F000002);
    m.idiag_uid = uid;
    m.idiag_inode = inode;
    return m;
}

TEST(DiagReply, DecodesTheKernelsAnswerForOneSocket)
{
    const uint8_t mapped_local[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const uint8_t mapped_remote[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 2};
    duva_psec_sock_entry_t e;
    uint32_t inode = 0;
    int error = 0;

    DiagMessage v4;
    const inet_diag_msg m4 = v4_socket(DUVA_PSEC_TCP_ESTABLISHED, 1000, 77);
    // The 9 is the sequence number of the request; the parser is given the same number to find its
    // answer.
    v4.add(SOCK_DIAG_BY_FAMILY, 9, &m4, sizeof(m4));
    ASSERT_EQ(DUVA_PSEC_DIAG_SOCKET, duva_psec_native_parse_diag_reply(
                                         v4.bytes.data(), v4.bytes.size(), 9, &e, &inode, &error));
    EXPECT_EQ(0, memcmp(mapped_local, e.local_addr, 16));
    EXPECT_EQ(0, memcmp(mapped_remote, e.remote_addr, 16));
    EXPECT_EQ(0x1F90, e.local_port);
    EXPECT_EQ(0xD431, e.remote_port);
    EXPECT_EQ(DUVA_PSEC_TCP_ESTABLISHED, e.state);
    EXPECT_EQ(1000u, e.uid);
    EXPECT_EQ(77u, inode);

    // An IPv6 socket's addresses are taken whole; a message of another
    // request before it is passed over.
    DiagMessage v6;
    // This IPv4 answer has the two addresses the other way round from the IPv6 one below, so using
    // it by mistake, or keeping values from the call before, fails the comparisons.
    v6.add(SOCK_DIAG_BY_FAMILY, 8, &m4, sizeof(m4));
    // Inode 0 is what the kernel reports for a socket that no process holds any more.
    inet_diag_msg m6 = v4_socket(DUVA_PSEC_TCP_FIN_WAIT2, 0, 0);
    m6.idiag_family = AF_INET6;
    memcpy(m6.id.idiag_src, mapped_remote, 16);
    memcpy(m6.id.idiag_dst, mapped_local, 16);
    // The kernel may append attributes to the description, so a body longer than inet_diag_msg has
    // to be accepted. Eight zero bytes stand for them here.
    struct {
        inet_diag_msg m;
        unsigned char attributes[8];
    } with_attributes = {m6, {}};
    v6.add(SOCK_DIAG_BY_FAMILY, 9, &with_attributes, sizeof(with_attributes));
    ASSERT_EQ(DUVA_PSEC_DIAG_SOCKET, duva_psec_native_parse_diag_reply(
                                         v6.bytes.data(), v6.bytes.size(), 9, &e, &inode, &error));
    EXPECT_EQ(0, memcmp(mapped_remote, e.local_addr, 16));
    EXPECT_EQ(0, memcmp(mapped_local, e.remote_addr, 16));
    EXPECT_EQ(DUVA_PSEC_TCP_FIN_WAIT2, e.state);
    EXPECT_EQ(0u, inode);

    DiagMessage gone;
    // Netlink carries errors as negative errno values; the parser hands back the positive one.
    gone.add_error(9, -ENOENT);
    ASSERT_EQ(DUVA_PSEC_DIAG_ERROR,
              duva_psec_native_parse_diag_reply(gone.bytes.data(), gone.bytes.size(), 9, &e, &inode,
                                                &error));
    EXPECT_EQ(ENOENT, error);

    // What is no answer: an acknowledgement, the end of a dump, a message
    // shorter than a socket's description or than its header says, a
    // family that has no TCP, another request's answer, nothing at all.
    inet_diag_msg unix_family = m4;
    unix_family.idiag_family = AF_UNIX;
    DiagMessage ack, done, short_msg, overlong, alien, other_seq, empty;
    ack.add_error(9, 0);
    done.add(NLMSG_DONE, 9, &m4, 4);
    // One byte less than a full description. The padding makes the buffer large enough again, so
    // only the length in the header gives it away.
    short_msg.add(SOCK_DIAG_BY_FAMILY, 9, &m4, sizeof(m4) - 1);
    // The header claims 64 bytes more than the buffer holds; believing it would mean reading past
    // the end.
    overlong.add(SOCK_DIAG_BY_FAMILY, 9, &m4, sizeof(m4), sizeof(nlmsghdr) + sizeof(m4) + 64);
    alien.add(SOCK_DIAG_BY_FAMILY, 9, &unix_family, sizeof(unix_family));
    other_seq.add(SOCK_DIAG_BY_FAMILY, 8, &m4, sizeof(m4));
    DiagMessage cut = v4;
    // Too short even for a header, so the size must be checked before nlmsg_len is read.
    cut.bytes.resize(sizeof(nlmsghdr) - 1);
    const struct {
        const char *name;
        const DiagMessage &msg;
    } malformed[] = {{"ack", ack},           {"done", done},    {"short", short_msg},
                     {"overlong", overlong}, {"family", alien}, {"other request", other_seq},
                     {"cut header", cut},    {"empty", empty}};
    for (const auto &c : malformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUVA_PSEC_DIAG_MALFORMED,
                  duva_psec_native_parse_diag_reply(c.msg.bytes.data(), c.msg.bytes.size(), 9, &e,
                                                    &inode, &error));
    }
}

// Binds to ::1 on any free port. Without IPv6 either socket or bind fails, and a bind on -1 fails
// too, so both cases give false.
bool have_ipv6_loopback()
{
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    const bool ok = 0 == bind(probe, reinterpret_cast<sockaddr *>(&in6), sizeof(in6));
    close(probe);
    return ok;
}

// A connection from a child process (run as another user when the test
// runs as root) to a listener of this one: the kernel names the child's
// user as the owner of the peer's end, over IPv4, IPv6, and from an IPv4
// socket to a listener of both families (whose accepted socket holds
// IPv4-mapped addresses). Once the child has closed its end, the end has no
// owner any more.
TEST(PeerOwner, TheKernelNamesTheChildsUserUntilItClosesItsEnd)
{
    const uid_t nobody = 65534;
    // Only root can switch the child to another user. Otherwise the child keeps this process's
    // user, and the test still covers the lookup but cannot tell the two ends apart by uid.
    const uid_t expected = (0 == geteuid()) ? nobody : geteuid();
    const struct {
        const char *name;
        int listen_family, connect_family;
    } cases[] = {{"IPv4", AF_INET, AF_INET},
                 {"IPv6", AF_INET6, AF_INET6},
                 {"IPv4 to both families", AF_INET6, AF_INET}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (AF_INET6 == c.listen_family && !have_ipv6_loopback()) {
            continue;
        }
        int lsd = socket(c.listen_family, SOCK_STREAM, 0);
        ASSERT_LE(0, lsd);
        sockaddr_storage ss = {};
        socklen_t slen;
        if (AF_INET == c.listen_family) {
            auto *in = reinterpret_cast<sockaddr_in *>(&ss);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            slen = sizeof(*in);
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            in6->sin6_family = AF_INET6;
            // A listener on ::1 would not receive IPv4 connections, so the mixed case listens on
            // the wildcard address.
            in6->sin6_addr = (AF_INET == c.connect_family) ? in6addr_any : in6addr_loopback;
            // Has to be set before bind. The system's default may be IPv6 only, which would turn
            // the IPv4 client away.
            int off = 0;
            ASSERT_EQ(0, setsockopt(lsd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)));
            slen = sizeof(*in6);
        }
        ASSERT_EQ(0, bind(lsd, reinterpret_cast<sockaddr *>(&ss), slen));
        ASSERT_EQ(0, listen(lsd, 1));
        ASSERT_EQ(0, getsockname(lsd, reinterpret_cast<sockaddr *>(&ss), &slen));
        sockaddr_in target4 = {};
        if (AF_INET == c.connect_family) {
            target4.sin_family = AF_INET;
            target4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            target4.sin_port = reinterpret_cast<sockaddr_in *>(&ss)->sin_port; // same place in both
        }
        // Keeps the child's end open until the owner has been asked for. Nothing is written: the
        // child's read returns when the last write end is closed.
        int go[2];
        ASSERT_EQ(0, pipe(go));
        const pid_t child = fork();
        if (0 == child) {
            // Ends the child after 20 seconds should it never be released.
            alarm(20);
            close(lsd);
            // If the child kept its own copy of the write end, its read would never see the end of
            // the pipe.
            close(go[1]);
            // The group goes first, as after setuid the process may no longer change it. Both come
            // before the socket is made, because a socket belongs to the user who creates it.
            if (0 == geteuid() && (0 != setgid(nobody) || 0 != setuid(nobody))) {
                _exit(4);
            }
            int sd = socket(c.connect_family, SOCK_STREAM, 0);
            const int rc =
                (AF_INET == c.connect_family)
                    ? connect(sd, reinterpret_cast<sockaddr *>(&target4), sizeof(target4))
                    : connect(sd, reinterpret_cast<sockaddr *>(&ss), slen);
            if (0 != rc) {
                _exit(2);
            }
            char byte;
            (void) !read(go[0], &byte, 1); // until the test has asked
            close(sd);
            _exit(0);
        }
        close(go[0]);
        // A child that failed to connect would leave a plain accept waiting forever, so the wait
        // is limited to ten seconds.
        pollfd pfd = {lsd, POLLIN, 0};
        const int sd = (1 == poll(&pfd, 1, 10000)) ? accept(lsd, nullptr, nullptr) : -1;
        close(lsd);
        // Not an ASSERT: the child must still be released and waited for below.
        EXPECT_LE(0, sd);
        uid_t uid = 12345;
        if (0 <= sd) {
            EXPECT_EQ(DUVA_SUCCESS, duva_psec_native_peer_owner(sd, &uid));
            EXPECT_EQ(expected, uid);
        }
        // Releases the child, which then closes its socket and exits.
        close(go[1]);
        int wstatus = 0;
        ASSERT_EQ(child, waitpid(child, &wstatus, 0));
        // Exit code 4 means the change of user failed, 2 that the connect did.
        EXPECT_TRUE(WIFEXITED(wstatus) && 0 == WEXITSTATUS(wstatus)) << wstatus;
        if (sd < 0) {
            continue;
        }
        // The child's end is closed; until the last acknowledgement has
        // reached it the kernel may still keep it whole with its owner, and
        // after that without one. What it must never give is a user the
        // child was not. The kernel tells no one when that acknowledgement
        // lands, so the test asks again until the owner is gone: every
        // answer on the way is checked.
        char byte;
        // Reading 0 bytes shows that the child's close has arrived at this end.
        EXPECT_EQ(0, read(sd, &byte, 1));
        duva_status_t rc = DUVA_SUCCESS;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops at the first answer that is not a success, which must be "not found". If the owner
        // is still named after ten seconds, rc stays a success and the check after the loop fails.
        while (DUVA_SUCCESS == rc && std::chrono::steady_clock::now() < until) {
            // Reset on each round, so that a success which wrote no uid cannot pass with the value
            // from the round before.
            uid = 12345;
            rc = duva_psec_native_peer_owner(sd, &uid);
            if (DUVA_SUCCESS == rc) {
                ASSERT_EQ(expected, uid);
            }
        }
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, rc);
        close(sd);
    }
}

} // namespace
