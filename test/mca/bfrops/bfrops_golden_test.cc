/*
 * Golden vectors of the wire versions: the bytes of each version written
 * down by hand from its layout, one table per version, run by one suite in
 * both buffer types and both ways: packing the source gives exactly the
 * bytes, and unpacking the bytes consumes all of them and packs the same
 * bytes again. Then the fixed-width versions' reading rules from hand-written
 * bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "bfrops_golden_samples.h"
#include "bfrops_test_util.h"
#include "mca/bfrops/base/bfrops_base_internal.h"

namespace
{

using duva_test::Buffer;
using duva_test::hex;
using duva_test::ModuleScope;
using namespace duva_test::wire;

constexpr duva_bfrop_buffer_type_t ND = DUVA_BFROP_BUFFER_NON_DESC;
constexpr duva_bfrop_buffer_type_t FD = DUVA_BFROP_BUFFER_FULLY_DESC;

/* One vector: count elements of a type at src, and their bytes in each
 * buffer type. */
struct Golden {
    std::string what;
    duva_data_type_t type;
    int32_t n;
    // Borrowed: the rows keep the address of an object with static storage, and nothing releases
    // it through this pointer. For a text the address is that of the char pointer, not of its
    // characters, because the packer takes an array of elements and the element is the pointer.
    const void *src;
    // Complete buffer contents, count included. The non-described form starts with the count. The
    // described form has the tag of the count before it and the tag of the type after it.
    Bytes nd;
    Bytes fd;
};

/* A vector written as hex text. */
struct HexGolden {
    const char *name;
    duva_data_type_t type;
    int32_t n;
    const void *src;
    const char *nd;
    const char *fd;
};

// N is deduced from the table, so a row added to kGolden is picked up without a length to keep in
// step. Both texts of a row are turned into bytes here, so the tests compare bytes and never see
// the spacing of the hex text.
template <size_t N> std::vector<Golden> from_hex(const HexGolden (&rows)[N])
{
    std::vector<Golden> out;
    for (const HexGolden &r : rows) {
        out.push_back({r.name, r.type, r.n, r.src, hex(r.nd), hex(r.fd)});
    }
    return out;
}

/* ---- "v3" and "v21": fixed widths, two-byte tags ---- */

namespace fixed
{

// The sources live at namespace scope because table() copies only their addresses into the
// vectors, which outlive the call that builds them.
int32_t one = 1;
const char *null_text = nullptr;
const char *empty_text = "";
const char *ab = "ab";
size_t sizes[3] = {1, 2, 3};
// Five null references. Their contents do not matter, since a run of pointers is written as a
// single byte whatever its count.
void *ptrs[5] = {};
duva_value_t empty_value = {};
float f15 = 1.5f;
float f01 = 0.1f;
// Small enough to vanish in six decimals: it is written as "0.000000". The round trip therefore
// compares packed bytes and not the number, which comes back as zero.
double tiny = 0.0000001;
duva_proc_t proc = {"ns", 5};
// Clears the whole structure first, so that the flags are zero and the type and flag set below are
// the only other content. The expected body is then the key "k" with its NUL (length 2), four zero
// bytes of flags, the two-byte type and one byte for true.
duva_info_t info_k_true()
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    strcpy(i.key, "k");
    i.value.type = DUVA_BOOL;
    i.value.data.flag = true;
    return i;
}
duva_info_t info = info_k_true();
// A typed array without elements: the element type and a count of zero are still written, and
// nothing follows them.
duva_data_array_t no_strings = {DUVA_STRING, 0, nullptr};
// A size of 4 without a type or an array. The packer writes the 4 as it stands but no elements,
// while the reader gives back an empty array, which is why the round trip test treats this row
// apart.
duva_data_array_t untyped = {DUVA_UNDEF, 4, nullptr};
uint8_t blob[3] = {0xA, 0xB, 0xC};
// Only the size and the blob reach the bytes. The namespace and the rank are not sent, so a reader
// has to fill them in by itself.
duva_modex_data_t modex = {"", 0, blob, 3};
duva_modex_data_t empty_modex = {};
// The size counts the three characters without the literal's NUL, unlike a text, whose length
// includes it.
duva_byte_object_t bo = {const_cast<char *>("xyz"), 3};
duva_envar_t envar = {const_cast<char *>("A"), const_cast<char *>("b"), ':'};
pid_t pid = 77;
int neg = -2;
uint16_t u16 = 0x1234;
int64_t i64 = -1;
struct timeval tv = {1, 2};

/* A row as the elements' bytes after the count and the tags. */
struct Row {
    const char *what;
    duva_data_type_t type;
    int32_t count;
    const void *src;
    // One body serves both buffer types, because in these versions the described form differs only
    // in the framing that item() adds. The tags inside a body are the same in both, unlike in
    // "v12" and "v20".
    Bytes body;
};

// Builds the vectors shared by "v3" and "v21". The two versions have the same bytes for the rows
// here and differ only in whether the envar row belongs to the table.
std::vector<Golden> table(bool with_envar)
{
    // Lengths of texts count the NUL, so "ab" has length 3, the empty text length 1, and an absent
    // text is length 0 with no bytes behind it. A type whose width depends on the platform carries
    // one width tag for the whole run: three sizes are one UINT64 tag and then 8 bytes each, 26
    // bytes in all. Types of a fixed width, such as INT32 or UINT16, have no such tag.
    // Floating-point numbers travel as texts with six decimals.
    const Row rows[] = {
        {"one INT32", DUVA_INT32, 1, &one, be32(1)},
        {"absent text", DUVA_STRING, 1, &null_text, be32(0)},
        {"empty text", DUVA_STRING, 1, &empty_text, {0, 0, 0, 1, 0}},
        {"text ab", DUVA_STRING, 1, &ab, {0, 0, 0, 3, 0x61, 0x62, 0}},
        {"three sizes", DUVA_SIZE, 3, sizes, cat({tag(DUVA_UINT64), be64(1), be64(2), be64(3)})},
        {"five pointers", DUVA_POINTER, 5, ptrs, {0x01}},
        {"empty value", DUVA_VALUE, 1, &empty_value, tag(0)},
        {"float 1.5", DUVA_FLOAT, 1, &f15, text("1.500000")},
        {"float 0.1", DUVA_FLOAT, 1, &f01, text("0.100000")},
        {"double 1e-7", DUVA_DOUBLE, 1, &tiny, text("0.000000")},
        {"process ns:5", DUVA_PROC, 1, &proc, {0, 0, 0, 3, 0x6E, 0x73, 0, 0, 0, 0, 5}},
        {"info k=true", DUVA_INFO, 1, &info, {0, 0, 0, 2, 0x6B, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"no strings", DUVA_DATA_ARRAY, 1, &no_strings,
         cat({tag(DUVA_STRING), tag(DUVA_UINT64), be64(0)})},
        {"untyped array", DUVA_DATA_ARRAY, 1, &untyped, cat({tag(0), tag(DUVA_UINT64), be64(4)})},
        {"modex of 3 bytes", DUVA_MODEX, 1, &modex,
         cat({tag(DUVA_UINT64), be64(3), {0xA, 0xB, 0xC}})},
        {"empty modex", DUVA_MODEX, 1, &empty_modex, cat({tag(DUVA_UINT64), be64(0)})},
        {"byte object", DUVA_BYTE_OBJECT, 1, &bo,
         cat({tag(DUVA_UINT64), be64(3), {'x', 'y', 'z'}})},
        {"pid", DUVA_PID, 1, &pid, cat({tag(DUVA_UINT32), be32(77)})},
        {"int -2", DUVA_INT, 1, &neg, cat({tag(DUVA_INT32), be32(0xFFFFFFFE)})},
        {"uint16", DUVA_UINT16, 1, &u16, {0x12, 0x34}},
        {"int64 -1", DUVA_INT64, 1, &i64, be64(UINT64_MAX)},
        {"timeval", DUVA_TIMEVAL, 1, &tv, cat({be64(1), be64(2)})},
        {"envar", DUVA_ENVAR, 1, &envar, cat({text("A"), text("b"), {':'}})},
    };
    std::vector<Golden> out;
    for (const Row &r : rows) {
        if (DUVA_ENVAR == r.type && !with_envar) {
            continue; /* "v21" stops at code 44 */
        }
        out.push_back({r.what, r.type, r.count, r.src, item(ND, r.count, r.type, r.body),
                       item(FD, r.count, r.type, r.body)});
    }
    return out;
}

} // namespace fixed

/* ---- "v12": four-byte tags, the older numbering ---- */

namespace v12
{

using namespace duva_test::golden_samples::v12;

// In the described form a tag inside the body appears twice. An int of 5 is count 1, width tag 9
// and the value when not described; described, it is tag 9, count 1, type 6, then 9 twice and the
// value. A value sends its own type as such an int, so the described uint8 of 7 reads 9 9 for the
// int, c for the type, c for the tag of the data and then 07. Status, persistence and rank go out
// as plain ints under type 6.
const HexGolden kGolden[] = {
    {"int", DUVA_INT, 1, &kInt5, "00000001 00000009 00000005",
     "00000009 00000001 00000006 00000009 00000009 00000005"},
    {"string", DUVA_STRING, 1, &kAbc, "00000001 00000004 61626300",
     "00000009 00000001 00000003 00000004 61626300"},
    {"no string", DUVA_STRING, 1, &kNone, "00000001 00000000",
     "00000009 00000001 00000003 00000000"},
    {"proc", DUVA_PROC, 1, &kProcNs3, "00000001 00000003 6e7300 00000009 00000003",
     "00000009 00000001 00000017 00000003 6e7300 00000009 00000009 00000003"},
    {"value", DUVA_VALUE, 1, &kValueU8, "00000001 00000009 0000000c 07",
     "00000009 00000001 00000015 00000009 00000009 0000000c 0000000c 07"},
    {"scope", DUVA_SCOPE, 1, &kScope2, "00000001 00000009 00000002",
     "00000009 00000001 0000000b 00000009 00000009 00000002"},
    {"command", DUVA_COMMAND, 1, &kCmd5, "00000001 00000005",
     "00000009 00000001 0000000e 00000005"},
    {"data type", DUVA_DATA_TYPE, 1, &kDtype44, "00000001 0000002c",
     "00000009 00000001 00000024 0000002c"},
    {"float", DUVA_FLOAT, 1, &kFloat15, "00000001 00000009 312e353030303030 00",
     "00000009 00000001 00000010 00000009 312e353030303030 00"},
    {"size", DUVA_SIZE, 1, &kSize1, "00000001 0000000f 0000000000000001",
     "00000009 00000001 00000004 0000000f 0000000f 0000000000000001"},
    {"pid", DUVA_PID, 1, &kPid7, "00000001 0000000e 00000007",
     "00000009 00000001 00000005 0000000e 0000000e 00000007"},
    {"status", DUVA_STATUS, 1, &kStatusErr, "00000001 00000009 ffffffff",
     "00000009 00000001 00000006 00000009 00000009 ffffffff"},
    {"persist", DUVA_PERSIST, 1, &kPersist3, "00000001 00000009 00000003",
     "00000009 00000001 00000006 00000009 00000009 00000003"},
    {"rank", DUVA_PROC_RANK, 1, &kRankWild, "00000001 00000009 fffffffe",
     "00000009 00000001 00000006 00000009 00000009 fffffffe"},
    {"time", DUVA_TIME, 1, &kTime5, "00000001 0000000000000005",
     "00000009 00000001 00000013 0000000000000005"},
    {"timeval", DUVA_TIMEVAL, 1, &kTv, "00000001 0000000000000001 0000000000000002",
     "00000009 00000001 00000012 0000000000000001 0000000000000002"},
    {"int16", DUVA_INT16, 1, &kInt16, "00000001 fffe", "00000009 00000001 00000008 fffe"},
    {"bool", DUVA_BOOL, 1, &kTrue, "00000001 01", "00000009 00000001 00000001 01"},
    {"byte object", DUVA_BYTE_OBJECT, 1, &kBoXyz, "00000001 0000000f 0000000000000003 78797a",
     "00000009 00000001 0000001c 0000000f 0000000f 0000000000000003 78797a"},
    {"modex", DUVA_MODEX, 1, &kModex, "00000001 0000000f 0000000000000003 78797a",
     "00000009 00000001 0000001e 0000000f 0000000f 0000000000000003 78797a"},
    {"info", DUVA_INFO, 1, &kInfoK7, "00000001 00000002 6b00 00000009 00000009 00000007",
     "00000009 00000001 00000019 00000002 6b00 00000009 00000009 00000009 00000009 00000007"},
    {"pdata", DUVA_PDATA, 1, &kPdata,
     "00000001 00000002 6e00 00000009 00000001 00000002 6b00 00000009 00000003 00000002 7600",
     "00000009 00000001 0000001a 00000002 6e00 00000009 00000009 00000001 00000002 6b00 "
     "00000009 00000009 00000003 00000003 00000002 7600"},
    {"app", DUVA_APP, 1, &kApp,
     "00000001 00000002 6300 00000009 00000001 00000002 6100 00000000 00000009 00000002 "
     "0000000f 0000000000000000",
     "00000009 00000001 00000018 00000002 6300 00000009 00000009 00000001 00000002 6100 "
     "00000000 00000009 00000009 00000002 0000000f 0000000f 0000000000000000"},
    /* The tag of an info array is the outward code of 44 (22), and the
     * packer that of 44. */
    {"info array", DUVA_INFO_ARRAY, 1, &kInfoArray,
     "00000001 0000000f 0000000000000001 00000002 6b00 00000009 00000009 00000007",
     "00000009 00000001 00000016 0000000f 0000000f 0000000000000001 00000002 6b00 00000009 "
     "00000009 00000009 00000009 00000007"},
};

} // namespace v12

/* ---- "v20": two-byte tags ---- */

namespace v20
{

using namespace duva_test::golden_samples::v20;

// Inner tags are doubled in the described form here too: an int of 5 has 00 09 once when not
// described and twice when described. The type of a value takes two bytes when the value stands
// alone, but inside an info it is an int of four bytes behind its own tag, so k=true holds 00 09
// 00 00 00 01 before the data byte. The info array is the exception to both: its infos carry a
// two-byte type, and its body is the same in both buffer types.
const HexGolden kGolden[] = {
    {"int32", DUVA_INT32, 1, &kInt32One, "00 00 00 01 00 00 00 01",
     "00 09 00 00 00 01 00 09 00 00 00 01"},
    {"int", DUVA_INT, 1, &kInt5, "00 00 00 01 00 09 00 00 00 05",
     "00 09 00 00 00 01 00 06 00 09 00 09 00 00 00 05"},
    {"command", DUVA_COMMAND, 1, &kCmd3, "00 00 00 01 00 00 00 03",
     "00 09 00 00 00 01 00 0e 00 00 00 03"},
    {"string", DUVA_STRING, 1, &kTextAb, "00 00 00 01 00 00 00 03 61 62 00",
     "00 09 00 00 00 01 00 03 00 00 00 03 61 62 00"},
    {"no string", DUVA_STRING, 1, &kNoText, "00 00 00 01 00 00 00 00",
     "00 09 00 00 00 01 00 03 00 00 00 00"},
    {"float", DUVA_FLOAT, 1, &kFloat15, "00 00 00 01 00 00 00 09 31 2e 35 30 30 30 30 30 00",
     "00 09 00 00 00 01 00 10 00 00 00 09 31 2e 35 30 30 30 30 30 00"},
    {"sizes", DUVA_SIZE, 3, kSizes123,
     "00 00 00 03 00 0f 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03",
     "00 09 00 00 00 03 00 04 00 0f 00 0f 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 "
     "00 00 00 00 00 00 00 03"},
    {"pid", DUVA_PID, 1, &kPid7, "00 00 00 01 00 0e 00 00 00 07",
     "00 09 00 00 00 01 00 05 00 0e 00 0e 00 00 00 07"},
    {"bools", DUVA_BOOL, 2, kBools, "00 00 00 02 01 00", "00 09 00 00 00 02 00 01 01 00"},
    {"timeval", DUVA_TIMEVAL, 1, &kTv,
     "00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02",
     "00 09 00 00 00 01 00 12 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02"},
    {"status", DUVA_STATUS, 1, &kStatusErr, "00 00 00 01 ff ff ff ff",
     "00 09 00 00 00 01 00 14 ff ff ff ff"},
    {"data type", DUVA_DATA_TYPE, 1, &kDtype44, "00 00 00 01 00 2c",
     "00 09 00 00 00 01 00 24 00 2c"},
    {"persist", DUVA_PERSIST, 1, &kPersist, "00 00 00 01 04", "00 09 00 00 00 01 00 1e 04"},
    {"pointers", DUVA_POINTER, 4, kPtrs, "00 00 00 04 01", "00 09 00 00 00 04 00 1f 01"},
    {"proc", DUVA_PROC, 1, &kProcNs5, "00 00 00 01 00 00 00 03 6e 73 00 00 00 00 05",
     "00 09 00 00 00 01 00 16 00 00 00 03 6e 73 00 00 00 00 05"},
    {"proc without namespace", DUVA_PROC, 1, &kProcEmpty, "00 00 00 01 00 00 00 01 00 00 00 00 00",
     "00 09 00 00 00 01 00 16 00 00 00 01 00 00 00 00 00"},
    {"info", DUVA_INFO, 1, &kInfoK,
     "00 00 00 01 00 00 00 02 6b 00 00 00 00 00 00 09 00 00 00 01 01",
     "00 09 00 00 00 01 00 18 00 00 00 02 6b 00 00 00 00 00 00 09 00 09 00 00 00 01 00 01 01"},
    {"value", DUVA_VALUE, 1, &kValueU8, "00 00 00 01 00 0c 07",
     "00 09 00 00 00 01 00 15 00 0c 00 0c 07"},
    {"byte object", DUVA_BYTE_OBJECT, 1, &kBoXyz,
     "00 00 00 01 00 0f 00 00 00 00 00 00 00 03 78 79 7a",
     "00 09 00 00 00 01 00 1b 00 0f 00 0f 00 00 00 00 00 00 00 03 78 79 7a"},
    {"modex", DUVA_MODEX, 1, &kModex, "00 00 00 01 00 0f 00 00 00 00 00 00 00 03 78 79 7a",
     "00 09 00 00 00 01 00 1d 00 0f 00 0f 00 00 00 00 00 00 00 03 78 79 7a"},
    {"data array", DUVA_DATA_ARRAY, 1, &kDarrayI32,
     "00 00 00 01 00 09 00 0f 00 00 00 00 00 00 00 02 00 00 00 07 00 00 00 08",
     "00 09 00 00 00 01 00 27 00 09 00 0f 00 0f 00 00 00 00 00 00 00 02 00 09 00 00 00 07 "
     "00 00 00 08"},
    {"pdata", DUVA_PDATA, 1, &kPdata,
     "00 00 00 01 00 00 00 02 6e 00 00 00 00 01 00 00 00 02 6b 00 00 09 00 00 00 03 "
     "00 00 00 02 76 00",
     "00 09 00 00 00 01 00 19 00 00 00 02 6e 00 00 00 00 01 00 00 00 02 6b 00 00 09 00 09 "
     "00 00 00 03 00 03 00 00 00 02 76 00"},
    {"proc info", DUVA_PROC_INFO, 1, &kPinfo,
     "00 00 00 01 00 00 00 02 6e 00 00 00 00 02 00 00 00 02 68 00 00 00 00 02 65 00 "
     "00 0e 00 00 00 09 05",
     "00 09 00 00 00 01 00 26 00 00 00 02 6e 00 00 00 00 02 00 00 00 02 68 00 00 00 00 02 "
     "65 00 00 0e 00 0e 00 00 00 09 05"},
    {"app", DUVA_APP, 1, &kApp,
     "00 00 00 01 00 00 00 02 63 00 00 09 00 00 00 01 00 00 00 02 61 00 00 00 00 00 "
     "00 00 00 00 00 09 00 00 00 02 00 0f 00 00 00 00 00 00 00 00",
     "00 09 00 00 00 01 00 17 00 00 00 02 63 00 00 09 00 09 00 00 00 01 00 00 00 02 61 00 "
     "00 00 00 00 00 00 00 00 00 09 00 09 00 00 00 02 00 0f 00 0f 00 00 00 00 00 00 00 00"},
    {"query", DUVA_QUERY, 1, &kQuery,
     "00 00 00 01 00 00 00 01 00 00 00 02 6b 00 00 0f 00 00 00 00 00 00 00 00",
     "00 09 00 00 00 01 00 29 00 00 00 01 00 00 00 02 6b 00 00 0f 00 0f 00 00 00 00 00 00 00 00"},
    {"info array", DUVA_INFO_ARRAY, 1, &kInfoArray,
     "00 00 00 01 00 0f 00 00 00 00 00 00 00 01 00 00 00 02 6b 00 00 00 00 00 00 09 "
     "00 00 00 07",
     "00 09 00 00 00 01 00 2c 00 0f 00 00 00 00 00 00 00 01 00 00 00 02 6b 00 00 00 00 00 "
     "00 09 00 00 00 07"},
};

} // namespace v20

/* ---- "v4" and "v41": every integer through the flex128 codec ---- */

namespace squash
{

/* One flex128 form, from the value after zigzag (for the signed codes). */
Bytes flex(uint64_t u)
{
    // Splits the value into groups of seven bits, lowest first, with the top bit of a byte saying
    // that more follow. For 300 the low group is 2c and 2 remains, which gives ac 02. Zero still
    // takes one byte, because the test for the end comes after the first group is taken.
    Bytes out;
    for (int i = 0; i < 8; ++i) {
        uint8_t group = u & 0x7f;
        u >>= 7;
        if (0 == u) {
            out.push_back(group);
            return out;
        }
        out.push_back(group | 0x80);
    }
    // Eight groups have used 56 bits, so the ninth byte takes the remaining eight whole, with no
    // bit saying that more follow. That keeps the longest form at nine bytes: UINT64_MAX is nine
    // times ff, where groups of seven throughout would need ten.
    out.push_back(static_cast<uint8_t>(u));
    return out;
}

/* A text: its length with the NUL, zigzagged (a DUVA_INT32), then the
 * bytes. */
Bytes text(const std::string &s)
{
    // Doubling is zigzag for a number that is not negative. "ab" has length 3 with its NUL and so
    // starts with 06; the empty text starts with 02, which keeps it apart from an absent text, a
    // single 00.
    Bytes out = flex(2 * (s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    return out;
}

/* One item: [tag 9] count [tag type] body, tags and count in flex128 (the
 * count zigzagged). */
Bytes item(duva_bfrop_buffer_type_t bt, int32_t count, duva_data_type_t type, const Bytes &body)
{
    // Doubling is the right zigzag only because the counts in the rows are not negative; five
    // pointers give 0a. The tags below are unsigned and go in undoubled, so the tag of the count
    // is 09 itself.
    Bytes n = flex(2 * static_cast<uint64_t>(count));
    if (FD == bt) {
        return cat({flex(DUVA_INT32), n, flex(type), body});
    }
    return cat({n, body});
}

int32_t one = 1;
// The far end of zigzag: the minimum becomes 0xFFFFFFFF, which takes four full groups and then the
// last four bits, ff ff ff ff 0f.
int32_t int32_min = INT32_MIN;
const char *null_text = nullptr;
const char *empty_text = "";
const char *ab = "ab";
// The 300 needs two bytes where 1 and 2 need one, so elements of one run differ in length and a
// reader has to decode them in order.
size_t sizes[3] = {1, 2, 300};
void *ptrs[5] = {};
duva_value_t empty_value = {};
float f15 = 1.5f;
duva_proc_t proc = {"ns", 5};
duva_info_t info = fixed::info_k_true();
duva_byte_object_t bo = {const_cast<char *>("xyz"), 3};
duva_envar_t envar = {const_cast<char *>("A"), const_cast<char *>("b"), ':'};
pid_t pid = 77;
int neg = -2;
int16_t i16 = -2;
uint16_t u16 = 0x1234;
uint32_t u32 = 300;
int64_t i64 = -1;
uint64_t u64max = UINT64_MAX;
struct timeval tv = {1, 2};
duva_storage_medium_t medium = 5;

struct Row {
    const char *what;
    duva_data_type_t type;
    int32_t count;
    const void *src;
    Bytes body;
};

/* The rows of "v4"; "v41" adds the codes from 60 up. Worked out from the
 * codec: zigzag 1 is 2, -1 is 1, -2 is 3; 0x1234 is b4 24, 300 is ac 02. */
std::vector<Golden> table(bool v41)
{
    // Signed types are zigzagged and unsigned ones are not: the timeval 1, 2 becomes 02 04, while
    // the sizes 1 and 2 stay 01 02. The pid keeps a width tag, 0e for UINT32, and its 77 follows
    // undoubled as 4d; int and size have no such tag. In the info the bytes after the key are
    // flags 0, type 1 and the flag itself, one byte each. The text and item called here are those
    // of this namespace, which hide the fixed-width helpers of the same names.
    const Row rows[] = {
        {"one INT32", DUVA_INT32, 1, &one, {0x02}},
        {"INT32 minimum", DUVA_INT32, 1, &int32_min, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"absent text", DUVA_STRING, 1, &null_text, {0x00}},
        {"empty text", DUVA_STRING, 1, &empty_text, {0x02, 0x00}},
        {"text ab", DUVA_STRING, 1, &ab, {0x06, 0x61, 0x62, 0x00}},
        {"three sizes, no width tag", DUVA_SIZE, 3, sizes, {0x01, 0x02, 0xAC, 0x02}},
        {"five pointers", DUVA_POINTER, 5, ptrs, {0x01}},
        {"empty value", DUVA_VALUE, 1, &empty_value, {0x00}},
        {"float 1.5", DUVA_FLOAT, 1, &f15, text("1.500000")},
        {"process ns:5", DUVA_PROC, 1, &proc, {0x06, 0x6E, 0x73, 0x00, 0x05}},
        {"info k=true", DUVA_INFO, 1, &info, {0x04, 0x6B, 0x00, 0x00, 0x01, 0x01}},
        {"byte object", DUVA_BYTE_OBJECT, 1, &bo, {0x03, 'x', 'y', 'z'}},
        {"pid behind its width tag", DUVA_PID, 1, &pid, {0x0E, 0x4D}},
        {"int -2, no width tag", DUVA_INT, 1, &neg, {0x03}},
        {"int16 -2", DUVA_INT16, 1, &i16, {0x03}},
        {"uint16", DUVA_UINT16, 1, &u16, {0xB4, 0x24}},
        {"uint32 300", DUVA_UINT32, 1, &u32, {0xAC, 0x02}},
        {"int64 -1", DUVA_INT64, 1, &i64, {0x01}},
        {"uint64 maximum", DUVA_UINT64, 1, &u64max, Bytes(9, 0xFF)},
        {"timeval", DUVA_TIMEVAL, 1, &tv, {0x02, 0x04}},
        {"envar", DUVA_ENVAR, 1, &envar, cat({text("A"), text("b"), {':'}})},
        {"storage medium", DUVA_STOR_MEDIUM, 1, &medium, {0x05}},
    };
    std::vector<Golden> out;
    for (const Row &r : rows) {
        if (r.type >= DUVA_STOR_MEDIUM && !v41) {
            continue; /* "v4" stops at code 59 */
        }
        out.push_back({r.what, r.type, r.count, r.src, item(ND, r.count, r.type, r.body),
                       item(FD, r.count, r.type, r.body)});
    }
    return out;
}

} // namespace squash

// Picks the vectors by the version name that also selects the module, so a version added to the
// suite's values needs a branch here.
std::vector<Golden> golden_table(const std::string &version)
{
    if ("v3" == version || "v21" == version) {
        return fixed::table("v3" == version);
    }
    if ("v12" == version) {
        return from_hex(v12::kGolden);
    }
    if ("v20" == version) {
        return from_hex(v20::kGolden);
    }
    if ("v4" == version || "v41" == version) {
        return squash::table("v41" == version);
    }
    // The failure has to be recorded here: with an empty table the loops of the tests would have
    // nothing to run and would pass.
    ADD_FAILURE() << "no vectors for " << version;
    return {};
}

using Param = std::tuple<std::string, duva_bfrop_buffer_type_t>;

class BfropsGolden : public ::testing::TestWithParam<Param>
{
  protected:
    // The version half of the parameter opens the module, and scope_ is a member so that the
    // module stays available through the whole test body.
    BfropsGolden() : scope_(std::get<0>(GetParam())) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    duva_bfrop_buffer_type_t bt() { return std::get<1>(GetParam()); }
    // Returns a reference into g, so it is good only as long as the vector it was taken from.
    const Bytes &want(const Golden &g) { return ND == bt() ? g.nd : g.fd; }
    ModuleScope scope_;
};

// Each vector gets a fresh buffer, so the bytes compared are those of one item. Comparing hex text
// makes a mismatch readable, and it does not stop the remaining vectors; a packer that returns an
// error does.
TEST_P(BfropsGolden, PackingGivesTheVectors)
{
    for (const Golden &g : golden_table(std::get<0>(GetParam()))) {
        SCOPED_TRACE(g.what);
        Buffer b(bt());
        ASSERT_EQ(DUVA_SUCCESS, mod()->pack(b.get(), g.src, g.n, g.type));
        EXPECT_EQ(duva_test::to_hex(want(g)), duva_test::to_hex(b.bytes()));
    }
}

/* Unpacking a vector consumes all of it, and what comes back packs the same
 * bytes again (references excepted: they carry no data; an untyped data
 * array with a size comes back empty, and packs as the empty one). */
TEST_P(BfropsGolden, UnpackingTheVectorsGivesThemBack)
{
    for (const Golden &g : golden_table(std::get<0>(GetParam()))) {
        SCOPED_TRACE(g.what);
        Buffer in(bt(), want(g));
        // Elements lie one after another at this width, both for the unpacker that fills the
        // storage and for the release loop at the end.
        const size_t width = duva::bfrops::element_size(g.type);
        // Room for n elements and 16 spare bytes, all zero before the unpacker writes.
        std::vector<unsigned char> storage(width * (size_t) g.n + 16, 0);
        // Goes in as the number of elements there is room for and comes back as the number read,
        // so it is checked against g.n afterwards.
        int32_t n = g.n;
        ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(in.get(), storage.data(), &n, g.type));
        EXPECT_EQ(g.n, n);
        EXPECT_EQ(0u, in.unread());
        if (DUVA_POINTER != g.type) {
            Bytes expected = want(g);
            if (DUVA_DATA_ARRAY == g.type &&
                DUVA_UNDEF == static_cast<const duva_data_array_t *>(g.src)->type) {
                // The row was packed with a size of 4 and is read as size 0, so repacking gives
                // eight zero bytes for the count instead of the 4 in the vector. The expected
                // bytes are therefore made by the packer from an empty array.
                const duva_data_array_t empty = {DUVA_UNDEF, 0, nullptr};
                Buffer e(bt());
                ASSERT_EQ(DUVA_SUCCESS, mod()->pack(e.get(), &empty, 1, g.type));
                expected = e.bytes();
            }
            Buffer again(bt());
            ASSERT_EQ(DUVA_SUCCESS, mod()->pack(again.get(), storage.data(), n, g.type));
            EXPECT_EQ(duva_test::to_hex(expected), duva_test::to_hex(again.bytes()));
        }
        // The vector frees only the flat storage. What the unpacker allocated for texts, blobs and
        // arrays inside the elements is released here, after the repacking that still reads it.
        for (int32_t i = 0; i < n; i++) {
            duva_bfrops_base_destruct_element(storage.data() + (size_t) i * width, g.type);
        }
    }
}

// Gives names such as "v3_fully_described". The suffix is needed because each version runs twice
// and the names within a suite must be unique; gtest accepts only letters, digits and underscores
// in them.
std::string param_name(const ::testing::TestParamInfo<Param> &info)
{
    return std::get<0>(info.param) +
           (FD == std::get<1>(info.param) ? "_fully_described" : "_non_described");
}

// Six versions in two buffer types make twelve runs of each test.
INSTANTIATE_TEST_SUITE_P(Versions, BfropsGolden,
                         ::testing::Combine(::testing::Values("v3", "v21", "v12", "v20", "v4",
                                                              "v41"),
                                            ::testing::Values(ND, FD)),
                         param_name);

/* ---- reading rules of the fixed-width versions, from hand-written bytes ---- */

class BfropsFixedWidthReading : public BfropsGolden
{
};

// Covers the fields that a modex does not send, and an info array both with elements and without.
TEST_P(BfropsFixedWidthReading, ModexAndInfoArrayComeBackFromTheirBytes)
{
    Buffer b(bt());
    b.load(item(bt(), 1, DUVA_MODEX, cat({tag(DUVA_UINT64), be64(3), {7, 8, 9}})));
    duva_modex_data_t m;
    // Filled with a pattern so that the checks of the empty namespace and rank 0 show that the
    // unpacker set them. With zeroed memory they would pass even if it had left both alone.
    memset(&m, 0x5A, sizeof(m));
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &m, &n, DUVA_MODEX));
    ASSERT_EQ(3u, m.size);
    EXPECT_EQ(0, memcmp(m.blob, "\x07\x08\x09", 3));
    EXPECT_STREQ("", m.nspace);
    EXPECT_EQ(0, m.rank);
    free(m.blob);

    // Two infos in a row, each a key, four bytes of flags, a two-byte type and the data. The
    // second has flags 1 and a one-byte value, so a wrong width anywhere in the first would shift
    // everything checked in the second.
    Bytes infos = cat({text("a"),
                       be32(0),
                       tag(DUVA_STRING),
                       text("x"),
                       text("b"),
                       be32(1),
                       tag(DUVA_UINT8),
                       {42}});
    b.load(item(bt(), 1, DUVA_INFO_ARRAY, cat({tag(DUVA_UINT64), be64(2), infos})));
    duva_info_array_t a;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &a, &n, DUVA_INFO_ARRAY));
    ASSERT_EQ(2u, a.size);
    EXPECT_STREQ("a", a.array[0].key);
    EXPECT_STREQ("x", a.array[0].value.data.string);
    EXPECT_STREQ("b", a.array[1].key);
    EXPECT_EQ(1u, a.array[1].flags);
    EXPECT_EQ(42, a.array[1].value.data.uint8);
    // Releases the keys' values and the array itself, so that the same variable can take the next
    // result.
    duva_bfrops_base_destruct_element(&a, DUVA_INFO_ARRAY);

    b.load(item(bt(), 1, DUVA_INFO_ARRAY, cat({tag(DUVA_UINT64), be64(0)})));
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &a, &n, DUVA_INFO_ARRAY));
    EXPECT_EQ(0u, a.size);
    EXPECT_EQ(nullptr, a.array);
}

// The sender's width tag decides how many bytes are read, and the number is then converted to the
// receiver's own int, size or pid.
TEST_P(BfropsFixedWidthReading, WidthTaggedIntegersConvertToTheLocalWidth)
{
    struct Case {
        const char *what;
        duva_data_type_t type;
        Bytes body;
        duva_status_t rc;
        int64_t expected;
    };
    // Narrow signed numbers are sign-extended and unsigned ones are not: ff is -1 as INT8 and 255
    // as UINT8. A number too wide is cut to its low bits without an error: 0x1FFFFFFFE keeps
    // 0xFFFFFFFE, which is -2 as an int. A size sent as INT16 -1 ends up with all its bits set.
    // Code 3 is not an integer width and is answered with a status of its own.
    const Case cases[] = {
        {"INT sent as INT8 -1", DUVA_INT, {0, DUVA_INT8, 0xFF}, DUVA_SUCCESS, -1},
        {"INT sent as UINT8 255", DUVA_INT, {0, DUVA_UINT8, 0xFF}, DUVA_SUCCESS, 255},
        {"INT sent as INT64, cut", DUVA_INT, cat({tag(DUVA_INT64), be64(0x1FFFFFFFEull)}),
         DUVA_SUCCESS, -2},
        {"SIZE sent as UINT32", DUVA_SIZE, cat({tag(DUVA_UINT32), be32(0xFFFFFFFF)}), DUVA_SUCCESS,
         0xFFFFFFFFll},
        {"SIZE sent as INT16 -1", DUVA_SIZE, {0, DUVA_INT16, 0xFF, 0xFF}, DUVA_SUCCESS, -1},
        {"PID sent as UINT16", DUVA_PID, {0, DUVA_UINT16, 0x01, 0x00}, DUVA_SUCCESS, 256},
        {"width code 3", DUVA_INT, {0, 3, 0, 0, 0, 1}, DUVA_ERR_NOT_FOUND, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b(bt());
        b.load(item(bt(), 1, c.type, c.body));
        // Wide enough for the largest of the three types. An int or a pid does not fill it, so for
        // them both sides are compared as 32 bits, and for a size all 64.
        int64_t out = 0;
        int32_t n = 1;
        EXPECT_EQ(c.rc, mod()->unpack(b.get(), &out, &n, c.type));
        if (DUVA_SUCCESS == c.rc) {
            if (DUVA_SIZE == c.type) {
                EXPECT_EQ(c.expected, out);
            } else {
                EXPECT_EQ(static_cast<int32_t>(c.expected), static_cast<int32_t>(out));
            }
        }
    }
}

TEST_P(BfropsFixedWidthReading, ReadingNormalisesAndCutsWhatPeersSend)
{
    Buffer b(bt());
    // A flag byte other than 0 or 1 has to come back as exactly 1, which is why the byte sent is 2
    // and the target is read as a plain integer.
    b.load(item(bt(), 1, DUVA_BOOL, {2}));
    uint8_t flag = 0;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &flag, &n, DUVA_BOOL));
    EXPECT_EQ(1, flag);

    b.load(item(bt(), 1, DUVA_STRING, be32(0)));
    // Starts as something other than null, so the check shows that an absent text is written out
    // as null and not merely skipped.
    char *s = reinterpret_cast<char *>(0x1);
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &s, &n, DUVA_STRING));
    EXPECT_EQ(nullptr, s);

    // Of 600 characters the first 511 are kept, which leaves the last place of a 512-byte key for
    // the NUL. The cut is not an error.
    std::string long_key(600, 'k');
    b.load(item(bt(), 1, DUVA_INFO, cat({text(long_key), be32(0), tag(0)})));
    duva_info_t info;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &info, &n, DUVA_INFO));
    EXPECT_EQ(std::string(511, 'k'), info.key);

    // The namespace keeps 255 of its 300 characters. The rank behind it still reads as 9, which
    // shows that all the characters sent were consumed and not only those kept.
    std::string long_ns(300, 'n');
    b.load(item(bt(), 1, DUVA_PROC, cat({text(long_ns), be32(9)})));
    duva_proc_t proc;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &proc, &n, DUVA_PROC));
    EXPECT_EQ(std::string(255, 'n'), proc.nspace);
    EXPECT_EQ(9u, proc.rank);

    float f = 3.0f;
    b.load(item(bt(), 1, DUVA_FLOAT, be32(0)));
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &f, &n, DUVA_FLOAT));
    EXPECT_EQ(3.0f, f) << "an absent text leaves the number as it was";

    /* Two pointers cost one byte. */
    b.load(cat({item(bt(), 2, DUVA_POINTER, {1}), item(bt(), 1, DUVA_UINT8, {7})}));
    void *ptrs[2] = {nullptr, nullptr};
    n = 2;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), ptrs, &n, DUVA_POINTER));
    // A second item placed right behind the pointers shows where reading stopped: had two bytes
    // been taken for the two pointers, this item would be misread and 7 would not come back.
    uint8_t after = 0;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &after, &n, DUVA_UINT8));
    EXPECT_EQ(7, after);
}

// An application is sent as its command, a tagged argument count with the arguments, a bare
// environment count, the working directory, a tagged process count and a tagged number of infos.
TEST_P(BfropsFixedWidthReading, ApplicationsAndDataArraysComeBackAsTheirRecords)
{
    /* An application with two arguments and no environment. */
    Bytes app = cat({text("cmd"), tag(DUVA_INT32), be32(2), text("a"), text("b"), be32(0),
                     text("/w"), tag(DUVA_INT32), be32(3), tag(DUVA_UINT64), be64(0)});
    Buffer b(bt());
    b.load(item(bt(), 1, DUVA_APP, app));
    duva_app_t a;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &a, &n, DUVA_APP));
    EXPECT_STREQ("cmd", a.cmd);
    ASSERT_NE(nullptr, a.argv);
    EXPECT_STREQ("a", a.argv[0]);
    EXPECT_STREQ("b", a.argv[1]);
    // The argument list ends with a null entry that is not in the bytes; the unpacker adds it
    // behind the two arguments read. An environment count of zero gives a null list instead of one
    // holding only the terminator.
    EXPECT_EQ(nullptr, a.argv[2]);
    EXPECT_EQ(nullptr, a.env);
    EXPECT_STREQ("/w", a.cwd);
    EXPECT_EQ(3, a.maxprocs);
    duva_bfrops_base_destruct_element(&a, DUVA_APP);

    /* Three infos: only the last carries the array-end mark. */
    Bytes infos;
    for (const char *k : {"x", "y", "z"}) {
        // Each info is a key, zero flags and type 0, which has no data behind it, so the next key
        // starts straight after the type.
        infos = cat({infos, text(k), be32(0), tag(0)});
    }
    b.load(item(bt(), 1, DUVA_DATA_ARRAY, cat({tag(DUVA_INFO), tag(DUVA_UINT64), be64(3), infos})));
    duva_data_array_t d;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &d, &n, DUVA_DATA_ARRAY));
    ASSERT_EQ(3u, d.size);
    auto *in = static_cast<duva_info_t *>(d.array);
    EXPECT_EQ(0u, in[0].flags);
    EXPECT_EQ(0u, in[1].flags);
    EXPECT_EQ(0u, in[2].flags) << "the directives read replace the mark";
    duva_darray_destruct(&d);

    /* Element types outside the storage table, and the untyped array. */
    for (duva_data_type_t t : {DUVA_JOB_STATE, DUVA_DATA_ARRAY, DUVA_BUFFER}) {
        SCOPED_TRACE(t);
        // The count is one and a byte follows it, so the array is refused for its element type.
        // The status differs from the one for a count that the bytes cannot back.
        b.load(item(bt(), 1, DUVA_DATA_ARRAY, cat({tag(t), tag(DUVA_UINT64), be64(1), {0}})));
        n = 1;
        EXPECT_EQ(DUVA_ERR_NOMEM, mod()->unpack(b.get(), &d, &n, DUVA_DATA_ARRAY));
        EXPECT_EQ(0, n);
    }
    b.load(item(bt(), 1, DUVA_DATA_ARRAY, cat({tag(0), tag(DUVA_UINT64), be64(5)})));
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &d, &n, DUVA_DATA_ARRAY));
    EXPECT_EQ(0u, d.size) << "an untyped array reads as empty, never as a size without an array";
    EXPECT_EQ(nullptr, d.array);
}

// Two different tags are checked: the one that names the type of the item and the one that stands
// before the count.
TEST_P(BfropsFixedWidthReading, TypeTagsOfAFullyDescribedBufferAreChecked)
{
    if (DUVA_BFROP_BUFFER_FULLY_DESC != bt()) {
        GTEST_SKIP() << "only fully described buffers carry tags";
    }
    Buffer b(bt());
    // The item is well formed but holds an INT32 where a text is asked for. That is reported as a
    // mismatch, with the count set to zero.
    b.load(item(bt(), 1, DUVA_INT32, be32(5)));
    char *s = nullptr;
    int32_t n = 1;
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, mod()->unpack(b.get(), &s, &n, DUVA_STRING));
    EXPECT_EQ(0, n);

    // Here the type asked for matches, but the count is announced as INT16 instead of INT32, so
    // the item fails before its type is looked at and gives a different status.
    b.load(cat({tag(DUVA_INT16), be32(1), tag(DUVA_INT32), be32(5)}));
    n = 1;
    int32_t v = 0;
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, mod()->unpack(b.get(), &v, &n, DUVA_INT32));
    EXPECT_EQ(0, n);
}

// Limited to the versions whose layout the bytes in these tests are written in, with two-byte tags
// and fixed widths. The suite has its own instantiation because the values given to BfropsGolden
// do not carry over to a derived fixture.
INSTANTIATE_TEST_SUITE_P(FixedWidth, BfropsFixedWidthReading,
                         ::testing::Combine(::testing::Values("v3", "v21"),
                                            ::testing::Values(ND, FD)),
                         param_name);

} // namespace
