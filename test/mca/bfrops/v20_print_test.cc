/*
 * Text forms of the "v20" module, written from the version's own formats.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/bfrops/v20/bfrops_v20.h"
#include "bfrops_test_util.h"
#include "common/duva_strings.h"

namespace
{

// Compares the exact text, tabs and line breaks included, that duva20_bfrop_print builds from
// typed items. The tests hand a prefix, an item and a type code to the fixture's print(), which
// expects success, takes the text over as a std::string and frees the original. Plain types and
// missing items run through tables; the composite types then show how the form of one item is
// nested in another, with the prefix repeated on each inner line. The last test calls the printer
// directly, because it looks at a null text and at error codes.
class V20Print : public duva_test::ModuleFixture
{
  protected:
    V20Print() : ModuleFixture("v20") {}

    std::string print(const char *prefix, const void *src, duva_data_type_t type)
    {
        char *out = nullptr;
        duva_status_t rc = duva20_bfrop_print(&out, prefix, src, type);
        EXPECT_EQ(DUVA_SUCCESS, rc);
        std::string s = (nullptr == out) ? "<none>" : out;
        free(out);
        return s;
    }
};

TEST_F(V20Print, SimpleForms)
{
    const bool t = true;
    const uint8_t byte = 0xab;
    const int i = -3;
    const uint32_t u32 = 7;
    const int64_t i64 = -9;
    const double d = 1.5;
    // The microseconds must be padded to six digits: 42 prints as 5.000042, where unpadded text
    // would read 5.42.
    const struct timeval tv = {5, 42};
    const duva_status_t st = DUVA_ERR_NOT_FOUND;
    const uint8_t persist = 2;
    const duva_scope_t scope = DUVA_GLOBAL;
    const duva_data_range_t range = 2;
    const uint8_t cmd = DUVA_FENCENB_CMD;
    const duva_info_directives_t dirs = 1;
    const duva_proc_state_t state = 5;
    const duva_alloc_directive_t adir = 2;
    // The bytes pointer is null although the size is 12, so the printer can report only the size
    // and must not read the content. The array below does the same with 4 items.
    const duva_byte_object_t bo = {nullptr, 12};
    const duva_rank_t rank = 7, wild = DUVA_RANK_WILDCARD;
    const duva_data_array_t darray = {DUVA_INT32, 4, nullptr};

    // The items are passed as untyped pointers and the type code alone tells the printer how many
    // bytes to read. Each variable above must therefore have the width of its type, such as one
    // byte for DUVA_COMMAND.
    struct Case {
        const void *src;
        duva_data_type_t type;
        const char *want;
    } cases[] = {
        {&t, DUVA_BOOL, "p:Data type: DUVA_BOOL\tValue: TRUE"},
        {&byte, DUVA_BYTE, "p:Data type: DUVA_BYTE\tValue: ab"},
        {"hi", DUVA_STRING, "p:Data type: DUVA_STRING\tValue: hi"},
        {&i, DUVA_INT, "p:Data type: DUVA_INT\tValue: -3"},
        {&u32, DUVA_UINT32, "p:Data type: DUVA_UINT32\tValue: 7"},
        {&i64, DUVA_INT64, "p:Data type: DUVA_INT64\tValue: -9"},
        {&d, DUVA_DOUBLE, "p:Data type: DUVA_DOUBLE\tValue: 1.500000"},
        {&tv, DUVA_TIMEVAL, "p:Data type: DUVA_TIMEVAL\tValue: 5.000042"},
        {&st, DUVA_STATUS, "p:Data type: DUVA_STATUS\tValue: NOT-FOUND"},
        {&persist, DUVA_PERSIST, "p:Data type: DUVA_PERSIST\tValue: 2"},
        {&scope, DUVA_SCOPE, "p:Data type: DUVA_SCOPE\tValue: SHARE ACROSS ALL NODES"},
        {&range, DUVA_DATA_RANGE, "p:Data type: DUVA_DATA_RANGE\tValue: AVAIL ON LOCAL NODE ONLY"},
        {&cmd, DUVA_COMMAND, "p:Data type: DUVA_CMD\tValue: FENCE"},
        {&dirs, DUVA_INFO_DIRECTIVES, "p:Data type: DUVA_INFO_DIRECTIVES\tValue: REQUIRED"},
        {&state, DUVA_PROC_STATE, "p:Data type: DUVA_PROC_STATE\tValue: PROC EXECUTING"},
        {&adir, DUVA_ALLOC_DIRECTIVE, "p:Data type: DUVA_ALLOC_DIRECTIVE\tValue: EXTEND"},
        {&bo, DUVA_BYTE_OBJECT, "p:Data type: DUVA_BYTE_OBJECT\tSize: 12"},
        {&bo, DUVA_COMPRESSED_STRING, "p:Data type: DUVA_BYTE_OBJECT\tSize: 12"},
        {&rank, DUVA_PROC_RANK, "p:Data type: DUVA_PROC_RANK\tValue: 7"},
        {&wild, DUVA_PROC_RANK, "p:Data type: DUVA_PROC_RANK\tValue: DUVA_RANK_WILDCARD"},
        {&darray, DUVA_DATA_ARRAY, "p:Data type: DUVA_DATA_ARRAY\tSize: 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.want, print("p:", c.src, c.type));
    }
    // Without a prefix the text starts with one space, not with nothing.
    EXPECT_EQ(" Data type: DUVA_BOOL\tValue: TRUE", print(nullptr, &t, DUVA_BOOL));
}

/* Fault fix: every printer tests for a missing item, also those whose form
 * had no "NULL pointer" text. */
TEST_F(V20Print, MissingItemsPrintTheNullForm)
{
    // The printed name is kept apart from the type code because the two can differ: DUVA_COMMAND
    // prints as DUVA_CMD.
    struct Case {
        duva_data_type_t type;
        const char *name;
    } cases[] = {
        {DUVA_STRING, "DUVA_STRING"},
        {DUVA_TIME, "DUVA_TIME"},
        {DUVA_SCOPE, "DUVA_SCOPE"},
        {DUVA_DATA_RANGE, "DUVA_DATA_RANGE"},
        {DUVA_COMMAND, "DUVA_CMD"},
        {DUVA_PROC_STATE, "DUVA_PROC_STATE"},
        {DUVA_PROC_RANK, "DUVA_PROC_RANK"},
        {DUVA_DATA_ARRAY, "DUVA_DATA_ARRAY"},
        {DUVA_VALUE, "DUVA_VALUE"},
        {DUVA_PROC, "DUVA_PROC"},
        {DUVA_INFO, "DUVA_INFO"},
        {DUVA_QUERY, "DUVA_QUERY"},
        {DUVA_BYTE_OBJECT, "DUVA_BYTE_OBJECT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Composite types fall back to this common form as well: a null DUVA_PROC gives "Data
        // type: DUVA_PROC" and not its usual "PROC:" start.
        EXPECT_EQ(std::string("p:Data type: ") + c.name + "\tValue: NULL pointer",
                  print("p:", nullptr, c.type));
    }
}

TEST_F(V20Print, ProcForms)
{
    duva_proc_t p = {"ns", 4};
    EXPECT_EQ("p:PROC: ns:4", print("p:", &p, DUVA_PROC));
    // The two reserved ranks print by name; an ordinary rank, such as 4 above, prints as a number.
    p.rank = DUVA_RANK_WILDCARD;
    EXPECT_EQ("p:PROC: ns:DUVA_RANK_WILDCARD", print("p:", &p, DUVA_PROC));
    p.rank = DUVA_RANK_UNDEF;
    EXPECT_EQ("p:PROC: ns:DUVA_RANK_UNDEF", print("p:", &p, DUVA_PROC));
}

TEST_F(V20Print, ValueForms)
{
    // The value in the fourth case stores only a pointer to this process, so it has to outlive the
    // loop.
    duva_proc_t proc = {"ns", 2};
    struct Case {
        duva_value_t v;
        const char *want;
    } cases[6] = {};
    // A bool prints as TRUE on its own, but inside a value it has no form, and the text then does
    // not even name its type. The call still succeeds.
    cases[0].v.type = DUVA_BOOL;
    cases[0].want = "p:DUVA_VALUE: Data type: UNKNOWN\tValue: UNPRINTABLE";
    cases[1].v.type = DUVA_UNDEF;
    cases[1].want = "p:DUVA_VALUE: Data type: DUVA_UNDEF";
    cases[2].v.type = DUVA_SCOPE;
    cases[2].v.data.scope = DUVA_LOCAL;
    cases[2].want = "p:DUVA_VALUE: Data type: DUVA_SCOPE\tValue: SHARE ON LOCAL NODE ONLY";
    // A process inside a value follows its type name after a tab, without the "Value:" label of
    // the scalar forms.
    cases[3].v.type = DUVA_PROC;
    cases[3].v.data.proc = &proc;
    cases[3].want = "p:DUVA_VALUE: Data type: DUVA_PROC\tns:2";
    // The same state is labelled DUVA_STATE here but DUVA_PROC_STATE when it is printed on its
    // own.
    cases[4].v.type = DUVA_PROC_STATE;
    cases[4].v.data.state = 5;
    cases[4].want = "p:DUVA_VALUE: Data type: DUVA_STATE\tValue: PROC EXECUTING";
    cases[5].v.type = DUVA_INT;
    cases[5].v.data.integer = -4;
    cases[5].want = "p:DUVA_VALUE: Data type: DUVA_INT\tValue: -4";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.want, print("p:", &c.v, DUVA_VALUE));
    }
}

TEST_F(V20Print, CompositeForms)
{
    duva_info_t info = {};
    strcpy(info.key, "k");
    // Directives print as hexadecimal digits without 0x: 0x10 appears as 10, where decimal would
    // give 16.
    info.flags = 0x10;
    info.value.type = DUVA_UINT8;
    info.value.data.uint8 = 9;
    EXPECT_EQ("p:KEY: k DIRECTIVES: 10  DUVA_VALUE: Data type: DUVA_UINT8\tValue: 9",
              print("p:", &info, DUVA_INFO));

    duva_pdata_t pd = {};
    strcpy(pd.proc.nspace, "n");
    pd.proc.rank = 1;
    strcpy(pd.key, "k");
    pd.value.type = DUVA_STRING;
    // The field is a plain char pointer, so the literal needs a cast. That holds only while the
    // text is read, never written or freed.
    pd.value.data.string = const_cast<char *>("v");
    EXPECT_EQ("p:   PROC: n:1  KEY: k  DUVA_VALUE: Data type: DUVA_STRING\tValue: v",
              print("p:", &pd, DUVA_PDATA));

    // The fields run in the order process, host name, executable, pid 11, exit code 2 and state 5,
    // and each printed line after the first starts with the prefix and a tab.
    duva_proc_info_t pi = {{"n", 3}, const_cast<char *>("h"), const_cast<char *>("e"), 11, 2, 5};
    EXPECT_EQ("p:Data type: DUVA_PROC_INFO\tValue:\np:\tPROC: n:3\np:\tHostname: h\tExecutable: e\n"
              "p:\tPid: 11\tExit code: 2\tState: PROC EXECUTING",
              print("p:", &pi, DUVA_PROC_INFO));

    // No key count is passed, so the closing nullptr is what ends the list.
    char *keys[] = {const_cast<char *>("a"), const_cast<char *>("b"), nullptr};
    duva_query_t q = {keys, &info, 1};
    EXPECT_EQ("p:Data type: DUVA_QUERY\tValue:\np:\tKey: a\np:\tKey: b\n"
              "p:\tKEY: k DIRECTIVES: 10  DUVA_VALUE: Data type: DUVA_UINT8\tValue: 9",
              print("p:", &q, DUVA_QUERY));
}

TEST_F(V20Print, InfoArrayForm)
{
    duva_info_t infos[2] = {};
    strcpy(infos[0].key, "a");
    infos[0].value.type = DUVA_STRING;
    infos[0].value.data.string = const_cast<char *>("x");
    // The second entry gets no value. Its zeroed type prints as DUVA_UNDEF, and nothing follows
    // it, not even a line break.
    strcpy(infos[1].key, "b");
    infos[1].flags = 2;
    duva_info_array_t a = {2, infos};
    EXPECT_EQ(
        "p:ARRAY SIZE: 2\np:\tKEY: a DIRECTIVES: 0  DUVA_VALUE: Data type: DUVA_STRING\tValue: x"
        "\np:\tKEY: b DIRECTIVES: 2  DUVA_VALUE: Data type: DUVA_UNDEF",
        print("p:", &a, DUVA_INFO_ARRAY));
    duva_info_array_t empty = {0, nullptr};
    /* A missing prefix is the empty text in this form alone. */
    EXPECT_EQ("ARRAY SIZE: 0", print(nullptr, &empty, DUVA_INFO_ARRAY));
}

TEST_F(V20Print, NoTextAndRefusals)
{
    duva_buffer_t b = {};
    char *out = nullptr;
    // A buffer has no text form: the call succeeds and leaves the output null, so callers must not
    // take success as proof of a string.
    EXPECT_EQ(DUVA_SUCCESS, duva20_bfrop_print(&out, "p", &b, DUVA_BUFFER));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva20_bfrop_print(&out, "p", &b, DUVA_IOF_CHANNEL));
    // DUVA_BOOL is a printable type, so it is the null output pointer that causes the refusal.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva20_bfrop_print(nullptr, "p", &b, DUVA_BOOL));
}

} // namespace
