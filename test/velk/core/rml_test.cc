// Messaging between real processes over loopback TCP: order, waiting
// messages, cancelled receives, messages to oneself, malformed streams, and
// a peer that dies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "velk/core/event.h"
#include "velk/core/frame.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"

namespace
{

// Both processes start with this job name, and name_of builds its peers in it. A name from another
// job is unreachable, as the refusal test shows.
const char *kJob = "velk-rml-test";

// Returns a socket that already listens on the loopback address and stores its port in host byte
// order, or returns -1.
int listening_socket(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, so test runs side by side do not collide.
    // The number chosen must then be asked for with getsockname.
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || 0 != bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr))) {
        return -1;
    }
    // Listening before the fork: a peer may connect before the child runs.
    if (0 != listen(fd, 16)) {
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Builds a buffer whose bytes are all still unread: reading starts at the base and packing would
// go on after the last byte. The caller owns it until a send accepts it.
duva_data_buffer_t *buffer_with(const std::string &bytes)
{
    duva_data_buffer_t *b = velk_buffer_new();
    // The extra byte keeps the allocation nonzero for an empty message, so base_ptr is a real
    // pointer there too. It is not counted in the sizes.
    b->base_ptr = static_cast<char *>(malloc(bytes.size() + 1));
    memcpy(b->base_ptr, bytes.data(), bytes.size());
    b->unpack_ptr = b->base_ptr;
    b->pack_ptr = b->base_ptr + bytes.size();
    b->bytes_allocated = b->bytes_used = bytes.size();
    return b;
}

// Copies what is still unread without moving the read position. With 10 bytes used and 4 already
// unpacked, it returns the last 6.
std::string bytes_of(const duva_data_buffer_t *b)
{
    return std::string(b->unpack_ptr,
                       b->bytes_used - static_cast<size_t>(b->unpack_ptr - b->base_ptr));
}

velk_process_name_t name_of(velk_vpid_t r)
{
    velk_process_name_t n = {};
    snprintf(n.nspace, sizeof(n.nspace), "%s", kJob);
    n.rank = r;
    return n;
}

struct Got {
    velk_vpid_t from;
    velk_rml_tag_t tag;
    std::string bytes;
};

// Receive callback for the tests; cbdata is the vector to append to. It copies the bytes, so an
// entry does not depend on the buffer afterwards.
void record(int status, velk_process_name_t *peer, duva_data_buffer_t *buf, velk_rml_tag_t tag,
            void *cbdata)
{
    // A failed assertion here returns from this callback alone; the test goes on and is marked as
    // failed.
    ASSERT_EQ(VELK_SUCCESS, status);
    static_cast<std::vector<Got> *>(cbdata)->push_back({peer->rank, tag, bytes_of(buf)});
}

// The child (rank 1): echoes tag 7 and tag 10 back to the sender on tag 8;
// a tag-7 message "post10" makes it post its tag-10 receive; it answers
// tag 14 with "pong" on tag 15; tag 9 ends it.
[[noreturn]] void run_echo_child(int fd, uint16_t port0, uint16_t port1)
{
    // The default action of SIGALRM ends the process, so the child goes away even if the parent
    // dies before it can kill it.
    alarm(30); // never outlive a stuck test
    // Failures leave through _exit, as does the normal end: the child is a fork of the test
    // program and must not run its exit handlers or flush its copied output.
    if (VELK_SUCCESS != velk_core_init(kJob, 2, 1, fd, nullptr)) {
        _exit(3);
    }
    velk_rml_set_contact(0, port0);
    velk_rml_set_contact(1, port1);
    // The callback captures nothing, so that it can convert to a plain function pointer.
    auto echo = [](int, velk_process_name_t *peer, duva_data_buffer_t *buf, velk_rml_tag_t tag,
                   void *) {
        std::string b = bytes_of(buf);
        if (7 == tag && "post10" == b) {
            // The waiting receive is posted from inside the handling of "post10". Its answers
            // carry the prefix "10:", because they share tag 8 with the plain echoes and could not
            // be told apart otherwise.
            velk_rml_recv_buffer_nb(
                &velk_name_wildcard, 10, true,
                [](int, velk_process_name_t *p, duva_data_buffer_t *bb, velk_rml_tag_t, void *) {
                    velk_rml_send_buffer_nb(p, buffer_with("10:" + bytes_of(bb)), 8, nullptr,
                                            nullptr);
                },
                nullptr);
            // "post10" itself is not echoed, so the parent must expect one reply fewer than it
            // sends.
            return;
        }
        velk_rml_send_buffer_nb(peer, buffer_with(b), 8, nullptr, nullptr);
    };
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 7, true, echo, nullptr);
    velk_rml_recv_buffer_nb(
        &velk_name_wildcard, 14, true,
        [](int, velk_process_name_t *peer, duva_data_buffer_t *, velk_rml_tag_t, void *) {
            velk_rml_send_buffer_nb(peer, buffer_with("pong"), 15, nullptr, nullptr);
        },
        nullptr);
    velk_rml_recv_buffer_nb(
        &velk_name_wildcard, 9, false,
        [](int, velk_process_name_t *, duva_data_buffer_t *, velk_rml_tag_t, void *) {
            // Quitting ends the event loop below, after which the child finalizes and exits with
            // 0.
            velk_quit();
        },
        nullptr);
    velk_event_loop_run();
    velk_core_finalize();
    _exit(0);
}

class RmlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        int fd0 = listening_socket(&port0_);
        int fd1 = listening_socket(&port1_);
        ASSERT_LE(0, fd0);
        ASSERT_LE(0, fd1);
        // The fork comes after both sockets exist, so each side knows both ports, and before
        // velk_core_init, so each process builds its own runtime state.
        child_ = fork();
        ASSERT_LE(0, child_);
        // The child never comes back from run_echo_child, so the code below runs in the parent
        // alone.
        if (0 == child_) {
            close(fd0);
            run_echo_child(fd1, port0_, port1_);
        }
        // The child must hold the last copy of its listening socket. Were the parent to keep one,
        // the port would go on accepting connections after the child's death.
        close(fd1);
        ASSERT_EQ(VELK_SUCCESS, velk_core_init(kJob, 2, 0, fd0, nullptr));
        velk_rml_set_contact(0, port0_);
        velk_rml_set_contact(1, port1_);
    }

    void TearDown() override
    {
        // child_ is -1 if the fork never happened or a test has already reaped the child. Passing
        // -1 to kill would signal every process the user may signal.
        if (0 < child_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        velk_core_finalize();
    }

    uint16_t port0_ = 0, port1_ = 0;
    pid_t child_ = -1;
};

TEST_F(RmlTest, MessagesCrossProcessesInOrderAndWaitForTheirReceive)
{
    std::vector<Got> got;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 8, true, record, &got);
    velk_process_name_t child = name_of(1);
    // The message is large enough that it will hardly cross in a single read. Every seventh byte
    // gets a letter that depends on its position ('a' at 0, 'h' at 7, 'c' at 28), so that lost or
    // shifted pieces show up.
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 7) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    int completions = 0;
    auto count = [](int status, velk_process_name_t *, duva_data_buffer_t *, velk_rml_tag_t,
                    void *cbdata) {
        EXPECT_EQ(VELK_SUCCESS, status);
        ++*static_cast<int *>(cbdata);
    };
    // Tag 10 goes out before the child has a receive for it: it waits there
    // until "post10" makes the child post one.
    const std::vector<std::pair<velk_rml_tag_t, std::string>> sends = {
        {7, "a"}, {10, "early"}, {7, ""}, {7, big}, {7, "post10"}, {7, "last"}};
    for (const auto &s : sends) {
        ASSERT_EQ(VELK_SUCCESS, velk_rml_send_buffer_nb(&child, buffer_with(s.second), s.first,
                                                        count, &completions));
    }
    // Six messages go out and five replies come back, as "post10" gets none.
    ASSERT_TRUE(velk_progress_until([&] { return got.size() == 5; }, 20));
    EXPECT_EQ(6, completions);
    // "early" was sent second but is answered fourth: it waits in the child until "post10" is
    // handled, and goes out before the echo of "last". The tag-7 messages keep their own order,
    // the empty one included.
    const std::vector<std::string> want = {"a", "", big, "10:early", "last"};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1u, got[i].from);
        EXPECT_EQ(8u, got[i].tag);
        EXPECT_EQ(want[i], got[i].bytes);
    }
}

TEST_F(RmlTest, ACancelledReceiveGetsNothingMoreAndTheMessageWaits)
{
    std::vector<Got> first, second;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 8, true, record, &first);
    velk_process_name_t child = name_of(1);
    ASSERT_EQ(VELK_SUCCESS,
              velk_rml_send_buffer_nb(&child, buffer_with("one"), 7, nullptr, nullptr));
    ASSERT_TRUE(velk_progress_until([&] { return 1 == first.size(); }, 20));
    // The cancel names the same peer pattern and tag as the posting. From here on a tag-8 message
    // has no receive to go to.
    velk_rml_recv_cancel(&velk_name_wildcard, 8);
    ASSERT_EQ(VELK_SUCCESS,
              velk_rml_send_buffer_nb(&child, buffer_with("two"), 7, nullptr, nullptr));
    // The child answers tag 14 on tag 15 after it has echoed "two": once the
    // answer is here, so is the echo, waiting for a receive.
    std::vector<Got> pong;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 15, false, record, &pong);
    ASSERT_EQ(VELK_SUCCESS,
              velk_rml_send_buffer_nb(&child, buffer_with("ping"), 14, nullptr, nullptr));
    ASSERT_TRUE(velk_progress_until([&] { return 1 == pong.size(); }, 20));
    EXPECT_EQ(1u, first.size());
    // Posting a receive for a message that already waits runs the callback within this call, so a
    // caller must have its callback data ready beforehand.
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 8, false, record, &second);
    ASSERT_EQ(1u, second.size()); // handed over as the receive is posted
    EXPECT_EQ("two", second[0].bytes);
    EXPECT_EQ(1u, first.size());
}

TEST_F(RmlTest, AMessageToOneselfIsDeliveredByTheLoopNotInline)
{
    std::vector<Got> got;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 12, true, record, &got);
    ASSERT_EQ(VELK_SUCCESS, velk_rml_send_buffer_nb(&velk_process_info.my_name, buffer_with("me"),
                                                    12, nullptr, nullptr));
    // The send has returned but nothing has arrived: delivery needs a turn of the event loop, so a
    // sender is not re-entered by its own receive callback.
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(velk_progress_until([&] { return 1 == got.size(); }, 5));
    EXPECT_EQ(0u, got[0].from);
    EXPECT_EQ("me", got[0].bytes);
}

TEST_F(RmlTest, UnknownPeersAreRefusedAndTheCallerKeepsTheBuffer)
{
    velk_process_name_t stranger = name_of(1);
    // The rank stays 1, which does have a contact, so the refusal can come from the namespace
    // alone.
    snprintf(stranger.nspace, sizeof(stranger.nspace), "another-job");
    duva_data_buffer_t *b = buffer_with("x");
    // A refused send leaves the buffer with the caller, which is why b can be tried twice and is
    // freed once at the end. After a successful send the tests no longer touch their buffer.
    EXPECT_EQ(VELK_ERR_UNREACH, velk_rml_send_buffer_nb(&stranger, b, 7, nullptr, nullptr));
    // Here the job is right, but it has ranks 0 and 1 only, and rank 5 was given no contact.
    velk_process_name_t nowhere = name_of(5);
    EXPECT_EQ(VELK_ERR_UNREACH, velk_rml_send_buffer_nb(&nowhere, b, 7, nullptr, nullptr));
    velk_buffer_free(b); // still ours
}

// The state handler captures nothing and gets the caddy as its argument, which leaves no room for
// a pointer to test data; hence these globals.
int comm_failed_count = 0;
velk_vpid_t comm_failed_rank = 0;

TEST_F(RmlTest, ADeadPeerIsDeclaredLostOnce)
{
    // The counter outlives the test, so it is reset for repeated runs in one process.
    comm_failed_count = 0;
    velk_state.add_proc_state(
        VELK_PROC_STATE_COMM_FAILED,
        [](int, short, void *cbdata) {
            auto *c = static_cast<velk_state_caddy_t *>(cbdata);
            ++comm_failed_count;
            comm_failed_rank = c->name.rank;
            // The handler owns the caddy it is given and must release it, after reading what it
            // needs.
            VELK_RELEASE(c);
        },
        0);
    std::vector<Got> got;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 8, true, record, &got);
    velk_process_name_t child = name_of(1);
    ASSERT_EQ(VELK_SUCCESS,
              velk_rml_send_buffer_nb(&child, buffer_with("hi"), 7, nullptr, nullptr));
    // A full round trip first makes sure that a live connection exists for the kill to break.
    ASSERT_TRUE(velk_progress_until([&] { return 1 == got.size(); }, 20));
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    // The process is reaped and its number may be reused, so TearDown must not signal it.
    child_ = -1;
    ASSERT_TRUE(velk_progress_until([] { return 0 < comm_failed_count; }, 20));
    EXPECT_EQ(1u, comm_failed_rank);
    EXPECT_TRUE(velk_rml_peer_lost(1));
    // Later sends fail through their completion (or at once), and the
    // daemon is not declared lost again.
    int status = 1;
    int rc = velk_rml_send_buffer_nb(
        &child, buffer_with("again"), 7,
        [](int st, velk_process_name_t *, duva_data_buffer_t *, velk_rml_tag_t, void *cbdata) {
            *static_cast<int *>(cbdata) = st;
        },
        &status);
    if (VELK_SUCCESS == rc) {
        // Status starts at 1, so a change shows that the completion has run; the wait relies on 1
        // not being a status it reports.
        ASSERT_TRUE(velk_progress_until([&] { return 1 != status; }, 20));
        EXPECT_NE(VELK_SUCCESS, status);
    }
    // Lets a second loss report that is already queued run before the count is checked; otherwise
    // it could be missed.
    velk_progress_drain();
    EXPECT_EQ(1, comm_failed_count);
}

// A raw client: the listener reads what it is sent as frames.
int raw_connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (0 != connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr))) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(RmlTest, MalformedStreamsAreClosedAndWellFormedOnesDelivered)
{
    std::vector<Got> got;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, 13, true, record, &got);
    velk_process_name_t peer = name_of(1);
    // The stream starts with a hello that names the sender, then a header with tag 13 and length
    // 2, then the two bytes. The rank reported on delivery comes from that hello.
    const std::string good = velk_frame_hello(&peer) + velk_frame_header(13, 2) + "ok";
    struct Case {
        const char *what;
        std::string bytes;
        bool delivered;
    };
    // Each bad stream breaks one rule. The oversized one announces 0x7fffffff bytes and sends
    // none, so it must be refused on its header alone. The hello with a NUL has four rank bytes,
    // then "a" and a zero byte, with the length given because the literal contains zeros.
    const std::vector<Case> cases = {
        {"frame before hello", velk_frame_header(13, 2) + "no", false},
        {"bad magic", std::string("XXXX") + velk_frame_header(13, 0).substr(4), false},
        {"oversized payload", velk_frame_hello(&peer) + velk_frame_header(13, 0x7fffffff), false},
        {"second hello", velk_frame_hello(&peer) + velk_frame_hello(&peer), false},
        {"hello with a NUL",
         velk_frame_header(VELK_FRAME_TAG_HELLO, 6) + std::string("\0\0\0\1a\0", 6), false},
        {"well formed", good, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The receive stays posted and got grows over the cases, so each one is compared with the
        // size before it.
        size_t before = got.size();
        int fd = raw_connect(port0_);
        ASSERT_LE(0, fd);
        ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(fd, c.bytes.data(), c.bytes.size()));
        if (c.delivered) {
            ASSERT_TRUE(velk_progress_until([&] { return got.size() == before + 1; }, 10));
            EXPECT_EQ("ok", got.back().bytes);
            EXPECT_EQ(1u, got.back().from);
        } else {
            // The listener closes the connection: the client reads its end.
            char byte;
            // The listener runs in this same process, so a blocking read would stop the loop that
            // has to close the connection. With MSG_DONTWAIT, recv gives -1 while the connection
            // is open and idle, and 0 once the other end has closed.
            bool closed =
                velk_progress_until([&] { return 0 == recv(fd, &byte, 1, MSG_DONTWAIT); }, 10);
            EXPECT_TRUE(closed);
            EXPECT_EQ(before, got.size());
        }
        close(fd);
    }
}

} // namespace
