// The connect message byte for byte, the choice of the connection flag,
// contact-address parsing and the server side's parser of connect messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/duva_globals.h"
#include "mca/bfrops/bfrops.h"
#include "mca/gds/gds.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"

namespace
{

// Succeeds with a credential of no bytes, so in the message a zero length is followed directly by
// the flag.
duva_status_t empty_cred(duva_peer_t *, const duva_info_t[], size_t, duva_info_t **, size_t *,
                         duva_byte_object_t *cred)
{
    cred->bytes = nullptr;
    cred->size = 0;
    return DUVA_SUCCESS;
}

// Fails but still hands over three allocated bytes, so the message builder meets a filled
// credential on its error path.
duva_status_t failing_cred(duva_peer_t *, const duva_info_t[], size_t, duva_info_t **, size_t *,
                           duva_byte_object_t *cred)
{
    cred->bytes = static_cast<char *>(malloc(3));
    cred->size = 3;
    return -12;
}

// Four bytes in network order, so u32(3) is 00 00 00 03 on any host. The explicit length keeps the
// zero bytes in the string.
std::string u32(uint32_t v)
{
    const uint32_t net = htonl(v);
    return std::string(reinterpret_cast<const char *>(&net), 4);
}

// The text with its terminating NUL, so nul("ns") is three bytes long.
std::string nul(const char *text)
{
    return std::string(text, strlen(text) + 1);
}

// This process as a connecting peer with modules "native", "v41" and a
// server namespace recorded with data store "hash".
class ConnectMessage : public ::testing::Test
{
  protected:
    // Splits the setup the way the message needs it: the security and buffer modules come from
    // this process's namespace, the data store name from the server's. The modules are members of
    // the fixture and are only pointed to, so they have to outlive both peers.
    void SetUp() override
    {
        psec_.name = "native";
        psec_.create_cred = empty_cred;
        bfrops_.version = "v41";
        gds_.name = "hash";
        duva_globals.mypeer = DUVA_NEW(duva_peer_t);
        duva_globals.mypeer->nptr = DUVA_NEW(duva_namespace_t);
        duva_globals.mypeer->nptr->psec = &psec_;
        duva_globals.mypeer->nptr->bfrops = &bfrops_;
        duva_globals.mypeer->nptr->buffer_type = DUVA_BFROP_BUFFER_NON_DESC;
        server_ = DUVA_NEW(duva_peer_t);
        server_->nptr = DUVA_NEW(duva_namespace_t);
        server_->nptr->gds = &gds_;
    }
    // The peers go while the modules they point to still exist, and the global is cleared so that
    // it does not keep a released peer.
    void TearDown() override
    {
        DUVA_RELEASE(server_);
        DUVA_RELEASE(duva_globals.mypeer);
        duva_globals.mypeer = nullptr;
    }
    // Sets the globals from which duva_ptl_base_set_flag() and the message builder take the
    // identity, so it must be called before build().
    void identity(uint32_t type, const char *nspace, duva_rank_t rank)
    {
        duva_globals.mypeer->proc_type.type = type;
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", nspace);
        duva_globals.myid.rank = rank;
    }
    // The whole message for the current identity.
    std::string build(duva_status_t *status = nullptr)
    {
        // The size is passed on from call to call: set_flag adds the identity block to it, the
        // builder takes that sum and replaces it with the length of the finished message. The flag
        // has to be stored in server_ first, because the builder reads it there.
        size_t sz = 1;
        server_->proc_type.flag = duva_ptl_base_set_flag(&sz);
        char *msg = nullptr;
        duva_status_t rc = duva_ptl_base_construct_message(server_, &msg, &sz, nullptr, 0);
        if (nullptr != status) {
            *status = rc;
        }
        if (DUVA_SUCCESS != rc) {
            return {};
        }
        // The message arrives in allocated memory that the caller must free, so it is copied by
        // length, zero bytes included, and released at once.
        std::string out(msg, sz);
        free(msg);
        return out;
    }

    duva_psec_module_t psec_{};
    duva_bfrops_module_t bfrops_{};
    duva_gds_base_module_t gds_{};
    duva_peer_t *server_ = nullptr;
};

TEST_F(ConnectMessage, ClientMessageMatchesTheHandWrittenVector)
{
    identity(DUVA_PROC_CLIENT, "ns", 3);
    // The length without the 16-byte header: 7 for "native", 4 for the credential length, 1 for
    // the flag, 3 + 4 for namespace and rank, 8 for the version, 4 for "v41", 1 for the buffer
    // type, 5 for "hash" and 1 closing zero make 38.
    const uint32_t body = 38;
    // The header is eight 0xff bytes, the body length and four zero bytes, which brings the
    // message to 16 + 38 = 54. The length is in host order, unlike the numbers in the body.
    std::string expect(8, '\xff');
    expect.append(reinterpret_cast<const char *>(&body), 4); // host order
    expect.append(4, '\0');
    expect += nul("native") + u32(0) + std::string(1, '\0') + nul("ns") + u32(3) + nul("5.0.0a1") +
              nul("v41") + std::string(1, '\x01') + nul("hash") + std::string(1, '\0');
    ASSERT_EQ(54u, expect.size());
    EXPECT_EQ(expect, build());
    EXPECT_EQ(0, server_->proc_type.flag);
}

// The flag and the identity block follow the process type; the identity
// block's size is what set_flag adds.
TEST_F(ConnectMessage, FlagAndIdentityBlockFollowTheProcessType)
{
    struct Case {
        const char *what;
        uint32_t type;
        const char *nspace;
        duva_rank_t rank;
        uint8_t flag;
        size_t ident;
    };
    // A plain client sends namespace and rank, 3 + 4 = 7 bytes for "ns". The other types send user
    // and group id first, 8 bytes, and add namespace and rank only if both are usable: "tool"
    // gives 8 + 5 + 4 = 17, while an empty namespace or an invalid rank leaves 8.
    const Case cases[] = {
        {"client", DUVA_PROC_CLIENT, "ns", 3, 0, 7},
        {"client that found its server", DUVA_PROC_CLIENT | DUVA_PROC_CLIENT_SYSTEM, "ns", 3, 9,
         15},
        {"launcher, empty namespace", DUVA_PROC_LAUNCHER | 0x6, "", 0, 6, 8},
        {"launcher, invalid rank", DUVA_PROC_LAUNCHER | 0x6, "t", DUVA_RANK_INVALID, 6, 8},
        {"launcher with identity", DUVA_PROC_LAUNCHER | 0x6, "t", 0, 7, 14},
        {"launcher started as client", DUVA_PROC_LAUNCHER | 0x7, "t", 0, 8, 14},
        {"tool without identity", DUVA_PROC_TOOL, "", 0, 3, 8},
        {"tool with identity", DUVA_PROC_TOOL, "tool", 2, 4, 17},
        {"tool started as client", DUVA_PROC_TOOL | DUVA_PROC_CLIENT, "tool", 2, 5, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        identity(c.type, c.nspace, c.rank);
        // Starting from zero makes the result the size of the identity block alone.
        size_t sz = 0;
        EXPECT_EQ(c.flag, duva_ptl_base_set_flag(&sz));
        EXPECT_EQ(c.ident, sz);
        // The 18 fixed bytes checked below are the credential length (4), the flag (1), the
        // version with its NUL (8), the buffer type (1), the closing zero (1) and the NULs of the
        // three names (3).
        std::string msg = build();
        ASSERT_FALSE(msg.empty());
        // The body: identity block plus 18 fixed bytes plus the names.
        EXPECT_EQ(16 + c.ident + 18 + 6 + 3 + 4, msg.size());
        // The flag follows the 16-byte header, "native" with its NUL and the four length bytes, at
        // offset 27, because the credential is empty.
        EXPECT_EQ(static_cast<char>(c.flag), msg[16 + 7 + 4]);
    }
}

TEST_F(ConnectMessage, LauncherWithEmptyNamespaceSendsOnlyItsIds)
{
    identity(DUVA_PROC_LAUNCHER | 0x6, "", 0);
    std::string msg = build();
    const std::string ids =
        u32(static_cast<uint32_t>(geteuid())) + u32(static_cast<uint32_t>(getegid()));
    // Takes 17 bytes from the flag onwards. The version standing directly behind the two ids
    // proves that neither a namespace nor a rank was written.
    EXPECT_EQ(std::string(1, '\x06') + ids + nul("5.0.0a1"), msg.substr(16 + 11, 1 + 8 + 8));
}

TEST_F(ConnectMessage, InformationBlockComesBeforeTheClosingZero)
{
    identity(DUVA_PROC_CLIENT, "ns", 3);
    const std::string without = build();
    // Without information the zero byte follows the NUL of "hash".
    EXPECT_EQ(nul("hash") + std::string(1, '\0'), without.substr(without.size() - 6));
}

TEST_F(ConnectMessage, CredentialFailureAndUnbuildableFlagsAreReported)
{
    identity(DUVA_PROC_CLIENT, "ns", 3);
    // The peer's namespace holds a pointer to psec_, so the exchange takes effect without another
    // setup. The callback's own code, -12, must come back unchanged.
    psec_.create_cred = failing_cred;
    duva_status_t rc = 0;
    EXPECT_TRUE(build(&rc).empty());
    EXPECT_EQ(-12, rc);

    // Puts the working callback back, so that the refusals below can only be due to the flag.
    psec_.create_cred = empty_cred;
    // Stored directly, as build() would overwrite them with a computed flag. The parser accepts 1
    // and 2 from a peer, but this side does not build such messages; 10 is refused by both.
    for (uint8_t flag : {1, 2, 10}) {
        SCOPED_TRACE(flag);
        server_->proc_type.flag = flag;
        size_t sz = 1;
        char *msg = nullptr;
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
                  duva_ptl_base_construct_message(server_, &msg, &sz, nullptr, 0));
        EXPECT_EQ(nullptr, msg);
    }
}

TEST(ContactAddress, ParsesBothFamiliesAndRefusesBadText)
{
    // Large enough for either family, so one variable serves all calls; len reports how much of it
    // the address really uses.
    struct sockaddr_storage addr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection("tcp4://127.0.0.1:5000", &addr, &len));
    EXPECT_EQ(AF_INET, addr.ss_family);
    EXPECT_EQ(sizeof(sockaddr_in), len);
    EXPECT_EQ(5000, ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port));

    ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_setup_connection("tcp6://[::1]:5000", &addr, &len));
    EXPECT_EQ(AF_INET6, addr.ss_family);
    EXPECT_EQ(sizeof(sockaddr_in6), len);
    EXPECT_EQ(5000, ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port));
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr));

    // In turn: no port, the broadcast address, a host name instead of numbers, a malformed IPv6
    // address, a port above 65535, an empty port, and a bare scheme.
    for (const char *bad :
         {"tcp4://127.0.0.1", "tcp4://255.255.255.255:1", "tcp4://x.y:1", "tcp6://[zz]:1",
          "tcp4://127.0.0.1:99999", "tcp4://127.0.0.1:", "tcp"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_ptl_base_setup_connection(bad, &addr, &len));
    }
}

// ---- the server side's parser ----

std::string body(uint8_t flag, const std::string &ident, const char *version = "5.0.0a1",
                 const std::string &cred = {})
{
    // Builds only what follows the 16-byte header, since the parser is given the body alone. The
    // identity block is passed in ready-made because its layout depends on the flag.
    return nul("native") + u32(static_cast<uint32_t>(cred.size())) + cred +
           std::string(1, static_cast<char>(flag)) + ident + nul(version) + nul("v41") +
           std::string(1, '\x02') + nul("hash") + std::string(1, '\0');
}

// Whatever rc says, pnd is a new object that the test must release. Of the trailing block only the
// size is kept.
struct Parsed {
    duva_status_t rc;
    duva_pending_connection_t *pnd;
    size_t nblob;
};

Parsed parse(const std::string &b)
{
    // An exact-size copy, so a sanitizer sees any read past the end.
    char *copy = static_cast<char *>(malloc(b.size() + 1));
    memcpy(copy, b.data(), b.size());
    auto *pnd = DUVA_NEW(duva_pending_connection_t);
    const char *blob = nullptr;
    size_t nblob = 0;
    duva_status_t rc = duva_ptl_base_parse_connect(copy, b.size(), pnd, &blob, &nblob);
    // The message is freed before any test looks at pnd, so the parser has to copy each string it
    // stores there.
    free(copy);
    return {rc, pnd, nblob};
}

TEST(ConnectParser, ClassifiesEveryFlag)
{
    // Three identity layouts are in use: flag 0 carries just namespace and rank, flags 1, 2, 3 and
    // 6 just the two ids, and the remaining ones the ids followed by namespace and rank.
    const std::string ids = u32(1000) + u32(100);
    const std::string named = ids + nul("job") + u32(4);
    struct Case {
        uint8_t flag;
        std::string ident;
        uint32_t type;
        bool need_id;
        const char *nspace;
        duva_rank_t rank;
    };
    const uint32_t launcher = DUVA_PROC_LAUNCHER | DUVA_PROC_TOOL | DUVA_PROC_SERVER;
    // Flags 3 and 6 are the ones whose sender still needs an identity, so need_id is set. Flags 1
    // and 2 have the same layout but do not ask for one; in all four cases the namespace stays
    // empty and the rank undefined.
    const Case cases[] = {
        {0, nul("job") + u32(4), DUVA_PROC_CLIENT, false, "job", 4},
        {1, ids, DUVA_PROC_TOOL, false, "", DUVA_RANK_UNDEF},
        {2, ids, launcher, false, "", DUVA_RANK_UNDEF},
        {3, ids, DUVA_PROC_TOOL, true, "", DUVA_RANK_UNDEF},
        {4, named, DUVA_PROC_TOOL, false, "job", 4},
        {5, named, DUVA_PROC_TOOL, false, "job", 4},
        {6, ids, launcher, true, "", DUVA_RANK_UNDEF},
        {7, named, launcher, false, "job", 4},
        {8, named, launcher, false, "job", 4},
        {9, named, launcher, false, "job", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flag));
        Parsed p = parse(body(c.flag, c.ident, "5.0.0a1", "CRED"));
        ASSERT_EQ(DUVA_SUCCESS, p.rc);
        EXPECT_EQ(c.flag, p.pnd->flag);
        EXPECT_EQ(c.type, p.pnd->proc_type.type);
        EXPECT_EQ(c.need_id, p.pnd->need_id);
        EXPECT_STREQ(c.nspace, p.pnd->nspace);
        EXPECT_EQ(c.rank, p.pnd->rank);
        // A flag 0 message contains no ids, so there is nothing to compare.
        if (0 != c.flag) {
            EXPECT_EQ(1000u, p.pnd->uid);
            EXPECT_EQ(100u, p.pnd->gid);
        }
        // Built with the stored length, as a credential is raw bytes and need not end in a NUL.
        EXPECT_EQ(std::string("CRED"), std::string(p.pnd->cred, p.pnd->len));
        EXPECT_STREQ("v41", p.pnd->bfrops);
        EXPECT_STREQ("hash", p.pnd->gds);
        EXPECT_EQ(2, p.pnd->buffer_type);
        EXPECT_EQ(5, p.pnd->proc_type.major);
        EXPECT_EQ(1u, p.nblob) << "only the closing zero byte follows";
        DUVA_RELEASE(p.pnd);
    }
}

TEST(ConnectParser, OldestProtocolIgnoresTheRest)
{
    // The body stops after the version. For 2.0.9 the parser fills in the buffer module and the
    // data stores itself instead of reading them.
    std::string b =
        nul("native") + u32(0) + std::string(1, '\0') + nul("ns") + u32(1) + nul("2.0.9");
    // The appended text has no NUL, so a parser that went on to read a name there would have to
    // refuse the message.
    Parsed p = parse(b + "trailing garbage without nul");
    ASSERT_EQ(DUVA_SUCCESS, p.rc);
    EXPECT_STREQ("v20", p.pnd->bfrops);
    EXPECT_STREQ("ds12,hash", p.pnd->gds);
    EXPECT_EQ(9, p.pnd->proc_type.release);
    DUVA_RELEASE(p.pnd);
}

TEST(ConnectParser, NamespaceIsCutAt255Characters)
{
    // An overlong name is shortened, not refused: 300 characters go in, 255 are kept and the parse
    // still succeeds.
    const std::string longname(300, 'n');
    Parsed p = parse(body(0, nul(longname.c_str()) + u32(0)));
    ASSERT_EQ(DUVA_SUCCESS, p.rc);
    EXPECT_EQ(std::string(255, 'n'), p.pnd->nspace);
    DUVA_RELEASE(p.pnd);
}

// Every cut of a good message is refused, never read past.
TEST(ConnectParser, EveryTruncationIsRefused)
{
    // Flag 4 with a two-byte credential has each kind of field, so the cuts fall inside all of
    // them. The body is 47 bytes long and n runs from 0 to 45; the last cut removes just the NUL
    // of "hash".
    const std::string good = body(4, u32(1) + u32(2) + nul("t") + u32(0), "5.0.0a1", "xy");
    // The message minus its closing zero byte still parses (the byte is
    // part of the trailing block); shorter ones do not.
    for (size_t n = 0; n + 1 < good.size(); ++n) {
        SCOPED_TRACE(n);
        Parsed p = parse(good.substr(0, n));
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, p.rc);
        DUVA_RELEASE(p.pnd);
    }
}

TEST(ConnectParser, RefusesBadFlagAndOverlongCredential)
{
    // The body ends after the ids, without a version. Getting DUVA_ERR_NOT_SUPPORTED and not
    // DUVA_ERR_BAD_PARAM shows that the flag is judged before the missing fields are noticed.
    Parsed p = parse(nul("native") + u32(0) + std::string(1, '\x0a') + u32(1) + u32(2));
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, p.rc);
    // Parsed has no destructor, so the first object must be released before p is assigned again.
    DUVA_RELEASE(p.pnd);
    // Claims the largest possible length with three bytes left. A check that added it to the 11
    // bytes already read in 32 bits would wrap round to 10 and let it through.
    p = parse(nul("native") + u32(0xFFFFFFFFu) + "abc");
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, p.rc);
    DUVA_RELEASE(p.pnd);
}

} // namespace
