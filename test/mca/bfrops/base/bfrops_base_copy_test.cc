/*
 * Deep copies: the dispatcher, the standard copy's widths, the bounded
 * fields, and the element types a data array may be copied with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mca/bfrops/bfrops_test_util.h"

namespace
{

using duva_test::ModuleScope;

// Sends each copy through the dispatcher with the v3 type table. Tests that call a
// duva_bfrops_base copy function directly bypass the table lookup.
class BfropsCopy : public ::testing::Test
{
  protected:
    BfropsCopy() : v3_("v3") {}
    duva_status_t copy(void **dest, const void *src, duva_data_type_t t)
    {
        return duva_bfrops_base_copy(v3_.types(), dest, src, t);
    }
    ModuleScope v3_;
};

TEST_F(BfropsCopy, DispatcherRefusesMissingArgumentsAndUnknownCodes)
{
    int v = 1;
    void *out = nullptr;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, copy(nullptr, &v, DUVA_INT));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, copy(&out, nullptr, DUVA_INT));
    // Neither 0 nor 70 has a copy entry in the v3 table. A refused call must also leave the
    // caller's pointer alone, which the null check at the end shows.
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, copy(&out, &v, 0));
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, copy(&out, &v, 70));
    EXPECT_EQ(nullptr, out);
}

TEST_F(BfropsCopy, StandardCopyAllocatesTheTypesWidth)
{
    double d = 2.5;
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_std_copy(&out, &d, DUVA_DOUBLE));
    EXPECT_EQ(2.5, *static_cast<double *>(out));
    free(out);
    duva_data_type_t t = DUVA_INFO;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_std_copy(&out, &t, DUVA_DATA_TYPE));
    EXPECT_EQ(DUVA_INFO, *static_cast<duva_data_type_t *>(out));
    free(out);
    // The pointer still holds the address just freed; clearing it lets the last check show that
    // the refusal wrote nothing.
    out = nullptr;
    // A string has no fixed width to allocate, and copying only its pointer would leave two owners
    // of one text, so it needs its own copy function.
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva_bfrops_base_std_copy(&out, "x", DUVA_STRING));
    EXPECT_EQ(nullptr, out);
}

TEST_F(BfropsCopy, AbsentTextsCopyAsAbsent)
{
    // Starting from a non-null value proves that the copy stores null itself instead of merely
    // leaving the pointer untouched.
    void *out = reinterpret_cast<void *>(0x1);
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_copy_string(&out, nullptr, DUVA_STRING));
    EXPECT_EQ(nullptr, out);
}

TEST_F(BfropsCopy, KeysAndNamespacesAreCutToTheirFields)
{
    std::string key(600, 'k');
    std::string ns(300, 'n');
    duva_pdata_t pd = {};
    // Both fields are filled to their last byte, so the copy must stop at the field's size rather
    // than look for a terminator. It keeps 511 of the key's 512 bytes and 255 of the namespace's
    // 256, leaving one for the terminator.
    memcpy(pd.key, key.data(), sizeof(pd.key)); /* no terminator inside the field */
    memcpy(pd.proc.nspace, ns.data(), sizeof(pd.proc.nspace));
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, &pd, DUVA_PDATA));
    auto *c = static_cast<duva_pdata_t *>(out);
    EXPECT_EQ(std::string(511, 'k'), c->key);
    EXPECT_EQ(std::string(255, 'n'), c->proc.nspace);
    free(out);
}

TEST_F(BfropsCopy, KvalCopiesAreObjectsWithTheirOwnValue)
{
    duva_kval_t *src = DUVA_NEW(duva_kval_t);
    src->key = strdup("k");
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, src, DUVA_KVAL));
    auto *kv = static_cast<duva_kval_t *>(out);
    EXPECT_STREQ("k", kv->key);
    EXPECT_EQ(nullptr, kv->value);
    // A copied item is a counted object, so it is released; the plain records copied in other
    // tests are passed to free instead.
    DUVA_RELEASE(kv);

    src->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    duva_value_load(src->value, "v", DUVA_STRING);
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, src, DUVA_KVAL));
    kv = static_cast<duva_kval_t *>(out);
    ASSERT_NE(nullptr, kv->value);
    EXPECT_NE(src->value, kv->value);
    EXPECT_STREQ("v", kv->value->data.string);
    // Releasing the source before reading the copy again shows that the string is separate too;
    // the pointer comparison above covers only the value records.
    DUVA_RELEASE(src);
    EXPECT_STREQ("v", kv->value->data.string) << "independent of the source";
    DUVA_RELEASE(kv);
}

TEST_F(BfropsCopy, DataArraysCopyTheirElementsByType)
{
    duva_rank_t ranks[3] = {1, 2, DUVA_RANK_WILDCARD};
    duva_data_array_t d = {DUVA_PROC_RANK, 3, ranks};
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, &d, DUVA_DATA_ARRAY));
    auto *c = static_cast<duva_data_array_t *>(out);
    ASSERT_EQ(3u, c->size);
    EXPECT_NE(static_cast<void *>(ranks), c->array);
    EXPECT_EQ(0, memcmp(ranks, c->array, sizeof(ranks)));
    // The destruct frees the elements and their array but not the record, which the copy allocated
    // separately and the caller must free.
    duva_darray_destruct(c);
    free(c);

    // An empty array keeps its element type and has no storage, so freeing the record alone is
    // enough.
    duva_data_array_t none = {DUVA_STRING, 0, nullptr};
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, &none, DUVA_DATA_ARRAY));
    c = static_cast<duva_data_array_t *>(out);
    EXPECT_EQ(DUVA_STRING, c->type);
    EXPECT_EQ(0u, c->size);
    EXPECT_EQ(nullptr, c->array);
    free(c);

    // The inner array is empty, a form the copy has just accepted by itself, so the refusal is
    // about nesting and not about its contents.
    duva_data_array_t inner = {DUVA_INT, 0, nullptr};
    duva_data_array_t nested = {DUVA_DATA_ARRAY, 1, &inner};
    out = nullptr;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, copy(&out, &nested, DUVA_DATA_ARRAY));
    EXPECT_EQ(nullptr, out);
    uint8_t states[2] = {1, 2};
    // These element types are reported as unknown, a different error from the one for nested
    // arrays. In both cases no partly built record may reach the caller.
    for (duva_data_type_t t : {DUVA_PROC_STATE, DUVA_JOB_STATE, DUVA_TOPO}) {
        SCOPED_TRACE(t);
        duva_data_array_t refused = {t, 2, states};
        EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, copy(&out, &refused, DUVA_DATA_ARRAY));
        EXPECT_EQ(nullptr, out);
    }
}

TEST_F(BfropsCopy, ApplicationsAndQueriesCarryEveryInfo)
{
    duva_info_t infos[3] = {};
    for (int i = 0; i < 3; ++i) {
        snprintf(infos[i].key, sizeof(infos[i].key), "key%d", i);
        // Flags 0, 1 and 2 and numbered keys make each info distinct, so a copy that repeated or
        // reordered entries would show.
        infos[i].flags = static_cast<duva_info_directives_t>(i);
        duva_value_load(&infos[i].value, "val", DUVA_STRING);
    }
    char *argv[] = {const_cast<char *>("a"), nullptr};
    // The application only borrows the argument list and the infos, so it is never destructed
    // itself; the infos are released once, at the end of the test.
    duva_app_t app = {const_cast<char *>("cmd"), argv, nullptr, nullptr, 2, infos, 3};
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, &app, DUVA_APP));
    auto *a = static_cast<duva_app_t *>(out);
    ASSERT_EQ(3u, a->ninfo);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].flags, a->info[i].flags);
        EXPECT_STREQ("val", a->info[i].value.data.string);
        // Equal text at a different address shows a deep copy, which is what allows both sides to
        // be destructed.
        EXPECT_NE(infos[i].value.data.string, a->info[i].value.data.string);
    }
    EXPECT_STREQ("a", a->argv[0]);
    EXPECT_EQ(nullptr, a->env);
    // Destructing an element releases what the record holds; the record itself still has to be
    // freed.
    duva_bfrops_base_destruct_element(a, DUVA_APP);
    free(a);

    duva_query_t q = {nullptr, infos, 3};
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, &q, DUVA_QUERY));
    auto *qc = static_cast<duva_query_t *>(out);
    EXPECT_EQ(3u, qc->nqual);
    EXPECT_STREQ("key2", qc->qualifiers[2].key);
    duva_bfrops_base_destruct_element(qc, DUVA_QUERY);
    free(qc);
    // Keys and flags lie inside the info, so only the loaded values own memory. This waits until
    // the query, which shares the same infos, has been copied.
    for (auto &i : infos) {
        duva_value_destruct(&i.value);
    }
}

TEST_F(BfropsCopy, ProcessStatisticsLeaveTheCpuShareBehind)
{
    duva_proc_stats_t ps = {};
    ps.percent_cpu = 55.5f;
    ps.priority = 3;
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_copy_proc_stats(&out, &ps, DUVA_PROC_STATS));
    // The copy succeeds yet reports a share of 0 instead of 55.5, so code that needs the figure
    // must read it from the source. The priority shows that other fields do travel.
    EXPECT_EQ(0.0f, static_cast<duva_proc_stats_t *>(out)->percent_cpu);
    EXPECT_EQ(3, static_cast<duva_proc_stats_t *>(out)->priority);
    free(out);
}

/* The older versions' info arrays copy deeply, so source and copy can both
 * be released. */
TEST_F(BfropsCopy, InfoArrayCopiesOwnTheirValues)
{
    duva_info_t infos[1] = {};
    strcpy(infos[0].key, "k");
    duva_value_load(&infos[0].value, "text", DUVA_STRING);
    duva_info_array_t src = {1, infos};
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, copy(&out, &src, DUVA_INFO_ARRAY));
    auto *c = static_cast<duva_info_array_t *>(out);
    EXPECT_NE(infos[0].value.data.string, c->array[0].value.data.string);
    // The source text is freed before the copy is read, so a shared pointer would be caught here
    // and again as a double free at the destruct below.
    duva_value_destruct(&infos[0].value);
    EXPECT_STREQ("text", c->array[0].value.data.string);
    duva_bfrops_base_destruct_element(c, DUVA_INFO_ARRAY);
    free(c);
}

} // namespace
