/*
 * Text forms of the "v12" module, written from the version's own formats.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/bfrops/v12/bfrops_v12.h"
#include "bfrops_test_util.h"

namespace
{

class V12Print : public duva_test::ModuleFixture
{
  protected:
    V12Print() : ModuleFixture("v12") {}

    // Calls the version's print entry directly and hands the text back as a string. The check on
    // the status is not fatal, so a failed call still reaches the conversion below.
    std::string print(const char *prefix, const void *src, duva_data_type_t type)
    {
        char *out = nullptr;
        EXPECT_EQ(DUVA_SUCCESS, duva12_bfrop_print(&out, prefix, src, type));
        // A string must not be built from a null pointer. The placeholder makes the caller's
        // comparison fail with readable text instead.
        std::string s = (nullptr == out) ? "<none>" : out;
        free(out);
        return s;
    }
};

TEST_F(V12Print, ScalarForms)
{
    const uint8_t one = 1;
    const int32_t i = -3;
    const uint64_t u64 = 9;
    const float f = 0.25f;
    // Seven microseconds must be padded to six digits, giving 3.000007 and not 3.7.
    const struct timeval tv = {3, 7};
    const uint8_t persist = 4;
    // Only the size appears in the expected text, so null bytes with a size of 5 are enough here.
    const duva_byte_object_t bo = {nullptr, 5};
    const pid_t pid = 12;
    // For a text the source is the characters themselves, whereas unpacking a text takes the
    // address of a pointer.
    struct Case {
        const void *src;
        duva_data_type_t type;
        const char *want;
    } cases[] = {
        {&one, DUVA_BOOL, "p:Data type: DUVA_BOOL\tValue: TRUE"},
        {&one, DUVA_BYTE, "p:Data type: DUVA_BYTE\tValue: 1"},
        {"txt", DUVA_STRING, "p:Data type: DUVA_STRING\tValue: txt"},
        {&i, DUVA_INT, "p:Data type: DUVA_INT\tValue: -3"},
        {&i, DUVA_INT32, "p:Data type: DUVA_INT32\tValue: -3"},
        {&pid, DUVA_PID, "p:Data type: DUVA_PID\tValue: 12"},
        {&u64, DUVA_UINT64, "p:Data type: DUVA_UINT64\tValue: 9"},
        {&f, DUVA_FLOAT, "p:Data type: DUVA_FLOAT\tValue: 0.250000"},
        {&tv, DUVA_TIMEVAL, "p:Data type: DUVA_TIMEVAL\tValue: 3.000007"},
        {&persist, DUVA_PERSIST, "p:Data type: DUVA_PERSIST\tValue: 4"},
        {&bo, DUVA_BYTE_OBJECT, "p:Data type: DUVA_BYTE_OBJECT\tSize: 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.want, print("p:", c.src, c.type));
    }
    // Without a prefix a scalar starts with one blank; an info array, tested below, starts with
    // nothing.
    EXPECT_EQ(" Data type: DUVA_BOOL\tValue: TRUE", print(nullptr, &one, DUVA_BOOL));
    // A null source is not an error: the call succeeds and the text says so.
    EXPECT_EQ("p:Data type: DUVA_INT\tValue: NULL pointer", print("p:", nullptr, DUVA_INT));
    EXPECT_EQ("p:Data type: DUVA_BYTE_OBJECT\tValue: NULL pointer",
              print("p:", nullptr, DUVA_BYTE_OBJECT));
}

TEST_F(V12Print, PrintersDoNotLookAtTheTypeCode)
{
    // The bool printer is handed the code of a text on purpose. It still reads a bool and names
    // its own type.
    const bool t = true;
    char *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_print_bool(&out, "x", &t, DUVA_STRING));
    EXPECT_STREQ("xData type: DUVA_BOOL\tValue: TRUE", out);
    free(out);
}

TEST_F(V12Print, ValueProcAndComposites)
{
    // A bool prints by itself but not inside a value, where the result is UNKNOWN and the call
    // still succeeds.
    duva_value_t v = {};
    v.type = DUVA_BOOL;
    EXPECT_EQ("p:DUVA_VALUE: Data type: UNKNOWN\tValue: UNPRINTABLE", print("p:", &v, DUVA_VALUE));
    v.type = DUVA_UINT16;
    v.data.uint16 = 8;
    EXPECT_EQ("p:DUVA_VALUE: Data type: DUVA_UINT16\tValue: 8", print("p:", &v, DUVA_VALUE));

    // The wildcard rank is printed as a signed number, hence -2.
    duva_proc_t p = {"ns", DUVA_RANK_WILDCARD};
    EXPECT_EQ("p:PROC: ns:-2", print("p:", &p, DUVA_PROC));

    duva_info_t info = {};
    strcpy(info.key, "k");
    info.flags = 3; /* not printed */
    info.value.type = DUVA_INT32;
    info.value.data.int32 = 4;
    EXPECT_EQ("p:KEY: k  DUVA_VALUE: Data type: DUVA_INT32\tValue: 4",
              print("p:", &info, DUVA_INFO));

    duva_pdata_t pd = {};
    strcpy(pd.proc.nspace, "n");
    pd.proc.rank = 1;
    strcpy(pd.key, "k");
    // A plain copy will do because the value holds an integer and owns no memory.
    pd.value = info.value;
    EXPECT_EQ("p:   PROC: n:1  KEY: k  DUVA_VALUE: Data type: DUVA_INT32\tValue: 4",
              print("p:", &pd, DUVA_PDATA));
}

TEST_F(V12Print, InfoArrayForm)
{
    // The array and its texts live on the stack or in literals, so nothing here may be destructed.
    duva_info_t infos[2] = {};
    strcpy(infos[0].key, "a");
    infos[0].value.type = DUVA_INT32;
    infos[0].value.data.int32 = 1;
    strcpy(infos[1].key, "b");
    infos[1].value.type = DUVA_STRING;
    infos[1].value.data.string = const_cast<char *>("s");
    duva_info_array_t a = {2, infos};
    // The prefix is repeated on each line, followed by a tab for an element. Line breaks come
    // before elements, so the text does not end with one.
    EXPECT_EQ("p:ARRAY SIZE: 2\np:\tKEY: a  DUVA_VALUE: Data type: DUVA_INT32\tValue: 1"
              "\np:\tKEY: b  DUVA_VALUE: Data type: DUVA_STRING\tValue: s",
              print("p:", &a, DUVA_INFO_ARRAY));
    duva_info_array_t empty = {0, nullptr};
    EXPECT_EQ("ARRAY SIZE: 0", print(nullptr, &empty, DUVA_INFO_ARRAY));
}

TEST_F(V12Print, StubsAndRefusals)
{
    const uint8_t b = 1;
    // Starts as a non-null marker so that the null check further down shows that a print call
    // wrote it. It must never be read or freed.
    char *out = reinterpret_cast<char *>(0x1);
    for (duva_data_type_t t : {DUVA_QUERY, DUVA_SCOPE, DUVA_PROC_RANK, DUVA_STATUS}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva12_bfrop_print(&out, "p", &b, t));
    }
    duva_app_t app = {};
    // An app is accepted but yields no text, so success alone does not mean there is something to
    // print.
    EXPECT_EQ(DUVA_SUCCESS, duva12_bfrop_print(&out, "p", &app, DUVA_APP));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva12_bfrop_print(&out, "p", &b, DUVA_IOF_CHANNEL));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva12_bfrop_print(nullptr, "p", &b, DUVA_BOOL));
}

} // namespace
