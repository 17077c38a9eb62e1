/*
 * Exercises the duva_preg table, where a call goes to the active modules by priority and falls
 * back to plain copying, splitting or string packing when none takes it. PregBase fills the shared
 * list of actives by hand and installs the zlib compressor; PregOwnModule adds a peer with the
 * "v41" module for packing. Texts made by the generate calls are fed back to parse and copy and
 * compared with the input. The fixtures change process-wide globals, so their TearDown has to
 * empty the list again before the test without modules can hold.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "mca/preg/base/base.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/native/preg_native.h"
#include "mca/preg/raw/preg_raw.h"

namespace
{

using Strings = std::vector<std::string>;

// Takes over a NULL-terminated array: the strings and the array are freed here, so the caller must
// not touch argv afterwards. A null argv gives an empty result.
Strings take_argv(char **argv)
{
    Strings out;
    for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
        out.emplace_back(*p);
        free(*p);
    }
    free(argv);
    return out;
}

// The three modules active as selection leaves them, with a working
// compressor; added out of order to check the priority ordering.
class PregBase : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_ = duva_compress;
        // Installed directly, without opening pcompress. The old table is held by value in saved_,
        // and TearDown writes it back.
        duva_compress = duva_pcompress_zlib_module;
        DUVA_CONSTRUCT(&duva_preg_globals.actives, duva_list_t);
        // Raised once the list is constructed and cleared in TearDown after the list is
        // destructed, so the flag does not outlive the list.
        duva_preg_globals.initialized = true;
        duva_preg_base_add_active(&duva_preg_raw_module, 40, nullptr);
        duva_preg_base_add_active(&duva_preg_compress_module, 100, nullptr);
        duva_preg_base_add_active(&duva_preg_native_module, 50, nullptr);
    }
    void TearDown() override
    {
        duva_list_item_t *item;
        // Entries are taken out and released one by one before the list itself is destructed.
        while (nullptr != (item = duva_list_remove_first(&duva_preg_globals.actives))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&duva_preg_globals.actives);
        duva_preg_globals.initialized = false;
        duva_compress = saved_;
    }
    duva_compress_base_module_t saved_{};
};

TEST_F(PregBase, ActivesAreOrderedByPriority)
{
    Strings names;
    duva_preg_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_preg_globals.actives, duva_preg_base_active_module_t)
    {
        // This is the module's own name: the native module calls itself "duva", while the
        // selection test sees its component as "native".
        names.emplace_back(a->module->name);
    }
    EXPECT_EQ((Strings{"compress", "duva", "raw"}), names);
}

// Joins the names for from to to, both included, so 0 to 1999 gives 2000 names. fmt must hold
// exactly one int conversion, and a name is cut at 63 characters by the local array.
std::string node_list(const char *fmt, int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i) {
        char name[64];
        snprintf(name, sizeof(name), fmt, i);
        s += (s.empty() ? "" : ",") + std::string(name);
    }
    return s;
}

TEST_F(PregBase, NodeListsRoundTripThroughTheTable)
{
    const std::string lists[] = {
        "nodeA01,nodeA02,nodeA03,nodeB",
        "n1,n2,n3,n7,n8,n20",
        "rack1-node1,rack1-node2",
        "c9,c10,c11,x001,x002",
        "",
        "solo",
        node_list("compute%05d", 0, 1999),
        node_list("host-%d.example.org", 0, 999),
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list.substr(0, 60));
        char *regex = nullptr;
        // Which module answers is left open; the form must give back the same names in the same
        // order, whoever wrote it.
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.generate_node_regex(list.c_str(), &regex));
        char **names = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes(regex, &names));
        Strings got = take_argv(names);
        std::string joined;
        for (const auto &n : got) {
            joined += (joined.empty() ? "" : ",") + n;
        }
        EXPECT_EQ(list, joined);
        size_t len = 0;
        char *copy = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.copy(&copy, &len, regex));
        // Compared by length and not as strings, because a compressed form has NUL bytes inside.
        EXPECT_EQ(0, memcmp(copy, regex, len));
        free(copy);
        free(regex);
    }
    char *regex = nullptr;
    // An empty list has nothing to compress or group, so it falls through to the raw module, which
    // writes its bare mark.
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.generate_node_regex("", &regex));
    EXPECT_STREQ("raw:", regex);
    free(regex);
}

TEST_F(PregBase, ProcListsRoundTripThroughTheTable)
{
    std::string big;
    for (int node = 0; node < 300; ++node) {
        for (int r = 0; r < 16; ++r) {
            // Node 0 gets ranks 0 to 15, node 1 gets 16 to 31, up to rank 4799. The sixteenth rank
            // is followed by ";", which leaves one too many at the end for pop_back to remove.
            big += std::to_string(node * 16 + r) + (r == 15 ? ";" : ",");
        }
    }
    big.pop_back();
    // The expected start shows which module took the text. "0,1,2,3;4,5,6,7" has 15 characters and
    // "duva[0-3;4-7]" 13, so native takes it. "0;1" and the even and odd ranks have no runs to
    // shorten, so they end in raw. The long list is worth compressing, and compress is asked
    // first.
    struct Case {
        std::string ppn;
        const char *form_start;
    } cases[] = {
        {"0,1,2,3;4,5,6,7", "duva["},
        {"0;1", "raw:"},
        {"0,2,4;1,3,5", "raw:"},
        {big, "blob"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ppn.substr(0, 40));
        char *regex = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.generate_ppn(c.ppn.c_str(), &regex));
        EXPECT_EQ(0, strncmp(regex, c.form_start, strlen(c.form_start)));
        char **procs = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_procs(regex, &procs));
        Strings got = take_argv(procs);
        std::string joined;
        for (const auto &n : got) {
            joined += (joined.empty() ? "" : ";") + n;
        }
        EXPECT_EQ(c.ppn, joined);
        free(regex);
    }
}

TEST_F(PregBase, UnrecognisedTextsAreSplit)
{
    char **out = nullptr;
    // No module's mark is present, so the table splits the text itself and drops the empty name
    // between the two commas.
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes("a,b,,c", &out));
    EXPECT_EQ((Strings{"a", "b", "c"}), take_argv(out));
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_procs("0,1;2", &out));
    EXPECT_EQ((Strings{"0,1", "2"}), take_argv(out));
    // A malformed native text fails in its module and ends in the split.
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes("duva[n[2:x]]", &out));
    EXPECT_EQ((Strings{"duva[n[2:x]]"}), take_argv(out));
    char *copy = nullptr;
    size_t len = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.copy(&copy, &len, "plain"));
    EXPECT_STREQ("plain", copy);
    // Five characters and the NUL: the length covers the terminator.
    EXPECT_EQ(6u, len);
    free(copy);
}

// With no module active (the framework not open), the fall-backs answer.
TEST(PregBaseClosed, FallbacksWithoutModules)
{
    char *regex = nullptr;
    // The list comes back unmarked here; the "raw:" mark is the raw module's work, and that module
    // is not active.
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.generate_node_regex("a1,a2", &regex));
    EXPECT_STREQ("a1,a2", regex);
    free(regex);
    char **out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes("a1,a2", &out));
    EXPECT_EQ((Strings{"a1", "a2"}), take_argv(out));
}

} // namespace

#include "include/duva_globals.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{

// A process with its own namespace speaking "v41" in non-described
// buffers, and the three modules active.
class PregOwnModule : public PregBase
{
  protected:
    void SetUp() override
    {
        PregBase::SetUp();
        duva_psquash = duva_flex128_module;
        ASSERT_EQ(DUVA_SUCCESS, mca_bfrops_v41_component.base.duva_mca_open_component());
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.init());
        auto *ns = DUVA_NEW(duva_namespace_t);
        // The table packs plain strings with the module and buffer type of this namespace, reached
        // through mypeer.
        ns->bfrops = &duva_bfrops_duva41_module;
        ns->buffer_type = DUVA_BFROP_BUFFER_NON_DESC;
        duva_globals.mypeer = DUVA_NEW(duva_peer_t);
        duva_globals.mypeer->nptr = ns;
    }
    void TearDown() override
    {
        // Undone in the reverse of SetUp, with the base fixture last. Clearing mypeer keeps later
        // tests from following a released peer.
        DUVA_RELEASE(duva_globals.mypeer);
        duva_globals.mypeer = nullptr;
        duva_bfrops_duva41_module.finalize();
        mca_bfrops_v41_component.base.duva_mca_close_component();
        PregBase::TearDown();
    }
};

// Holds a buffer of a given type for one scope. The type is set after DUVA_CONSTRUCT, so that the
// constructor cannot overwrite it.
struct Buf {
    explicit Buf(duva_bfrop_buffer_type_t t) { DUVA_CONSTRUCT(&b, duva_buffer_t), b.type = t; }
    ~Buf() { DUVA_DESTRUCT(&b); }
    duva_buffer_t b;
};

// A text no module takes travels as one string of the process's own
// module, under the buffer-type rule.
TEST_F(PregOwnModule, UnrecognisedTextTravelsAsAString)
{
    {
        // A buffer of undefined type takes on the type of the process's namespace at the first
        // pack.
        Buf buf(DUVA_BFROP_BUFFER_UNDEF);
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.pack(&buf.b, "plain,text"));
        EXPECT_EQ(DUVA_BFROP_BUFFER_NON_DESC, buf.b.type);
        // One "v41" string: count 1 and length 11 in zigzag form, the
        // characters and the NUL.
        ASSERT_EQ(13u, buf.b.bytes_used);
        // Zigzag doubles a number that is not negative: 1 becomes 2 and 11 becomes 22, one byte
        // each. With the eleven bytes of text that makes 13.
        EXPECT_EQ(2, buf.b.base_ptr[0]);
        EXPECT_EQ(22, buf.b.base_ptr[1]);
        char *out = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_preg.unpack(&buf.b, &out));
        EXPECT_STREQ("plain,text", out);
        free(out);
    }
    Buf fully(DUVA_BFROP_BUFFER_FULLY_DESC);
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, duva_preg.pack(&fully.b, "plain,text"));
    const char *t = "plain";
    // Packed past the table's type check, so that the unpack below cannot be failing merely
    // because the buffer is empty.
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.pack(&fully.b, &t, 1, DUVA_STRING));
    char *out = nullptr;
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, duva_preg.unpack(&fully.b, &out));
    EXPECT_EQ(nullptr, out);
}

// Every form travels as a DUVA_REGEX through "v41" and comes back whole.
TEST_F(PregOwnModule, RegexValuesThroughV41)
{
    std::string big = node_list("compute%05d.cluster", 0, 999);
    char *blob = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.generate_node_regex(big.c_str(), &blob));
    ASSERT_EQ(0, strncmp(blob, "blob", 4));
    // One text for each of the raw, native and compressed forms, and one without a mark.
    const char *texts[] = {"raw:a,b", "duva[n[2:1-3]]", blob, "not,a,form"};
    Buf buf(DUVA_BFROP_BUFFER_NON_DESC);
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.pack(&buf.b, texts, 4, DUVA_REGEX));
    char *out[4] = {};
    // Holds the room in out on the way in and the number of values unpacked on the way back.
    int32_t n = 4;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.unpack(&buf.b, out, &n, DUVA_REGEX));
    ASSERT_EQ(4, n);
    EXPECT_STREQ("raw:a,b", out[0]);
    EXPECT_STREQ("duva[n[2:1-3]]", out[1]);
    size_t bloblen = 0;
    char *copy = nullptr;
    // Called for the length: strlen would stop at the first NUL inside the compressed form.
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.copy(&copy, &bloblen, blob));
    EXPECT_EQ(0, memcmp(blob, out[2], bloblen));
    EXPECT_STREQ("not,a,form", out[3]);
    char **names = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes(out[2], &names));
    EXPECT_EQ(1000u, take_argv(names).size());
    for (char *o : out) {
        free(o);
    }
    free(copy);
    free(blob);
}

} // namespace
