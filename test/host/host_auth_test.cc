// How the hosts of a job know each other: the keyed hash their proofs are
// made of, the secret file a host takes, and the owner of a loopback peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/host_run.h"
#include "host_auth.h"
#include "support/scratch_dir.h"

namespace
{

std::string hex(const duva_host::Digest &d)
{
    std::string out;
    for (const uint8_t b : d) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

// FIPS 180-4's examples, and lengths on each side of where the padding
// needs a second block.
TEST(HostAuth, Sha256GivesTheKnownDigests)
{
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(c.digest, hex(duva_host::sha256(c.message)));
    }
}

// RFC 4231's cases 1, 2 and 6 (a key longer than a block), and a key of a
// block exactly.
TEST(HostAuth, HmacSha256GivesTheKnownDigests)
{
    const struct {
        std::string key;
        std::string message;
        const char *digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(64, 'k'), "block-size key",
         "3639ed45f96410ae1abf821aaf15a4e616209464f7e06fb79435d35e485bd3c2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.digest, hex(duva_host::hmac_sha256(c.key, c.message)));
    }
}

// A proof holds for one challenge and one claim only.
TEST(HostAuth, AProofCoversTheChallengeAndEveryClaim)
{
    const std::string secret = "0123456789abcdef";
    const std::string proof = duva_host::hello_proof(secret, "challenge", 1, 2, 4);
    EXPECT_EQ(32u, proof.size());
    EXPECT_TRUE(duva_host::same_bytes(proof, duva_host::hello_proof(secret, "challenge", 1, 2, 4)));
    for (const std::string &other :
         {duva_host::hello_proof(secret, "challengf", 1, 2, 4),
          duva_host::hello_proof(secret, "challenge", 2, 2, 4),
          duva_host::hello_proof(secret, "challenge", 1, 3, 4),
          duva_host::hello_proof(secret, "challenge", 1, 2, 5),
          duva_host::hello_proof("0123456789abcdeg", "challenge", 1, 2, 4)}) {
        EXPECT_FALSE(duva_host::same_bytes(proof, other));
    }
    EXPECT_FALSE(duva_host::same_bytes(proof, proof.substr(0, 31)));
}

TEST(HostAuth, ASecretFileIsTakenOnlyWhenNobodyElseMayReadIt)
{
    duva_test::ScratchDir dir;
    const std::string good(32, 's');
    const struct {
        const char *name;
        std::string text;
        mode_t mode;
        bool taken;
        const char *said; // part of the refusal
    } cases[] = {
        {"owner only", good, 0600, true, ""},
        {"read only", good, 0400, true, ""},
        {"with a line end", good + "\n", 0600, true, ""},
        {"group may read", good, 0640, false, "mode 0600"},
        {"anyone may read", good, 0644, false, "mode 0600"},
        {"group may write", good, 0620, false, "mode 0600"},
        {"too short", std::string(duva_host::kMinSecret - 1, 's'), 0600, false, "16 to 4096"},
        {"shortest", std::string(duva_host::kMinSecret, 's'), 0600, true, ""},
        {"longest", std::string(duva_host::kMaxSecret, 's'), 0600, true, ""},
        {"too long", std::string(duva_host::kMaxSecret + 1, 's'), 0600, false, "16 to 4096"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.join(c.name);
        std::ofstream(path) << c.text;
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        std::string secret;
        std::string error;
        EXPECT_EQ(c.taken, duva_host::read_secret(path, &secret, &error)) << error;
        if (c.taken) {
            EXPECT_EQ(c.text.substr(0, c.text.find('\n')), secret);
        } else {
            EXPECT_NE(std::string::npos, error.find(c.said)) << error;
            EXPECT_EQ("", secret);
        }
    }
    std::string secret;
    std::string error;
    EXPECT_FALSE(duva_host::read_secret(dir.join("none"), &secret, &error));
    EXPECT_FALSE(duva_host::read_secret(dir.path(), &secret, &error)) << "a directory";
    // A pipe only its holder reads, as node 0 hands the hosts it starts.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(static_cast<ssize_t>(good.size()), write(fds[1], good.data(), good.size()));
    close(fds[1]);
    EXPECT_TRUE(duva_host::read_secret("/dev/fd/" + std::to_string(fds[0]), &secret, &error))
        << error;
    EXPECT_EQ(good, secret);
    close(fds[0]);
}

// A secret file that another user owns is refused even when this user may
// read it (root reads every file): its owner could have written anything.
// Another user's file closed to everyone else cannot be read by anyone but
// root, so only root can be shown one.
TEST(HostAuth, ASecretFileOfAnotherUserIsRefused)
{
    if (0 != geteuid()) {
        GTEST_SKIP() << "only root reads another user's file that is closed to others";
    }
    duva_test::ScratchDir dir;
    const std::string path = dir.join("theirs");
    std::ofstream(path) << std::string(32, 's');
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    std::string secret;
    std::string error;
    EXPECT_FALSE(duva_host::read_secret(path, &secret, &error));
    EXPECT_NE(std::string::npos, error.find("belong to this user")) << error;
    EXPECT_EQ("", secret);
}

TEST(HostAuth, ANewSecretIsNewEachTime)
{
    const std::string a = duva_host::new_secret();
    EXPECT_EQ(64u, a.size());
    EXPECT_NE(a, duva_host::new_secret());
}

// A connection over loopback: its far end's owner is read from the
// kernel's table (this user), or from a table put in its place.
TEST(HostAuth, ALoopbackPeersOwnerIsItsSocketsOwner)
{
    sockaddr_in sa{};
    const int listener = duva_test::listen_loopback(&sa);
    ASSERT_LE(0, listener);
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(peer, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));
    const int mine = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_LE(0, mine);
    const std::optional<uid_t> uid = duva_host::loopback_peer_uid(mine);
    ASSERT_TRUE(uid.has_value());
    EXPECT_EQ(geteuid(), *uid);

    // The table lists both ends: the peer's row (its own end first) names
    // its owner, not this end's row.
    sockaddr_in far{};
    socklen_t len = sizeof(far);
    ASSERT_EQ(0, getsockname(peer, reinterpret_cast<sockaddr *>(&far), &len));
    auto row = [](const sockaddr_in &local, const sockaddr_in &remote, unsigned owner) {
        char text[256];
        snprintf(text, sizeof(text),
                 "   0: %08X:%04X %08X:%04X 01 00000000:00000000 00:00000000 00000000 %5u        0 "
                 "1 1 0000000000000000 20 4 30 10 -1\n",
                 local.sin_addr.s_addr, ntohs(local.sin_port), remote.sin_addr.s_addr,
                 ntohs(remote.sin_port), owner);
        return std::string(text);
    };
    duva_test::ScratchDir root;
    ASSERT_EQ(0, mkdir(root.join("net").c_str(), 0700));
    std::ofstream(root.join("net/tcp"))
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
           "timeout inode\n"
        << row(sa, far, 111) << row(far, sa, 4242);
    EXPECT_EQ(4242u, duva_host::loopback_peer_uid(mine, root.path()).value_or(0));
    std::ofstream(root.join("net/tcp")) << "heading\n" << row(sa, far, 111);
    EXPECT_FALSE(duva_host::loopback_peer_uid(mine, root.path()).has_value())
        << "the peer's row is missing";
    close(mine);
    close(peer);
    close(listener);
}

} // namespace
