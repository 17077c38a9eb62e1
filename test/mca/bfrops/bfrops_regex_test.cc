/*
 * DUVA_REGEX through the versions that share the base routines: a value
 * keeps the whole form of a regular expression (a compressed form holds NUL
 * bytes) through load, pack, unpack, copy and transfer, and data that ends
 * inside a regular expression reads as the end of the data.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bfrops_test_util.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/compress/preg_compress_form.h"
#include "util/argv.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;

// The versions that carry DUVA_REGEX ("v3" and "v21" end before its code).
const char *const kVersions[] = {"v4", "v41"};

// Names no range expression shortens, so the list is compressed.
std::string node_list(int n)
{
    std::string nodes;
    for (int i = 0; i < n; ++i) {
        nodes += (0 == i ? "" : ",") + std::string("compute-node-") + std::to_string(i * 7 % 1000) +
                 ".cluster";
    }
    return nodes;
}

/* A compressed form of a long node list, with its length. */
struct CompressedForm {
    std::string nodes = node_list(300);
    char *text = nullptr;
    size_t len = 0;

    CompressedForm()
    {
        EXPECT_EQ(DUVA_SUCCESS,
                  duva_preg_compress_module.generate_node_regex(nodes.c_str(), &text));
        EXPECT_TRUE(duva::preg::looks_compressed(text));
        char *copy = nullptr;
        EXPECT_EQ(DUVA_SUCCESS, duva_preg.copy(&copy, &len, text));
        free(copy);
        // The form holds NUL bytes well before its end.
        EXPECT_LT(strlen(text) + 1, len);
    }
    ~CompressedForm() { free(text); }
    CompressedForm(const CompressedForm &) = delete;
    CompressedForm &operator=(const CompressedForm &) = delete;
};

/* The value holds the whole form, and it still names every node. */
void expect_whole_form(const duva_value_t &v, const CompressedForm &form)
{
    ASSERT_EQ(DUVA_REGEX, v.type);
    ASSERT_EQ(form.len, v.data.bo.size);
    ASSERT_NE(nullptr, v.data.bo.bytes);
    EXPECT_EQ(0, memcmp(form.text, v.data.bo.bytes, form.len));
    char **names = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_preg.parse_nodes(v.data.bo.bytes, &names));
    char *joined = duva_argv_join(names, ',');
    EXPECT_EQ(form.nodes, joined);
    free(joined);
    duva_argv_free(names);
}

TEST(BfropsRegex, CompressedValueSurvivesLoadPackUnpackCopyAndTransfer)
{
    for (const char *version : kVersions) {
        SCOPED_TRACE(version);
        ModuleScope scope(version);
        ASSERT_TRUE(scope.knows(DUVA_REGEX));
        duva_bfrops_module_t *m = scope.module();
        CompressedForm form;

        duva_value_t loaded;
        m->value_load(&loaded, form.text, DUVA_REGEX);
        expect_whole_form(loaded, form);

        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, m->pack(buf.get(), &loaded, 1, DUVA_VALUE));
        duva_value_t unpacked;
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, m->unpack(buf.get(), &unpacked, &n, DUVA_VALUE));
        ASSERT_EQ(1, n);
        expect_whole_form(unpacked, form);

        duva_value_t *copied = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, m->copy(reinterpret_cast<void **>(&copied), &unpacked, DUVA_VALUE));
        ASSERT_NE(nullptr, copied);
        expect_whole_form(*copied, form);

        duva_value_t moved;
        ASSERT_EQ(DUVA_SUCCESS, m->value_xfer(&moved, copied));
        expect_whole_form(moved, form);

        duva_value_destruct(&moved);
        duva_value_destruct(copied);
        free(copied);
        duva_value_destruct(&unpacked);
        duva_value_destruct(&loaded);
    }
}

/* A value that carries a regular expression without its length (built by
 * hand) still transfers whole: the service knows the form's length. */
TEST(BfropsRegex, TransferOfAValueWithoutLengthTakesTheFormsLength)
{
    ModuleScope scope("v41");
    CompressedForm form;
    duva_value_t bare;
    bare.type = DUVA_REGEX;
    bare.data.bo.bytes = form.text;
    bare.data.bo.size = 0;
    duva_value_t moved;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_value_xfer(&moved, &bare));
    expect_whole_form(moved, form);
    duva_value_destruct(&moved);
}

/* Every cut of a run of regular expressions (one of each form) reads as the
 * end of the data or a failed read, as for every other type, never as a
 * service that is not set up. */
TEST(BfropsRegex, CutRegexReadsAsTheEndOfTheData)
{
    for (const char *version : kVersions) {
        SCOPED_TRACE(version);
        ModuleScope scope(version);
        ASSERT_TRUE(scope.knows(DUVA_REGEX));
        duva_bfrops_module_t *m = scope.module();
        CompressedForm form;
        const char *texts[] = {"raw:a,b", "duva[node[1:1-3]]", form.text};

        Buffer whole;
        ASSERT_EQ(DUVA_SUCCESS, m->pack(whole.get(), texts, 3, DUVA_REGEX));
        const std::vector<uint8_t> bytes = whole.bytes();
        for (size_t len = 0; len < bytes.size(); ++len) {
            SCOPED_TRACE("cut after " + std::to_string(len) + " bytes");
            Buffer cut;
            cut.load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len));
            char *out[3] = {nullptr, nullptr, nullptr};
            int32_t n = 3;
            duva_status_t rc = m->unpack(cut.get(), out, &n, DUVA_REGEX);
            EXPECT_TRUE(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc ||
                        DUVA_ERR_UNPACK_FAILURE == rc)
                << "status " << rc;
            // A failed read leaves the caller owning nothing.
            EXPECT_EQ(0, n);
        }

        // The whole run still reads back.
        char *out[3] = {nullptr, nullptr, nullptr};
        int32_t n = 3;
        ASSERT_EQ(DUVA_SUCCESS, m->unpack(whole.get(), out, &n, DUVA_REGEX));
        EXPECT_STREQ(texts[0], out[0]);
        EXPECT_STREQ(texts[1], out[1]);
        EXPECT_EQ(0, memcmp(form.text, out[2], form.len));
        for (char *t : out) {
            free(t);
        }
    }
}

} // namespace
