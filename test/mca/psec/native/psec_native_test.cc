// The native credential over real loopback TCP connections between two
// processes: a forked child connects, sends the credential it made (or a
// forged one) and keeps its end open until the server has decided.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/psec/base/base.h"
#include "mca/psec/native/psec_native.h"
#include "mca/psec/native/psec_native_sockowner.h"
#include "support/child_wait.h"
#include "support/scratch_dir.h"

namespace
{

using Bytes = std::vector<char>;

// Lays out a claim as two 32-bit ids, uid at offset 0 and gid at offset 4, both in host byte
// order. Nothing is swapped for the network, since both ends run on this machine.
// CreateMakesTheEffectiveIdsAndDescribesThem holds the module's own output to this same layout.
Bytes ids_bytes(uint32_t uid, uint32_t gid)
{
    Bytes b(8);
    memcpy(b.data(), &uid, 4);
    memcpy(b.data() + 4, &gid, 4);
    return b;
}

// Loops because a stream socket may take fewer bytes than it was offered. A length of zero
// succeeds without a write, so an empty credential goes out as its length prefix alone.
bool write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The ten seconds bound the wait for the next piece, not the whole transfer. End of stream before
// len bytes counts as failure, so a true result means that data is completely filled.
bool read_all(int fd, void *data, size_t len)
{
    char *p = static_cast<char *>(data);
    while (len > 0) {
        pollfd pfd = {fd, POLLIN, 0};
        if (1 != poll(&pfd, 1, 10000)) {
            return false;
        }
        ssize_t n = read(fd, p, len);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

class NativeOverTcp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The tests search the captured stderr for the component's messages, so the verbosity is
        // raised before the framework opens.
        setenv("DUVA_MCA_psec_base_verbose", "2", 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_psec_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_psec_base_select());
        module_ = duva_psec_base_assign_module("native");
        ASSERT_NE(nullptr, module_);
    }
    void TearDown() override
    {
        // Clears the directory that AnUnverifiablePeerIsRefusedUnlessAllowed sets. Doing it here
        // covers a test that ends early on a failed assertion, so the next one does not inherit
        // fake socket tables.
        duva_psec_native_set_proc_root(nullptr);
        duva_mca_base_framework_close(&duva_psec_base_framework);
        duva_mca_base_var_finalize();
    }

    // What the server side decided, with the stderr text written during the validate_cred call
    // alone.
    struct Outcome {
        duva_status_t status;
        std::string log;
    };

    // Runs one connection: the child (after child_setup, which may change
    // its ids) connects over family's loopback and sends what make_cred
    // returns, framed by a 32-bit big-endian length; the server validates it
    // against a registration of (uid, gid).
    Outcome connect_and_validate(int family, uid_t reg_uid, gid_t reg_gid,
                                 const std::function<Bytes()> &make_cred,
                                 const std::function<void()> &child_setup = {})
    {
        // Starts as a general error, so a connection that was never made cannot pass for an
        // accepted credential.
        Outcome result{DUVA_ERROR, ""};
        int lsd = socket(family, SOCK_STREAM, 0);
        EXPECT_LE(0, lsd);
        sockaddr_storage ss = {};
        socklen_t slen;
        if (AF_INET == family) {
            auto *in = reinterpret_cast<sockaddr_in *>(&ss);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            slen = sizeof(*in);
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            slen = sizeof(*in6);
        }
        // The port in ss is still zero, so bind lets the kernel pick a free one and getsockname
        // writes it back into ss. This has to happen before the fork: the child connects with its
        // inherited copy of ss, and a socket that already listens queues the connection even if
        // accept comes later.
        if (0 != bind(lsd, reinterpret_cast<sockaddr *>(&ss), slen) || 0 != listen(lsd, 1) ||
            0 != getsockname(lsd, reinterpret_cast<sockaddr *>(&ss), &slen)) {
            close(lsd);
            ADD_FAILURE() << "cannot listen on loopback of family " << family;
            return result;
        }
        pid_t child = fork();
        if (0 == child) {
            // SIGALRM ends a child that hangs, even if the parent is gone. The child leaves
            // through _exit on its own paths, so it neither runs the test program's exit handlers
            // nor flushes output buffers copied by the fork.
            alarm(20);
            close(lsd);
            // Must run before the socket is created, because the kernel records the creating
            // process's user as the owner of the socket. Changing ids afterwards would leave the
            // old owner on it.
            if (child_setup) {
                child_setup();
            }
            int sd = socket(family, SOCK_STREAM, 0);
            if (0 != connect(sd, reinterpret_cast<sockaddr *>(&ss), slen)) {
                _exit(2);
            }
            // Called in the child after any change of ids, so own_cred here describes the child
            // and not the test process.
            Bytes cred = make_cred();
            uint32_t len = htonl(static_cast<uint32_t>(cred.size()));
            if (!write_all(sd, &len, 4) || !write_all(sd, cred.data(), cred.size())) {
                _exit(3);
            }
            char c;
            (void) !read(sd, &c, 1); // until the server closes its end
            _exit(0);
        }
        pollfd pfd = {lsd, POLLIN, 0};
        // A child that fails before connecting yields -1 after ten seconds at most, where a bare
        // accept would block for good.
        int sd = (1 == poll(&pfd, 1, 10000)) ? accept(lsd, nullptr, nullptr) : -1;
        close(lsd);
        uint32_t len = 0;
        Bytes cred;
        if (0 <= sd && read_all(sd, &len, 4)) {
            cred.resize(ntohl(len));
            // A credential cut short is dropped whole, so the validator sees an empty one and not
            // a buffer padded with zeros.
            if (!read_all(sd, cred.data(), cred.size())) {
                cred.clear();
            }
        }
        if (0 <= sd) {
            duva_peer_t *peer = DUVA_NEW(duva_peer_t);
            peer->protocol = DUVA_PROTOCOL_V2;
            peer->sd = sd; // the peer's destructor closes it
            peer->info = DUVA_NEW(duva_rank_info_t);
            peer->info->uid = reg_uid;
            peer->info->gid = reg_gid;
            // An empty vector may return a non-null data pointer, so the empty case is fixed to
            // null with size 0. The object borrows the vector's bytes, and cred outlives the call.
            duva_byte_object_t bo = {cred.empty() ? nullptr : cred.data(), cred.size()};
            // Capturing starts after the fork, so the child still writes to the real stderr and
            // messages from its create_cred do not mix into the log.
            testing::internal::CaptureStderr();
            result.status = module_->validate_cred(peer, nullptr, 0, nullptr, nullptr, &bo);
            result.log = testing::internal::GetCapturedStderr();
            // Closes the connection, which is what ends the child's final read. It has to come
            // before the child is reaped, or both processes would wait for each other until the
            // timeout.
            DUVA_RELEASE(peer);
        } else {
            ADD_FAILURE() << "the child never connected";
        }
        int wstatus = 0;
        // A child that outlasts the wait is killed and then collected, so no process is left over
        // for the following tests.
        if (!duva_test::reap_within(child, 10000, &wstatus)) {
            kill(child, SIGKILL);
            waitpid(child, &wstatus, 0);
            ADD_FAILURE() << "child did not finish";
        }
        return result;
    }

    // Assigned by name through the framework in SetUp, whereas own_cred calls duva_native_module
    // directly.
    duva_psec_module_t *module_ = nullptr;
};

// Read once when the test program starts, so a child that later changes its user still sees the
// ids of the original process here.
const uid_t me = geteuid();
const gid_t my_group = getegid();

// The credential the child's own module makes.
Bytes own_cred()
{
    duva_peer_t *server = DUVA_NEW(duva_peer_t);
    // Protocol 2 is the one that puts ids into the credential; with protocol 1 create_cred returns
    // no bytes.
    server->protocol = DUVA_PROTOCOL_V2;
    duva_byte_object_t bo = {nullptr, 0};
    Bytes out;
    // The bytes belong to the caller on success, so they are copied and freed. On failure the
    // result stays empty, and the server then sees a credential of size 0.
    if (DUVA_SUCCESS == duva_native_module.create_cred(server, nullptr, 0, nullptr, nullptr, &bo)) {
        out.assign(bo.bytes, bo.bytes + bo.size);
        free(bo.bytes);
    }
    DUVA_RELEASE(server);
    return out;
}

TEST_F(NativeOverTcp, TheOwnersOwnCredentialIsAcceptedOverIPv4AndIPv6)
{
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(AF_INET == family ? "IPv4" : "IPv6");
        if (AF_INET6 == family) {
            // Binding to ::1 with port 0 tells whether this host has an IPv6 loopback. Without one
            // the IPv6 round is passed over, and IPv4 has already been tested by then.
            int probe = socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 in6 = {};
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            bool have_v6 = 0 == bind(probe, reinterpret_cast<sockaddr *>(&in6), sizeof(in6));
            close(probe);
            if (!have_v6) {
                continue;
            }
        }
        Outcome o = connect_and_validate(family, me, my_group, own_cred);
        EXPECT_EQ(DUVA_SUCCESS, o.status) << o.log;
        // Shows that the decision was taken from the bytes that were sent, not on some other path
        // that also returns success.
        EXPECT_NE(std::string::npos, o.log.find("psec: native validate_cred NON-NULL")) << o.log;
    }
}

TEST_F(NativeOverTcp, ARegistrationThatDiffersFromTheOwnerIsRefused)
{
    // The claim is honest here and the registration is off by one. For a user 1000 the first row
    // registers 1001, and the message names the 1000 that was sent. The second row keeps the uid
    // right so that the check gets as far as the gid.
    const struct {
        const char *name;
        uid_t uid;
        gid_t gid;
        std::string message;
    } cases[] = {
        {"uid", me + 1, my_group, "psec: socket cred contains invalid uid " + std::to_string(me)},
        {"gid", me, my_group + 1,
         "psec: socket cred contains invalid gid " + std::to_string(my_group)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = connect_and_validate(AF_INET, c.uid, c.gid, own_cred);
        EXPECT_EQ(DUVA_ERR_INVALID_CRED, o.status);
        EXPECT_NE(std::string::npos, o.log.find(c.message)) << o.log;
    }
}

// The ids a peer sends are only its claim: a claim the kernel's owner of
// the socket contradicts is refused even when it matches the registration.
TEST_F(NativeOverTcp, AForgedClaimIsRefusedEvenWhenItMatchesTheRegistration)
{
    // Claim and registration are the same in each row, so comparing those two would accept. For a
    // user 1000 the first row claims 2000. The second keeps the true uid, so the refusal has to
    // come from the group.
    const struct {
        const char *name;
        uid_t uid;
        gid_t gid;
    } forged[] = {{"other uid", me + 1000, my_group}, {"group the user lacks", me, 4242424}};
    for (const auto &f : forged) {
        SCOPED_TRACE(f.name);
        Outcome o =
            connect_and_validate(AF_INET, f.uid, f.gid, [&] { return ids_bytes(f.uid, f.gid); });
        EXPECT_EQ(DUVA_ERR_INVALID_CRED, o.status) << o.log;
        // This wording differs from the "contains invalid" messages of a registration mismatch, so
        // it shows which check refused.
        EXPECT_NE(std::string::npos, o.log.find("psec: socket cred claims")) << o.log;
    }
}

TEST_F(NativeOverTcp, ARealOtherUserCannotPassAsRoot)
{
    if (0 != geteuid()) {
        GTEST_SKIP() << "needs root to run the child as another user";
    }
    const uid_t nobody = 65534;
    auto become_nobody = [&] {
        // The group has to change first: once setuid has given up root, the process may no longer
        // set its gid.
        if (0 != setgid(nobody) || 0 != setuid(nobody)) {
            _exit(4);
        }
    };
    // The child claims 0 and the registration expects 0, but its socket was created by user 65534.
    Outcome forged = connect_and_validate(
        AF_INET, 0, 0, [] { return ids_bytes(0, 0); }, become_nobody);
    EXPECT_EQ(DUVA_ERR_INVALID_CRED, forged.status) << forged.log;
    // The counterpart with the same child user and a true claim. It shows that the refusal above
    // was caused by the claim and not by the change of user.
    Outcome honest = connect_and_validate(AF_INET, nobody, nobody, own_cred, become_nobody);
    EXPECT_EQ(DUVA_SUCCESS, honest.status) << honest.log;
}

TEST_F(NativeOverTcp, OnlyCredentialsOfEightBytesOrMoreAreRead)
{
    const struct {
        size_t size;
        duva_status_t expected;
    } cases[] = {{0, DUVA_ERR_INVALID_CRED},
                 {4, DUVA_ERR_INVALID_CRED},
                 {7, DUVA_ERR_INVALID_CRED},
                 {8, DUVA_SUCCESS},
                 {12, DUVA_SUCCESS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Outcome o = connect_and_validate(AF_INET, me, my_group, [&] {
            // Starts from the true ids and then cuts or pads them, so size is all that varies.
            // Size 4 leaves just the uid, size 7 is one byte short, and size 12 adds four filler
            // bytes that must not disturb the two ids.
            Bytes b = ids_bytes(me, my_group);
            b.resize(c.size, 'x');
            return b;
        });
        EXPECT_EQ(c.expected, o.status) << o.log;
    }
}

// A peer whose owner the kernel does not list (here: socket tables that
// hold nothing, as for a peer on another host) is refused unless allowed.
TEST_F(NativeOverTcp, AnUnverifiablePeerIsRefusedUnlessAllowed)
{
    duva_test::ScratchDir root;
    root.make_dir("net");
    // Both tables hold a heading and no entries, so the lookup works but finds no owner for the
    // connection.
    root.write_file("net/tcp", "  sl  local_address rem_address   st\n");
    root.write_file("net/tcp6", "  sl  local_address rem_address   st\n");
    duva_psec_native_set_proc_root(root.path().c_str());
    Outcome refused = connect_and_validate(AF_INET, me, my_group, own_cred);
    EXPECT_EQ(DUVA_ERR_INVALID_CRED, refused.status);
    EXPECT_NE(std::string::npos, refused.log.find("cannot verify the owner")) << refused.log;

    // A process-wide switch, turned on for one connection and off again before the result is
    // checked, so other tests keep the refusing behaviour.
    duva_psec_native_allow_unverified = true;
    Outcome allowed = connect_and_validate(AF_INET, me, my_group, own_cred);
    duva_psec_native_allow_unverified = false;
    EXPECT_EQ(DUVA_SUCCESS, allowed.status) << allowed.log;
}

TEST(NativeCredential, CreateMakesTheEffectiveIdsAndDescribesThem)
{
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    peer->protocol = DUVA_PROTOCOL_V2;
    duva_byte_object_t bo = {nullptr, 0};
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_native_module.create_cred(peer, nullptr, 0, &info, &ninfo, &bo));
    EXPECT_EQ(ids_bytes(me, my_group), Bytes(bo.bytes, bo.bytes + bo.size));
    ASSERT_EQ(1u, ninfo);
    EXPECT_STREQ(DUVA_CRED_TYPE, info[0].key);
    EXPECT_STREQ("native", info[0].value.data.string);
    // The caller owns what create_cred returned: the value inside the entry, the array and the
    // credential bytes are released separately.
    duva_value_destruct(&info[0].value);
    free(info);
    free(bo.bytes);

    // Protocol 1 sends nothing: the kernel tells the server.
    peer->protocol = DUVA_PROTOCOL_V1;
    // bo still holds the freed pointer and size 8 from the first call, so the null and 0 expected
    // below prove that this call resets both.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_native_module.create_cred(peer, nullptr, 0, nullptr, nullptr, &bo));
    EXPECT_EQ(nullptr, bo.bytes);
    EXPECT_EQ(0u, bo.size);
    DUVA_RELEASE(peer);
}

TEST(NativeCredential, ACredentialTypeListWithoutNativeIsNotServed)
{
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    peer->protocol = DUVA_PROTOCOL_V2;
    duva_info_t dir = {};
    strcpy(dir.key, DUVA_CRED_TYPE);
    duva_value_load(&dir.value, "munge,other", DUVA_STRING);
    duva_byte_object_t bo = {nullptr, 0};
    // Keeps the message expected from this refusal out of the test output; the text itself is not
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
              duva_native_module.create_cred(peer, &dir, 1, nullptr, nullptr, &bo));
    testing::internal::GetCapturedStderr();
    // The claim is well formed, so the refusal expected below has to come from the list of types
    // and not from the bytes.
    Bytes cred = ids_bytes(me, my_group);
    duva_byte_object_t in = {cred.data(), cred.size()};
    // Checked before the kernel is asked, so no socket is needed.
    peer->info = DUVA_NEW(duva_rank_info_t);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
              duva_native_module.validate_cred(peer, &dir, 1, nullptr, nullptr, &in));
    duva_value_destruct(&dir.value);
    DUVA_RELEASE(peer);
}

// A peer whose protocol was never set proves nothing, whatever it sends.
TEST(NativeCredential, AnUndefinedProtocolIsRefused)
{
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    peer->info = DUVA_NEW(duva_rank_info_t);
    // All bits set on both sides makes claim and registration equal, so comparing them would
    // accept. The refusal therefore has to come from the protocol, which is left as DUVA_NEW set
    // it.
    peer->info->uid = static_cast<uid_t>(-1);
    peer->info->gid = static_cast<gid_t>(-1);
    Bytes cred = ids_bytes(UINT32_MAX, UINT32_MAX);
    duva_byte_object_t in = {cred.data(), cred.size()};
    EXPECT_EQ(DUVA_ERR_INVALID_CRED,
              duva_native_module.validate_cred(peer, nullptr, 0, nullptr, nullptr, &in));
    DUVA_RELEASE(peer);
}

// Protocol 1: the kernel's peer credentials of a local socket.
TEST(NativeCredential, LocalSocketPeersAreCheckedThroughTheKernel)
{
    int sv[2];
    // This process creates both ends, so the kernel reports its own effective ids as those of the
    // peer.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    peer->protocol = DUVA_PROTOCOL_V1;
    // The peer takes over this end and closes it when released, which is why the test closes just
    // sv[1].
    peer->sd = sv[0];
    peer->info = DUVA_NEW(duva_rank_info_t);
    peer->info->uid = me;
    peer->info->gid = my_group;
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    // No credential is passed: with protocol 1 the ids come from the socket itself.
    EXPECT_EQ(DUVA_SUCCESS,
              duva_native_module.validate_cred(peer, nullptr, 0, &info, &ninfo, nullptr));
    ASSERT_EQ(3u, ninfo);
    EXPECT_STREQ(DUVA_USERID, info[1].key);
    EXPECT_EQ(static_cast<uint32_t>(me), info[1].value.data.uint32);
    EXPECT_STREQ(DUVA_GRPID, info[2].key);
    EXPECT_EQ(static_cast<uint32_t>(my_group), info[2].value.data.uint32);
    for (size_t i = 0; i < ninfo; ++i) {
        duva_value_destruct(&info[i].value);
    }
    free(info);
    // The socket is unchanged and the kernel still reports the true uid, so moving the
    // registration by one has to turn the result into a refusal.
    peer->info->uid = me + 1;
    EXPECT_EQ(DUVA_ERR_INVALID_CRED,
              duva_native_module.validate_cred(peer, nullptr, 0, nullptr, nullptr, nullptr));
    DUVA_RELEASE(peer);
    close(sv[1]);
}

} // namespace
