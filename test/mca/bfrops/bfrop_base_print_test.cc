/*
 * Checks the text that the print functions produce, character by character, so a change to a
 * label, tab or number format must be made in the expected strings here as well. Most checks go
 * through one helper, which calls a printer with a null output pointer, checks its status, copies
 * the text into a std::string and frees the original. The tables pair such a call with its
 * expected text, and the loops name the running case in a trace. The tests move from plain scalars
 * through null sources and bit words to records that print other records inside them. A null
 * prefix comes out as a single space, while a given prefix is put in front unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "mca/bfrops/base/bfrops_base_print.h"

namespace
{

using Printer = duva_status_t (*)(char **, const char *, const void *, duva_data_type_t);

// The caller owns the text a printer returns, so it is copied and freed here. The status is
// checked with EXPECT because the ASSERT macros need a function that returns void.
std::string print(Printer p, const void *src, duva_data_type_t type, const char *prefix = nullptr,
                  duva_status_t expect = DUVA_SUCCESS)
{
    char *out = nullptr;
    EXPECT_EQ(expect, p(&out, prefix, src, type));
    std::string s = nullptr == out ? "<none>" : out;
    free(out);
    return s;
}

// The call is stored and not its result, so the printer runs inside the loop, where the trace is
// set, and a wrong status is reported under the name of its case.
struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string expected;
};

// The lambda captures the value by copy, so the address it passes on stays valid after this
// function has returned. The prefix is captured as a bare pointer and must outlive the call, which
// the literals used here do. T fixes how many bytes lie behind the address, so callers spell out
// the width, as in uint8_t{0xab}.
template <typename T>
std::function<std::string()> scalar(Printer p, T v, duva_data_type_t type,
                                    const char *prefix = nullptr)
{
    return [=] { return print(p, &v, type, prefix); };
}

// Covers the one-line form: prefix, "Data type:", the type name, a tab and the value. With the
// prefix "P:" the line starts "P:Data type", with no space added.
TEST(BfropBasePrint, SimpleScalarFormats)
{
    // Some forms are easy to break. A byte prints in hex without 0x, while a devtype has it. A pid
    // of -1 is widened with its sign and then shown unsigned, giving 18446744073709551615. The
    // microseconds of a timeval are padded to six digits, so {12, 34} reads 12.000034. The three
    // highest ranks have names, and 4294967292, just below them, prints as a number. The channel
    // text keeps a space after its last name, and the regex line says "Name:" in place of
    // "Value:".
    const Case cases[] = {
        {"bool true", scalar(duva_bfrops_base_print_bool, true, DUVA_BOOL),
         " Data type: DUVA_BOOL\tValue: TRUE"},
        {"bool false", scalar(duva_bfrops_base_print_bool, false, DUVA_BOOL, "P:"),
         "P:Data type: DUVA_BOOL\tValue: FALSE"},
        {"byte", scalar(duva_bfrops_base_print_byte, uint8_t{0xab}, DUVA_BYTE, ">>"),
         ">>Data type: DUVA_BYTE\tValue: ab"},
        {"size", scalar(duva_bfrops_base_print_size, size_t{1} << 40, DUVA_SIZE),
         " Data type: DUVA_SIZE\tValue: 1099511627776"},
        {"pid -1 widened with its sign", scalar(duva_bfrops_base_print_pid, pid_t{-1}, DUVA_PID),
         " Data type: DUVA_PID\tValue: 18446744073709551615"},
        {"pid", scalar(duva_bfrops_base_print_pid, pid_t{4242}, DUVA_PID),
         " Data type: DUVA_PID\tValue: 4242"},
        {"int", scalar(duva_bfrops_base_print_int, -7, DUVA_INT),
         " Data type: DUVA_INT\tValue: -7"},
        {"int8", scalar(duva_bfrops_base_print_int8, int8_t{-128}, DUVA_INT8),
         " Data type: DUVA_INT8\tValue: -128"},
        {"int16", scalar(duva_bfrops_base_print_int16, int16_t{-300}, DUVA_INT16),
         " Data type: DUVA_INT16\tValue: -300"},
        {"int32", scalar(duva_bfrops_base_print_int32, int32_t{INT32_MIN}, DUVA_INT32),
         " Data type: DUVA_INT32\tValue: -2147483648"},
        {"int64", scalar(duva_bfrops_base_print_int64, int64_t{INT64_MIN}, DUVA_INT64),
         " Data type: DUVA_INT64\tValue: -9223372036854775808"},
        {"uint", scalar(duva_bfrops_base_print_uint, 4294967295u, DUVA_UINT),
         " Data type: DUVA_UINT\tValue: 4294967295"},
        {"uint8", scalar(duva_bfrops_base_print_uint8, uint8_t{255}, DUVA_UINT8),
         " Data type: DUVA_UINT8\tValue: 255"},
        {"uint16", scalar(duva_bfrops_base_print_uint16, uint16_t{65535}, DUVA_UINT16),
         " Data type: DUVA_UINT16\tValue: 65535"},
        {"uint32", scalar(duva_bfrops_base_print_uint32, uint32_t{4000000000u}, DUVA_UINT32),
         " Data type: DUVA_UINT32\tValue: 4000000000"},
        {"uint64", scalar(duva_bfrops_base_print_uint64, UINT64_MAX, DUVA_UINT64),
         " Data type: DUVA_UINT64\tValue: 18446744073709551615"},
        {"float", scalar(duva_bfrops_base_print_float, 1.5f, DUVA_FLOAT),
         " Data type: DUVA_FLOAT\tValue: 1.500000"},
        {"double", scalar(duva_bfrops_base_print_double, -0.25, DUVA_DOUBLE),
         " Data type: DUVA_DOUBLE\tValue: -0.250000"},
        {"timeval", scalar(duva_bfrops_base_print_timeval, timeval{12, 34}, DUVA_TIMEVAL),
         " Data type: DUVA_TIMEVAL\tValue: 12.000034"},
        {"status", scalar(duva_bfrops_base_print_status, duva_status_t{-27}, DUVA_STATUS),
         " Data type: DUVA_STATUS\tValue: BAD-PARAM"},
        {"persist", scalar(duva_bfrops_base_print_persist, uint8_t{255}, DUVA_PERSIST),
         " Data type: DUVA_PERSIST\tValue: 255"},
        {"scope", scalar(duva_bfrops_base_print_scope, uint8_t{3}, DUVA_SCOPE),
         " Data type: DUVA_SCOPE\tValue: SHARE ACROSS ALL NODES"},
        {"range 2", scalar(duva_bfrops_base_print_range, uint8_t{2}, DUVA_DATA_RANGE),
         " Data type: DUVA_DATA_RANGE\tValue: AVAIL ON LOCAL NODE ONLY"},
        {"cmd", scalar(duva_bfrops_base_print_cmd, uint8_t{3}, DUVA_COMMAND),
         " Data type: DUVA_COMMAND\tValue: FENCE"},
        {"directives",
         scalar(duva_bfrops_base_print_info_directives, uint32_t{1}, DUVA_INFO_DIRECTIVES),
         " Data type: DUVA_INFO_DIRECTIVES\tValue: REQUIRED"},
        {"pstate", scalar(duva_bfrops_base_print_pstate, uint8_t{58}, DUVA_PROC_STATE),
         " Data type: DUVA_PROC_STATE\tValue: PROC CALLED DUVa_Abort"},
        {"alloc", scalar(duva_bfrops_base_print_alloc_directive, uint8_t{2}, DUVA_ALLOC_DIRECTIVE),
         " Data type: DUVA_ALLOC_DIRECTIVE\tValue: EXTEND"},
        {"channel", scalar(duva_bfrops_base_print_iof_channel, uint16_t{0x6}, DUVA_IOF_CHANNEL),
         " Data type: DUVA_IOF_CHANNEL\tValue: STDOUT STDERR "},
        {"jobstate", scalar(duva_bfrops_base_print_jobstate, uint8_t{3}, DUVA_JOB_STATE),
         " Data type: DUVA_JOB_STATE\tValue: RUNNING"},
        {"linkstate", scalar(duva_bfrops_base_print_linkstate, uint8_t{0}, DUVA_LINK_STATE),
         " Data type: DUVA_LINK_STATE\tValue: UNKNOWN"},
        {"devtype 0x10", scalar(duva_bfrops_base_print_devtype, uint64_t{0x10}, DUVA_DEVTYPE),
         " Data type: DUVA_DEVICE_TYPE\tValue: 0x10"},
        {"rank", scalar(duva_bfrops_base_print_rank, uint32_t{4294967292u}, DUVA_PROC_RANK),
         " Data type: DUVA_PROC_RANK\tValue: 4294967292"},
        {"rank local", scalar(duva_bfrops_base_print_rank, uint32_t{4294967293u}, DUVA_PROC_RANK),
         " Data type: DUVA_PROC_RANK\tValue: DUVA_RANK_LOCAL_NODE"},
        {"rank wildcard",
         scalar(duva_bfrops_base_print_rank, uint32_t{4294967294u}, DUVA_PROC_RANK),
         " Data type: DUVA_PROC_RANK\tValue: DUVA_RANK_WILDCARD"},
        {"rank undef", scalar(duva_bfrops_base_print_rank, uint32_t{4294967295u}, DUVA_PROC_RANK),
         " Data type: DUVA_PROC_RANK\tValue: DUVA_RANK_UNDEF"},
        {"string", [] { return print(duva_bfrops_base_print_string, "hello", DUVA_STRING); },
         " Data type: DUVA_STRING\tValue: hello"},
        {"regex", [] { return print(duva_bfrops_base_print_regex, "duva[a[1:1-3]]", DUVA_REGEX); },
         " Data type: DUVA_REGEX\tName: duva[a[1:1-3]]"},
        {"nspace", [] { return print(duva_bfrops_base_print_nspace, "job-1", DUVA_PROC_NSPACE); },
         " Data type: DUVA_PROC_NSPACE\tValue: job-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.run());
    }
}

// The bool printer checks the type code before it produces text. On a mismatch the output pointer
// stays null, so there is nothing to free.
TEST(BfropBasePrint, BoolRefusesOtherTypeCodes)
{
    bool v = true;
    char *out = nullptr;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_bfrops_base_print_bool(&out, nullptr, &v, DUVA_BYTE));
    EXPECT_EQ(nullptr, out);
}

// A null source is not an error: the printers return DUVA_SUCCESS and a line that says so. Node
// statistics use the "Data type:" label in this case, although their normal text starts with
// "DUVA_NODE_STATS SAMPLED AT:".
TEST(BfropBasePrint, NullSourceTexts)
{
    struct C {
        Printer p;
        duva_data_type_t type;
        const char *expected;
    } cases[] = {
        {duva_bfrops_base_print_bool, DUVA_BOOL, "xData type: DUVA_BOOL\tValue: NULL pointer"},
        {duva_bfrops_base_print_uint16, DUVA_UINT16,
         "xData type: DUVA_UINT16\tValue: NULL pointer"},
        {duva_bfrops_base_print_bo, DUVA_COMPRESSED_BYTE_OBJECT,
         "xData type: DUVA_COMPRESSED_BYTE_OBJECT\tValue: NULL pointer"},
        {duva_bfrops_base_print_value, DUVA_VALUE, "xData type: DUVA_VALUE\tValue: NULL pointer"},
        {duva_bfrops_base_print_node_stats, DUVA_NODE_STATS,
         "xData type: DUVA_NODE_STATS\tValue: NULL pointer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, print(c.p, nullptr, c.type, "x"));
    }
}

// The expected text is worked out at run time because ctime_r uses the local time zone; a fixed
// string would fail on hosts in another zone.
TEST(BfropBasePrint, TimeIsCtimeWithoutNewline)
{
    time_t t = 1700000000;
    // ctime_r needs room for at least 26 bytes.
    char expect[64];
    ctime_r(&t, expect);
    // ctime_r ends its text with a newline, which the printer drops, so it is removed here too.
    expect[strlen(expect) - 1] = '\0';
    EXPECT_EQ(std::string(" Data type: DUVA_TIME\tValue: ") + expect,
              print(duva_bfrops_base_print_time, &t, DUVA_TIME));
}

// Set bits are turned into names, lowest bit first, joined by colons: locality 0x3 gives
// HWTHREAD:CORE. Words without a named bit differ by printer. Locality 0 reads UNKNOWN and 0x80
// gives empty text, while a storage medium of 0 gives empty text.
TEST(BfropBasePrint, BitWordPrinters)
{
    // In the storage medium, bit 0x1 means UNKNOWN and hides the other names. 0x3 therefore prints
    // UNKNOWN alone, although 0x2 is TAPE, as 0x72 shows: 0x2, 0x10, 0x20 and 0x40 give
    // TAPE:NVME:PMEM:RAM.
    struct C {
        Printer p;
        uint64_t bits;
        const char *expected;
    } cases[] = {
        {duva_bfrops_base_print_locality, 0x8000, " Data type: DUVA_LOCALITY\tValue: NONLOCAL"},
        {duva_bfrops_base_print_locality, 0, " Data type: DUVA_LOCALITY\tValue: UNKNOWN"},
        {duva_bfrops_base_print_locality, 0x3, " Data type: DUVA_LOCALITY\tValue: HWTHREAD:CORE"},
        {duva_bfrops_base_print_locality, 0x4040, " Data type: DUVA_LOCALITY\tValue: NUMA:NODE"},
        {duva_bfrops_base_print_locality, 0x80, " Data type: DUVA_LOCALITY\tValue: "},
        {duva_bfrops_base_print_locality, 0x3C,
         " Data type: DUVA_LOCALITY\tValue: L1:L2:L3:PACKAGE"},
        {duva_bfrops_base_print_stor_medium, 0x3, " Data type: DUVA_STOR_MEDIUM\tValue: UNKNOWN"},
        {duva_bfrops_base_print_stor_medium, 0xC, " Data type: DUVA_STOR_MEDIUM\tValue: HDD:SSD"},
        {duva_bfrops_base_print_stor_medium, 0, " Data type: DUVA_STOR_MEDIUM\tValue: "},
        {duva_bfrops_base_print_stor_medium, 0x72,
         " Data type: DUVA_STOR_MEDIUM\tValue: TAPE:NVME:PMEM:RAM"},
        {duva_bfrops_base_print_stor_access, 0x21,
         " Data type: DUVA_STOR_ACCESS\tValue: NODE:REMOTE"},
        {duva_bfrops_base_print_stor_persist, 0x41,
         " Data type: DUVA_STOR_PERSIST\tValue: TEMPORARY:ARCHIVE"},
        {duva_bfrops_base_print_stor_access_type, 0x3,
         " Data type: DUVA_STOR_ACCESS_TYPE\tValue: READ:WRITE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // These two printers are handed a 16-bit word and the others a 64-bit one. Narrowing into
        // a variable of the right width keeps the value correct on either byte order, which
        // passing the address of the wide field would not.
        if (duva_bfrops_base_print_locality == c.p ||
            duva_bfrops_base_print_stor_access_type == c.p) {
            auto v = static_cast<uint16_t>(c.bits);
            EXPECT_EQ(c.expected, print(c.p, &v, DUVA_LOCTYPE));
        } else {
            // The same type code goes to the medium, access and persist printers. The expected
            // labels still differ, so the label comes from the printer and not from this argument.
            EXPECT_EQ(c.expected, print(c.p, &c.bits, DUVA_STOR_MEDIUM));
        }
    }
}

// Covers structs with several fields, some of them null. The proc line has its own short form,
// "PROC: ns:5", without the "Data type:" label.
TEST(BfropBasePrint, RecordPrinters)
{
    duva_proc_t proc{};
    strcpy(proc.nspace, "ns");
    proc.rank = 5;
    // Differs from proc in the rank alone, to show that the special rank names also appear inside
    // a proc line.
    duva_proc_t wild = proc;
    wild.rank = DUVA_RANK_WILDCARD;
    uint32_t dims[] = {1, 2, 3};
    duva_coord_t coord{DUVA_COORD_PHYSICAL_VIEW, dims, 3};
    // View 5 has no name and must read UNRECOGNIZED. The null coordinates go with a count of 0;
    // the text gives the number of dimensions and not the coordinates.
    duva_coord_t odd{5, nullptr, 0};
    duva_envar_t env{const_cast<char *>("PATH"), const_cast<char *>("/bin"), ':'};
    // A null value prints as NULL. A zero separator prints as a space, since a zero byte in the
    // text would end the string at that point.
    duva_envar_t env0{const_cast<char *>("X"), nullptr, '\0'};
    duva_regattr_t reg{};
    reg.name = const_cast<char *>("DUVA_JOB_SIZE");
    // The null name prints as NULL, and the device type is translated: 2 reads GPU. The last two
    // numbers are the minimum and maximum distance.
    duva_device_distance_t dd{const_cast<char *>("u1"), nullptr, 2, 3, 9};
    // The address has a size of 42 but null bytes, so the printer may report the size and must not
    // read the data.
    duva_endpoint_t ep{const_cast<char *>("e"), const_cast<char *>("eth0"), {nullptr, 42}};
    // Again a size without data: 77 is printed while the bytes are null. One object serves three
    // type codes. DUVA_COMPRESSED_STRING is labelled DUVA_BYTE_OBJECT, whereas
    // DUVA_COMPRESSED_BYTE_OBJECT keeps its own name.
    duva_byte_object_t bo{nullptr, 77};
    // Claims 12 elements behind a null pointer, so the printer must stop at the count and not walk
    // the array.
    duva_data_array_t da{DUVA_INT, 12, nullptr};
    // The geometry holds the coord above, which prints on a line of its own after the caller's
    // prefix and a tab: with "G" the second line starts "G\tData type: DUVA_COORD".
    duva_geometry_t geo{3, const_cast<char *>("g"), nullptr, &coord, 1};
    duva_data_buffer_t dbuf{};
    dbuf.bytes_used = 99;
    // The counters print in hex without 0x, so 0x10, 0x20 and 0x30 appear as 10, 20 and 30. The
    // small receive counters look the same in either base.
    duva_net_stats_t ns{const_cast<char *>("eth0"), 1, 2, 3, 0x10, 0x20, 0x30};

    // The lambdas capture the records by reference, so the cases must run while those locals
    // exist, that is, inside this test.
    const Case cases[] = {
        {"proc", [&] { return print(duva_bfrops_base_print_proc, &proc, DUVA_PROC); },
         " PROC: ns:5"},
        {"proc wildcard", [&] { return print(duva_bfrops_base_print_proc, &wild, DUVA_PROC, "-"); },
         "-PROC: ns:DUVA_RANK_WILDCARD"},
        {"coord", [&] { return print(duva_bfrops_base_print_coord, &coord, DUVA_COORD); },
         " Data type: DUVA_COORD\tView: PHYSICAL\tDims: 3"},
        {"coord view 5", [&] { return print(duva_bfrops_base_print_coord, &odd, DUVA_COORD); },
         " Data type: DUVA_COORD\tView: UNRECOGNIZED\tDims: 0"},
        {"envar", [&] { return print(duva_bfrops_base_print_envar, &env, DUVA_ENVAR); },
         " Data type: DUVA_ENVAR\tName: PATH\tValue: /bin\tSeparator: :"},
        {"envar zero separator",
         [&] { return print(duva_bfrops_base_print_envar, &env0, DUVA_ENVAR); },
         " Data type: DUVA_ENVAR\tName: X\tValue: NULL\tSeparator:  "},
        {"regattr", [&] { return print(duva_bfrops_base_print_regattr, &reg, DUVA_REGATTR); },
         " Data type: DUVA_REGATTR\tName: DUVA_JOB_SIZE\tString: NULL"},
        {"devdist", [&] { return print(duva_bfrops_base_print_devdist, &dd, DUVA_DEVICE_DIST); },
         " Data type: DUVA_DEVICE_DIST\tValue: UUID: u1 OSName: NULL Type: GPU Min: 3 Max: 9"},
        {"endpoint", [&] { return print(duva_bfrops_base_print_endpoint, &ep, DUVA_ENDPOINT); },
         " Data type: DUVA_ENDPOINT\tValue: e(eth0) #bytes: 42"},
        {"bo 27", [&] { return print(duva_bfrops_base_print_bo, &bo, DUVA_BYTE_OBJECT); },
         " Data type: DUVA_BYTE_OBJECT\tSize: 77"},
        {"bo 42", [&] { return print(duva_bfrops_base_print_bo, &bo, DUVA_COMPRESSED_STRING); },
         " Data type: DUVA_BYTE_OBJECT\tSize: 77"},
        {"bo 59",
         [&] { return print(duva_bfrops_base_print_bo, &bo, DUVA_COMPRESSED_BYTE_OBJECT); },
         " Data type: DUVA_COMPRESSED_BYTE_OBJECT\tSize: 77"},
        {"darray", [&] { return print(duva_bfrops_base_print_darray, &da, DUVA_DATA_ARRAY); },
         " Data type: DUVA_DATA_ARRAY\tSize: 12"},
        {"geometry",
         [&] { return print(duva_bfrops_base_print_geometry, &geo, DUVA_GEOMETRY, "G"); },
         "GData type: DUVA_GEOMETRY\tValue: Fabric: 3 UUID: g OSName: NULL\n"
         "G\tData type: DUVA_COORD\tView: PHYSICAL\tDims: 3"},
        {"data buffer",
         [&] { return print(duva_bfrops_base_print_data_buffer, &dbuf, DUVA_DATA_BUFFER); },
         " DUVA_DATA_BUFFER NumBytesUsed: 99"},
        {"net stats", [&] { return print(duva_bfrops_base_print_net_stats, &ns, DUVA_NET_STATS); },
         " DUVA_NET_STATS Interface: eth0\n NumBytesRecvd: 1 NumPacketsRecv: 2 NumRecvErrors: 3\n"
         " NumBytesSent: 10 NumPacketsSent: 20 NumSendErrors: 30\n"},
        {"ptr",
         [&] {
             // The look of %p depends on the C library, so this case builds its expected text at
             // run time. It returns "ok" on a match and otherwise the real text, which then shows
             // up in the failure message.
             char *out = nullptr;
             EXPECT_EQ(DUVA_SUCCESS,
                       duva_bfrops_base_print_ptr(&out, nullptr, &proc, DUVA_POINTER));
             std::string s(out);
             free(out);
             char expect[64];
             snprintf(expect, sizeof(expect), " Data type: DUVA_POINTER\tAddress: %p",
                      static_cast<void *>(&proc));
             return s == expect ? std::string("ok") : s;
         },
         "ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.run());
    }
}

// Three printers have no text form: they report success and leave the output pointer as it was. A
// caller must therefore set that pointer to null first, since the status does not tell whether
// there is text to read and free.
TEST(BfropBasePrint, NoTextFormLeavesOutputAlone)
{
    for (Printer p :
         {duva_bfrops_base_print_buf, duva_bfrops_base_print_app, duva_bfrops_base_print_kval}) {
        // A non-null start value shows that the pointer was not even cleared. It points to the
        // stack and must not be freed, which rules out the print helper.
        char sentinel[] = "keep";
        char *out = sentinel;
        int dummy = 0;
        EXPECT_EQ(DUVA_SUCCESS, p(&out, nullptr, &dummy, DUVA_BUFFER));
        EXPECT_EQ(sentinel, out);
    }
}

// The value printer picks the form by the value's type code. Its texts can differ from those of
// the single printers: a time is shown as plain seconds, and process state 5 as a number where the
// proc info text says PROC EXECUTING. Job state and locality go to their own printers, so those
// lines lack the "DUVA_VALUE:" label. A bool or regex gives UNPRINTABLE but still succeeds.
TEST(BfropBasePrint, ValueForms)
{
    duva_proc_t proc{};
    strcpy(proc.nspace, "ns");
    proc.rank = 2;
    // Builds a zeroed value, sets its type and lets the callback fill the matching member. Nothing
    // ties the two together, so the type code and the member written must be kept in step by hand.
    auto value = [](duva_data_type_t t, auto fill) {
        duva_value_t v{};
        v.type = t;
        fill(v.data);
        return v;
    };
    // These values borrow what they point to, such as the local proc and string literals. They are
    // not destructed, as that would free memory that is not from the heap.
    struct C {
        const char *what;
        duva_value_t v;
        const char *expected;
    } cases[] = {
        {"undef", value(0, [](auto &) {}), " DUVA_VALUE: Data type: DUVA_UNDEF"},
        {"bool is unprintable", value(DUVA_BOOL, [](auto &d) { d.flag = true; }),
         " DUVA_VALUE: Data type: UNKNOWN\tValue: UNPRINTABLE"},
        {"byte", value(DUVA_BYTE, [](auto &d) { d.byte = 0x1f; }),
         " DUVA_VALUE: Data type: DUVA_BYTE\tValue: 1f"},
        {"string", value(DUVA_STRING, [](auto &d) { d.string = const_cast<char *>("s"); }),
         " DUVA_VALUE: Data type: DUVA_STRING\tValue: s"},
        {"int16", value(DUVA_INT16, [](auto &d) { d.int16 = -2; }),
         " DUVA_VALUE: Data type: DUVA_INT16\tValue: -2"},
        {"uint", value(DUVA_UINT, [](auto &d) { d.uint = 7; }),
         " DUVA_VALUE: Data type: DUVA_UINT\tValue: 7"},
        {"time in seconds", value(DUVA_TIME, [](auto &d) { d.time = 1234; }),
         " DUVA_VALUE: Data type: DUVA_TIME\tValue: 1234"},
        {"status", value(DUVA_STATUS, [](auto &d) { d.status = -46; }),
         " DUVA_VALUE: Data type: DUVA_STATUS\tValue: NOT-FOUND"},
        {"proc", value(DUVA_PROC, [&](auto &d) { d.proc = &proc; }),
         " DUVA_VALUE: Data type: DUVA_PROC\tns:2"},
        {"proc none", value(DUVA_PROC, [](auto &d) { d.proc = nullptr; }),
         " DUVA_VALUE: Data type: DUVA_PROC\tNULL"},
        {"bo", value(DUVA_BYTE_OBJECT, [](auto &d) { d.bo.size = 9; }),
         " DUVA_VALUE: Data type: BYTE_OBJECT\tSIZE: 9"},
        {"state", value(DUVA_PROC_STATE, [](auto &d) { d.state = 5; }),
         " DUVA_VALUE: Data type: DUVA_STATE\tValue: 5"},
        {"jobstate via its printer", value(DUVA_JOB_STATE, [](auto &d) { d.jstate = 20; }),
         " Data type: DUVA_JOB_STATE\tValue: TERMINATED"},
        {"locality via its printer", value(DUVA_LOCTYPE, [](auto &d) { d.locality = 2; }),
         " Data type: DUVA_LOCALITY\tValue: CORE"},
        {"regex unprintable", value(DUVA_REGEX, [](auto &) {}),
         " DUVA_VALUE: Data type: UNKNOWN\tValue: UNPRINTABLE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, print(duva_bfrops_base_print_value, &c.v, DUVA_VALUE));
    }
    // A cpuset value with no content makes the printer fail with DUVA_ERR_OUT_OF_RESOURCE. The
    // helper checks that status through its last argument, so the returned text is ignored.
    duva_value_t cpuset{};
    cpuset.type = DUVA_PROC_CPUSET;
    print(duva_bfrops_base_print_value, &cpuset, DUVA_VALUE, nullptr, DUVA_ERR_OUT_OF_RESOURCE);
}

// Covers records that print others inside them, where each level has to extend the prefix. An info
// prints its key first, then its directives and its value on lines indented by a tab; flags of 0
// read UNSPECIFIED.
TEST(BfropBasePrint, InfoPdataPinfoQuery)
{
    duva_info_t info{};
    strcpy(info.key, "duva.job.size");
    info.flags = 0;
    info.value.type = DUVA_UINT32;
    info.value.data.uint32 = 4;
    EXPECT_EQ(" KEY: duva.job.size\n \t Data type: DUVA_INFO_DIRECTIVES\tValue: UNSPECIFIED\n"
              " \t DUVA_VALUE: Data type: DUVA_UINT32\tValue: 4",
              print(duva_bfrops_base_print_info, &info, DUVA_INFO));

    // Proc, key and value share one line here, so the prefix "P" appears once, at the start, and
    // the inner parts are set apart by spaces.
    duva_pdata_t pd{};
    strcpy(pd.proc.nspace, "ns");
    pd.proc.rank = 1;
    strcpy(pd.key, "k");
    pd.value.type = DUVA_INT;
    pd.value.data.integer = 3;
    EXPECT_EQ("P   PROC: ns:1  KEY: k  DUVA_VALUE: Data type: DUVA_INT\tValue: 3",
              print(duva_bfrops_base_print_pdata, &pd, DUVA_PDATA, "P"));

    // This record spans several lines, and the prefix is repeated at the start of each. The state
    // goes through its name table, so 5 reads PROC EXECUTING, and the exit code keeps its sign.
    duva_proc_info_t pi{};
    strcpy(pi.proc.nspace, "ns");
    pi.proc.rank = 0;
    pi.hostname = const_cast<char *>("h");
    pi.executable_name = const_cast<char *>("a.out");
    pi.pid = 12;
    pi.exit_code = -1;
    pi.state = 5;
    EXPECT_EQ("PData type: DUVA_PROC_INFO\tValue:\nP\tPROC: ns:0\nP\tHostname: h\tExecutable: "
              "a.out\nP\tPid: 12\tExit code: -1\tState: PROC EXECUTING",
              print(duva_bfrops_base_print_pinfo, &pi, DUVA_PROC_INFO, "P"));

    // The key list has no count and ends at the null entry, so that entry is required. The infos,
    // by contrast, come with a count, 1 here.
    const char *keys[] = {"a", "b", nullptr};
    // Reuses the info from above, one level deeper. The query passes "Q" and a tab down as the
    // prefix, so the key line starts with one tab and the directives and value lines with two.
    duva_query_t q{const_cast<char **>(keys), &info, 1};
    EXPECT_EQ("QData type: DUVA_QUERY\tValue:\nQ\tKey: a\nQ\tKey: b\n"
              "Q\tKEY: duva.job.size\nQ\t\t Data type: DUVA_INFO_DIRECTIVES\tValue: UNSPECIFIED\n"
              "Q\t\t DUVA_VALUE: Data type: DUVA_UINT32\tValue: 4",
              print(duva_bfrops_base_print_query, &q, DUVA_QUERY, "Q"));
}

} // namespace

namespace
{

// A known code prints as its name. The check of code 500 expects the framework to be closed, so it
// depends on no earlier code in the same process having opened it.
TEST(BfropBasePrint, DataTypeAndStatistics)
{
    uint16_t code = DUVA_PROC_STATS;
    EXPECT_EQ(" Data type: DUVA_DATA_TYPE\tValue: DUVA_PROC_STATS",
              print(duva_bfrops_base_print_datatype, &code, DUVA_DATA_TYPE));
    // Before the framework is open, codes without a fixed name read so.
    code = 500;
    EXPECT_EQ(" Data type: DUVA_DATA_TYPE\tValue: NOT INITIALIZED",
              print(duva_bfrops_base_print_datatype, &code, DUVA_DATA_TYPE));

    // The proc is shown here as [job,3], unlike the "ns:5" form of the proc printer. The prefix
    // starts each of the three lines, and the text ends with a newline, which the one-line
    // printers do not add.
    duva_proc_stats_t ps{};
    ps.node = const_cast<char *>("n1");
    strcpy(ps.proc.nspace, "job");
    ps.proc.rank = 3;
    ps.pid = 77;
    ps.cmd = const_cast<char *>("a.out");
    // The state is a character here and prints as the letter itself, not as a name looked up from
    // a code.
    ps.state = 'R';
    ps.priority = 20;
    ps.num_threads = 4;
    ps.processor = 2;
    // Seconds and microseconds, as in sample_time below: {5, 6} prints as 5.000006, and without
    // the zero padding it would read 5.6.
    ps.time = {5, 6};
    ps.percent_cpu = 12.5f;
    // The memory figures are padded to eight characters with two decimals, so 1.0 is printed with
    // four leading spaces besides the one after the label.
    ps.pss = 1.0f;
    ps.vsize = 2.0f;
    ps.peak_vsize = 3.0f;
    ps.rss = 4.0f;
    ps.sample_time = {100, 7};
    EXPECT_EQ("PDUVA_PROC_STATS SAMPLED AT: 100.000007\nPnode: n1 proc: [job,3] pid: 77 cmd: a.out "
              "state: R pri: 20 #threads: 4 Processor: 2\nP\ttime: 5.000006 cpu: 12.50  PSS:     "
              "1.00  VMsize:     2.00 PeakVMSize:     3.00 RSS:     4.00\n",
              print(duva_bfrops_base_print_proc_stats, &ps, DUVA_PROC_STATS, "P"));

    // Fields left at zero still print, as 0.00 padded to five characters. No disk or net entries
    // are set, so the text ends after the load averages.
    duva_node_stats_t nd{};
    nd.node = const_cast<char *>("n1");
    nd.la = 0.5f;
    nd.total_mem = 10.0f;
    nd.sample_time = {1, 2};
    EXPECT_EQ(" DUVA_NODE_STATS SAMPLED AT: 1.000002\tNode: n1\n Total Mem: 10.00 Free Mem:  0.00 "
              "Buffers:  0.00 Cached:  0.00\n SwapCached:  0.00 SwapTotal:  0.00 SwapFree:  0.00 "
              "Mapped:  0.00\n \tla:  0.50\tla5:  0.00\tla15:  0.00\n",
              print(duva_bfrops_base_print_node_stats, &nd, DUVA_NODE_STATS));

    // The disk counters are printed in hex without 0x: 0x1f appears as 1f and 0xab as ab. Values
    // with letters are used because a number such as 5 would look the same in decimal.
    duva_disk_stats_t dk{};
    dk.disk = const_cast<char *>("sda");
    dk.num_reads_completed = 0x1f;
    dk.weighted_milliseconds_io = 0xab;
    EXPECT_EQ(" DUVA_DISK_STATS Disk: sda\n NumReadsCompleted: 1f NumReadsMerged: 0 "
              "NumSectorsRead: 0 MillisecReading: 0\n NumWritesCompleted: 0 NumWritesMerged: 0 "
              "NumSectorsWrote: 0 MillisecWriting: 0\n NumIOsInProgress: 0 MillisecondsIO: 0 "
              "WeightedMillisecsIO: ab\n",
              print(duva_bfrops_base_print_disk_stats, &dk, DUVA_DISK_STATS));
}

} // namespace
