/*
 * Checks the native, raw and compress modules one at a time by calling their functions directly,
 * so that a refusal shows as DUVA_ERR_TAKE_NEXT_OPTION instead of being answered by the next
 * module. Most tests walk a table of cases: they generate a form, compare it with the expected
 * text and parse it back, or feed in a malformed, oversized or cut text and expect a status and no
 * output. Tests that really compress use a fixture that puts zlib into the global duva_compress.
 * The last tests pack forms as bare bytes into a buffer and check that a module which declines
 * leaves the read position alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "mca/preg/base/base.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/compress/preg_compress_form.h"
#include "mca/preg/native/preg_native.h"
#include "mca/preg/raw/preg_raw.h"

namespace
{

using Strings = std::vector<std::string>;

// Copies the strings and frees both them and the array, which is dead to the caller afterwards;
// null gives an empty list.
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

// Takes ownership of s, which must not be null. The copy ends at the first NUL, so this does not
// suit a compressed form.
std::string take_text(char *s)
{
    std::string out(s);
    free(s);
    return out;
}

const duva_preg_base_module_t &native()
{
    return duva_preg_native_module;
}
const duva_preg_base_module_t &raw()
{
    return duva_preg_raw_module;
}

TEST(PregNative, NodeListsRoundTrip)
{
    // A group reads prefix[width:numbers]suffix, so "nodeA[2:1-3]" stands for nodeA01, nodeA02 and
    // nodeA03. Names of different width, such as node9 and node10, need separate groups, and so do
    // names with different suffixes. The first run of digits is the number: n1a2 has the suffix
    // "a2". Numbers are written without padding, as in "host[4:99-101]" for host0099 to host0101.
    // Falling numbers are listed singly, as in "1,3,2", and duplicates are kept.
    struct Case {
        const char *nodes;
        const char *regex;
        // Filled in where the input has empty names, because those do not come back.
        Strings back; // empty: the input split at ","
    } cases[] = {
        {"nodeA01,nodeA02,nodeA03,nodeB", "duva[nodeA[2:1-3],nodeB]", {}},
        {"a1,b1,a2", "duva[a[1:1],b[1:1],a[1:2]]", {}},
        {"r1,r3,r2", "duva[r[1:1,3,2]]", {}},
        {"node9,node10", "duva[node[1:9],node[2:10]]", {}},
        {"node-01,node-02", "duva[node-01,node-02]", {}},
        {"c001,c002,c004,c005,c006,c010", "duva[c[3:1-2,4-6,10]]", {}},
        {"n1x,n2x,n3y,n4y", "duva[n[1:1-2]x,n[1:3-4]y]", {}},
        {"1,2,3,x", "duva[[1:1-3],x]", {}},
        {"n1a2,n1a3", "duva[n[1:1]a2,n[1:1]a3]", {}},
        {"host0099,host0100,host0101", "duva[host[4:99-101]]", {}},
        {"node1,,node2,", "duva[node[1:1-2]]", Strings{"node1", "node2"}},
        {"x,x", "duva[x,x]", {}},
        {"n1234567890", "duva[n1234567890]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nodes);
        char *regex = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, native().generate_node_regex(c.nodes, &regex));
        std::string r = take_text(regex);
        EXPECT_EQ(c.regex, r);
        char **names = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, native().parse_nodes(r.c_str(), &names));
        Strings expected = c.back;
        if (expected.empty()) {
            std::string all = c.nodes;
            size_t start = 0;
            // The bound is inclusive so that the last name, which has no comma after it, is
            // handled too. For "a1,b1,a2" the ends are 2, 5 and 8; start then becomes 9 and the
            // loop stops.
            while (start <= all.size()) {
                size_t end = all.find(',', start);
                if (std::string::npos == end) {
                    end = all.size();
                }
                if (end > start) {
                    expected.push_back(all.substr(start, end - start));
                }
                start = end + 1;
            }
        }
        EXPECT_EQ(expected, take_argv(names));
    }
}

// A name may only extend the group made last: extending an earlier group
// would give the names back in another order than the ranks per node.
TEST(PregNative, NodeOrderKeptAcrossOtherNames)
{
    // A bare number such as "2" forms a group with an empty prefix, "[1:2]". The name a01 cannot
    // join the group of a1 because its width is 2 and not 1, so it also ends that group for a2.
    struct Case {
        const char *nodes;
        const char *regex;
    } cases[] = {
        {"n1,2,n3", "duva[n[1:1],[1:2],n[1:3]]"},
        {"a1,x,a2", "duva[a[1:1],x,a[1:2]]"},
        {"1,a1,2", "duva[[1:1],a[1:1],[1:2]]"},
        {"a1,a01,a2", "duva[a[1:1],a[2:1],a[1:2]]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nodes);
        char *regex = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, native().generate_node_regex(c.nodes, &regex));
        std::string r = take_text(regex);
        EXPECT_EQ(c.regex, r);
        char **names = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, native().parse_nodes(r.c_str(), &names));
        std::string joined;
        for (const auto &n : take_argv(names)) {
            joined += (joined.empty() ? "" : ",") + n;
        }
        EXPECT_EQ(c.nodes, joined);
    }
}

TEST(PregNative, LongPrefixesStayPlain)
{
    // With 60 letters before the digit the name is not grouped but written out whole.
    std::string name = std::string(60, 'a') + "1";
    char *regex = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, native().generate_node_regex(name.c_str(), &regex));
    EXPECT_EQ("duva[" + name + "]", take_text(regex));
    // A list without a single name is declined and not written as "duva[]", which leaves it to the
    // next module.
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, native().generate_node_regex("", &regex));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, native().generate_node_regex(",,", &regex));
}

TEST(PregNative, ParseNodesRefusesMalformedTexts)
{
    // The statuses tell the kinds of damage apart. Missing brackets, a missing colon or a missing
    // width are bad parameters. "abcd[x]" has both brackets but another mark, so it is passed on.
    // A range without a usable number, such as "x", "1-" or one of eleven digits, is not found.
    // "0-999999999" is well formed but would make a thousand million names.
    struct Case {
        const char *regex;
        duva_status_t status;
    } cases[] = {
        {"raw:a,b", DUVA_ERR_BAD_PARAM},
        {"blob]", DUVA_ERR_BAD_PARAM},
        {"abcd[x]", DUVA_ERR_TAKE_NEXT_OPTION},
        {"duva[n[2 1-3]]", DUVA_ERR_BAD_PARAM},
        {"duva[n[2:1-3]", DUVA_ERR_BAD_PARAM},
        {"duva[n[:1]]", DUVA_ERR_BAD_PARAM},
        {"duva[n[2:]]", DUVA_ERR_NOT_FOUND},
        {"duva[n[2:x]]", DUVA_ERR_NOT_FOUND},
        {"duva[n[2:1-]]", DUVA_ERR_NOT_FOUND},
        {"duva[n[1:0-999999999]]", DUVA_ERR_OUT_OF_RESOURCE},
        {"duva[n[1:12345678901]]", DUVA_ERR_NOT_FOUND},
        {"", DUVA_ERR_BAD_PARAM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.regex);
        char **names = nullptr;
        EXPECT_EQ(c.status, native().parse_nodes(c.regex, &names));
        // A refused text must not hand out a partly filled array, which the caller would not know
        // to free.
        EXPECT_EQ(nullptr, names);
    }
}

// A few bytes from a peer must not expand without limit: the names and
// ranks of one expression are bounded by the bytes they take (the
// "preg_base_expand_limit" parameter), not only by their count; and a range
// with text after its last number is refused, not half read.
TEST(PregNative, ExpansionIsBoundedAndRangesWithTrailingTextAreRefused)
{
    // Few names but long ones: 300001 names of at least 122 bytes, counting the NUL, come to more
    // than 36 million bytes, which a limit on the count alone could miss.
    const std::string long_prefix(120, 'p');
    // Kept in a variable of its own because the case below stores a pointer into it.
    const std::string long_prefix_regex = "duva[" + long_prefix + "[1:0-300000]]";
    // Text after a number, as in "1-3x", "1x5" or "1-3-5", is a bad parameter. "x1-3" has no
    // number at its start and is reported as not found.
    struct Case {
        const char *regex;
        duva_status_t status;
    } cases[] = {
        {"duva[a[1:1-4333333]]", DUVA_ERR_OUT_OF_RESOURCE},
        {"duva[a[1:0-16777215]]", DUVA_ERR_OUT_OF_RESOURCE},
        {"duva[a[1:0-1000000],b[1:0-1000000]]", DUVA_ERR_OUT_OF_RESOURCE},
        {long_prefix_regex.c_str(), DUVA_ERR_OUT_OF_RESOURCE},
        {"duva[n[1:1-3x]]", DUVA_ERR_BAD_PARAM},
        {"duva[n[1:1x5]]", DUVA_ERR_BAD_PARAM},
        {"duva[n[1:1-3-5]]", DUVA_ERR_BAD_PARAM},
        {"duva[n[1:x1-3]]", DUVA_ERR_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.regex);
        char **names = nullptr;
        EXPECT_EQ(c.status, native().parse_nodes(c.regex, &names));
        EXPECT_EQ(nullptr, names);
    }
    char **procs = nullptr;
    // Rank lists are bounded too: this short text asks for 16777216 ranks.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, native().parse_procs("duva[0-16777215]", &procs));
    EXPECT_EQ(nullptr, procs);

    // Within the bound, large lists still expand.
    char **names = nullptr;
    // Width 6 gives a000001 to a100000, which is 8 bytes a name with its NUL, or 800000 bytes of
    // text.
    ASSERT_EQ(DUVA_SUCCESS, native().parse_nodes("duva[a[6:1-100000]]", &names));
    Strings got = take_argv(names);
    ASSERT_EQ(100000u, got.size());
    EXPECT_EQ("a100000", got.back());

    // The bound is the parameter's value.
    const size_t saved = duva_preg_base_expand_limit;
    duva_preg_base_expand_limit = 1000;
    // The characters and NULs of n1 to n100 come to 27 + 360 + 5 = 392 bytes. The refusal at a
    // limit of 1000 therefore shows that more than the text is counted for a name.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, native().parse_nodes("duva[n[1:1-100]]", &names));
    EXPECT_EQ(DUVA_SUCCESS, native().parse_nodes("duva[n[1:1-10]]", &names));
    EXPECT_EQ(10u, take_argv(names).size());
    // The limit is a global that other tests depend on. The checks since it was lowered are
    // EXPECTs, which do not leave the test, so this line is reached.
    duva_preg_base_expand_limit = saved;
}

// A width smaller or larger than the numbers, or 0, never writes outside
// the produced name.
TEST(PregNative, ParseNodesOddWidths)
{
    // The width is a minimum and does not cut: width 1 still gives n100, and width 0 gives n12.
    // Padding stops at ten digits, so width 99 turns 7 into 0000000007. A falling range such as
    // "5-3" succeeds with no names, and so does an empty pair of brackets.
    struct Case {
        const char *regex;
        Strings names;
    } cases[] = {
        {"duva[n[0:5,12]]", {"n5", "n12"}},
        {"duva[n[1:99-100]x]", {"n99x", "n100x"}},
        {"duva[n[99:7]]", {"n0000000007"}},
        {"duva[n[2:5-3]]", {}},
        {"duva[]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.regex);
        char **names = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, native().parse_nodes(c.regex, &names));
        EXPECT_EQ(c.names, take_argv(names));
    }
    // Starts as an invalid pointer to prove that a null regex still sets the output; left
    // unchanged, it would make take_argv read from address 1.
    char **names = reinterpret_cast<char **>(1);
    ASSERT_EQ(DUVA_SUCCESS, native().parse_nodes(nullptr, &names));
    EXPECT_EQ(Strings{}, take_argv(names));
}

TEST(PregNative, ProcsRoundTrip)
{
    // Ranges are accepted as input and joined where they touch: "0-3,4-7,8,9,10" becomes
    // "duva[0-10]". The even and odd ranks have no neighbours to join, so the marked form would be
    // longer than the input and is declined.
    struct Case {
        const char *ppn;
        const char *regex; // nullptr: not shorter, declined
        // The ranks of one node per entry, with ranges written out in full.
        Strings per_node;
    } cases[] = {
        {"0,1,2,3;4,5,6,7", "duva[0-3;4-7]", {"0,1,2,3", "4,5,6,7"}},
        {"0-3,4-7,8,9,10", "duva[0-10]", {"0,1,2,3,4,5,6,7,8,9,10"}},
        {"0,2,4,6,8,10,12;1,3,5,7,9,11,13", nullptr, {}},
        {"0,1,2,3,4,5,9,10,11,12,13;6,7,8",
         "duva[0-5,9-13;6-8]",
         {"0,1,2,3,4,5,9,10,11,12,13", "6,7,8"}},
        {"0;1", nullptr, {}},
        {"", nullptr, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ppn);
        char *regex = nullptr;
        duva_status_t rc = native().generate_ppn(c.ppn, &regex);
        if (nullptr == c.regex) {
            EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, rc);
            continue;
        }
        ASSERT_EQ(DUVA_SUCCESS, rc);
        std::string r = take_text(regex);
        EXPECT_EQ(c.regex, r);
        char **procs = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, native().parse_procs(r.c_str(), &procs));
        Strings got = take_argv(procs);
        if (!c.per_node.empty()) {
            EXPECT_EQ(c.per_node, got);
        }
    }
    char **procs = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, native().parse_procs("duva[0-2;5]", &procs));
    EXPECT_EQ((Strings{"0,1,2", "5"}), take_argv(procs));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, native().generate_ppn("0,a;1", &procs[0]));
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, native().parse_procs("duva[0-999999999]", &procs));
    // A falling range is refused for ranks, unlike in node lists, where it yields no names.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, native().parse_procs("duva[3-1]", &procs));
    // The brackets are there but the mark is not native's, so the text is passed on.
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, native().parse_procs("raw:[0]", &procs));
}

TEST(PregRaw, FormsAndCopies)
{
    char *regex = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, raw().generate_node_regex("a,b", &regex));
    EXPECT_EQ("raw:a,b", take_text(regex));
    // Text that already carries the mark is not marked a second time.
    ASSERT_EQ(DUVA_SUCCESS, raw().generate_ppn("raw:0;1", &regex));
    EXPECT_EQ("raw:0;1", take_text(regex));
    ASSERT_EQ(DUVA_SUCCESS, raw().generate_node_regex("", &regex));
    EXPECT_EQ("raw:", take_text(regex));

    char **out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, raw().parse_nodes("raw:a,,b", &out));
    EXPECT_EQ((Strings{"a", "b"}), take_argv(out));
    ASSERT_EQ(DUVA_SUCCESS, raw().parse_procs("raw:0,1;2", &out));
    EXPECT_EQ((Strings{"0,1", "2"}), take_argv(out));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, raw().parse_nodes("duva[a]", &out));

    size_t len = 0;
    for (const auto *m : {&raw(), &native()}) {
        SCOPED_TRACE(m->name);
        // Each module gets its own form and then the other's. It copies the first with its NUL and
        // must decline the second, or the table would stop at the wrong module.
        const char *mine = m == &raw() ? "raw:x,y" : "duva[x,y]";
        const char *other = m == &raw() ? "duva[x,y]" : "raw:x,y";
        char *copy = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, m->copy(&copy, &len, mine));
        EXPECT_EQ(strlen(mine) + 1, len);
        EXPECT_EQ(mine, take_text(copy));
        EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, m->copy(&copy, &len, other));
    }
}

class PregCompress : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Saved by value and written back in TearDown, because the compressor table is shared by
        // the whole process.
        saved_ = duva_compress;
        duva_compress = duva_pcompress_zlib_module;
    }
    void TearDown() override { duva_compress = saved_; }
    duva_compress_base_module_t saved_{};
};

// Builds n names whose numbers step by seven modulo 1000: 0, 7, 14, and 1 again at index 143. As 7
// and 1000 share no factor, up to 1000 names are distinct, while neighbours are not consecutive.
std::string many_nodes(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) {
            s += ',';
        }
        s += "compute-node-" + std::to_string(i * 7 % 1000) + ".cluster";
    }
    return s;
}

TEST_F(PregCompress, FormRoundTripsAndCopies)
{
    const auto &m = duva_preg_compress_module;
    std::string nodes = many_nodes(400);
    char *form = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, m.generate_node_regex(nodes.c_str(), &form));
    ASSERT_TRUE(duva::preg::looks_compressed(form));
    size_t offset = 0;
    size_t block = 0;
    size_t copylen = 0;
    char *copy = nullptr;
    // The copy also reports the full length of the form, which strlen cannot do because NULs
    // separate its fields.
    ASSERT_EQ(DUVA_SUCCESS, m.copy(&copy, &copylen, form));
    ASSERT_EQ(copylen, duva::preg::compressed_form_length(form, copylen, &offset, &block));
    // The fixed text is "blob:" and "component=zlib:" with their NULs, 6 + 16 bytes, then "size="
    // with 5 and the closing colon and NUL with 2, which makes 29. The digits of the size and the
    // block itself come on top.
    EXPECT_EQ(29 + std::to_string(block).size() + block, copylen);
    EXPECT_EQ(0, memcmp(form, copy, copylen));
    // One byte short of the stated block is no form at all.
    EXPECT_EQ(0u, duva::preg::compressed_form_length(form, copylen - 1, &offset, &block));

    char **names = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, m.parse_nodes(form, &names));
    Strings got = take_argv(names);
    ASSERT_EQ(400u, got.size());
    EXPECT_EQ("compute-node-0.cluster", got[0]);
    EXPECT_EQ("compute-node-7.cluster", got[1]);
    free(form);
    free(copy);

    // Short inputs are not worth compressing: the next module takes them.
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, m.generate_node_regex("a,b", &form));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, m.parse_nodes("duva[a]", &names));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, m.copy(&copy, &copylen, "raw:a"));
}

TEST_F(PregCompress, DamagedBlockIsDeclined)
{
    const auto &m = duva_preg_compress_module;
    std::string ppn;
    for (int i = 0; i < 3000; ++i) {
        // Ten ranks a node, so 3000 numbers make 300 nodes. The ";" left at the end adds no
        // further node.
        ppn += std::to_string(i * 2) + (i % 10 == 9 ? ";" : ",");
    }
    char *form = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, m.generate_ppn(ppn.c_str(), &form));
    char **procs = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, m.parse_procs(form, &procs));
    EXPECT_EQ(300u, take_argv(procs).size());
    size_t copylen = 0;
    char *copy = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, m.copy(&copy, &copylen, form));
    // The block ends the form, so the third byte from the end lies in the compressed data. The
    // header and the stated size stay intact, and the damage comes to light when the block is
    // decompressed.
    copy[copylen - 3] ^= 0x5A;
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, m.parse_procs(copy, &procs));
    free(copy);
    free(form);
}

} // namespace

#include "mca/bfrops/base/base.h"

namespace
{

// Owns one reference to a heap buffer and drops it at the end of the scope. It must not be copied,
// as both copies would release the same buffer.
struct Buf {
    Buf() { b = DUVA_NEW(duva_buffer_t); }
    ~Buf() { DUVA_RELEASE(b); }
    duva_buffer_t *b;
};

// Each module writes its form as raw bytes and reads back only its own
// form, never beyond the unread bytes.
TEST_F(PregCompress, PackUnpackEachForm)
{
    std::string big = many_nodes(300);
    char *blob = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg_compress_module.generate_node_regex(big.c_str(), &blob));
    size_t bloblen = 0;
    char *copy = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg_compress_module.copy(&copy, &bloblen, blob));
    free(copy);

    Buf buf;
    ASSERT_EQ(DUVA_SUCCESS, raw().pack(buf.b, "raw:a,b"));
    ASSERT_EQ(DUVA_SUCCESS, native().pack(buf.b, "duva[n[1:1-3]]"));
    ASSERT_EQ(DUVA_SUCCESS, duva_preg_compress_module.pack(buf.b, blob));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, raw().pack(buf.b, "duva[x]"));
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, duva_preg_compress_module.pack(buf.b, "raw:x"));
    // "raw:a,b" takes 8 bytes with its NUL and "duva[n[1:1-3]]" takes 15. The sum also proves that
    // the two declined packs wrote nothing.
    EXPECT_EQ(8u + 15u + bloblen, buf.b->bytes_used);

    char *out = nullptr;
    // The raw form is next in the buffer. Native must decline without moving the read position, or
    // the raw unpack that follows would start in the wrong place.
    EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, native().unpack(buf.b, &out));
    ASSERT_EQ(DUVA_SUCCESS, raw().unpack(buf.b, &out));
    EXPECT_EQ("raw:a,b", take_text(out));
    ASSERT_EQ(DUVA_SUCCESS, native().unpack(buf.b, &out));
    EXPECT_EQ("duva[n[1:1-3]]", take_text(out));
    ASSERT_EQ(DUVA_SUCCESS, duva_preg_compress_module.unpack(buf.b, &out));
    EXPECT_EQ(0, memcmp(out, blob, bloblen));
    free(out);
    // The three forms were read to their exact ends, with no byte left over.
    EXPECT_EQ(buf.b->pack_ptr, buf.b->unpack_ptr);
    free(blob);
}

TEST(PregModules, UnpackStaysWithinUnreadBytes)
{
    struct Case {
        const char *what;
        // A std::string built with an explicit length where needed, since the compressed forms
        // contain NULs that would end a C string.
        std::string bytes;
        const duva_preg_base_module_t *m;
    } cases[] = {
        {"raw without NUL", std::string("raw:abc"), &duva_preg_raw_module},
        {"native without NUL", std::string("duva[x]"), &duva_preg_native_module},
        {"blob shorter than stated", std::string("blob:\0component=zlib:\0size=50:\0abc", 32),
         &duva_preg_compress_module},
        {"blob with a huge size", std::string("blob:\0component=zlib:\0size=99999999999:\0abc", 41),
         &duva_preg_compress_module},
        {"mark cut short", std::string("ra"), &duva_preg_raw_module},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buf buf;
        // Exactly the bytes, in an area of their own size.
        char *dst = duva_bfrop_buffer_extend(buf.b, c.bytes.size());
        memcpy(dst, c.bytes.data(), c.bytes.size());
        // The bytes are written by hand, so the write position and the count must both be moved
        // on, or the unpack would see an empty buffer.
        buf.b->pack_ptr += c.bytes.size();
        buf.b->bytes_used += c.bytes.size();
        char *out = nullptr;
        EXPECT_EQ(DUVA_ERR_TAKE_NEXT_OPTION, c.m->unpack(buf.b, &out));
        EXPECT_EQ(nullptr, out);
        // The read position is still at the start, so another module could be offered the same
        // bytes.
        EXPECT_EQ(buf.b->base_ptr, buf.b->unpack_ptr);
    }
}

} // namespace
