/*
 * Storing into the hash module: scopes, the own process's copy, special
 * keys and process data arrays; then collected data from a fence in both
 * key formats and both buffer types through a two-namespace tracker, and a
 * direct data request assembled by a server and accepted by a client.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mca/gds/hash/gds_hash.h"
#include "mca/pcompress/pcompress.h"
#include "server/core/server_records.h"
#include "support/gds_env.h"
#include "util/argv.h"
#include "util/hash.h"

using duva_test::GdsEnv;
using duva_test::KvList;
using duva_test::new_kval_str;
using duva_test::new_kval_u32;
using duva_test::proc;

namespace
{

// The uint32 stored for rank under key in ht, or the status as a negative
// number.
int64_t stored(duva_hash_table_t *ht, duva_rank_t rank, const char *key)
{
    // The fetch hands out a value that belongs to the caller, so its contents are destructed and
    // the structure itself is freed.
    duva_value_t *v = nullptr;
    duva_status_t rc = duva_hash_fetch(ht, rank, key, &v);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The 64-bit result has room for the full uint32 range beside negative statuses. A value of
    // another type gives -1000, which no caller expects, so the comparison fails visibly.
    int64_t out = (DUVA_UINT32 == v->type) ? v->data.uint32 : -1000;
    duva_value_destruct(v);
    free(v);
    return out;
}

// Takes over the caller's reference to kv and drops it whether or not the store succeeds. This
// lets callers create the key-value inside the call, and it means that stored data survives only
// through the module's own hold on it.
duva_status_t store(const char *ns, duva_rank_t rank, duva_scope_t scope, duva_kval_t *kv)
{
    duva_proc_t p = proc(ns, rank);
    duva_status_t rc = duva_hash_module.store(&p, scope, kv);
    DUVA_RELEASE(kv);
    return rc;
}

class HashStoreModule : public ::testing::Test
{
  protected:
    GdsEnv env;
};

TEST_F(HashStoreModule, ScopesPickTheTables)
{
    // The same rank and key are stored twice, and the table must end up with the later value, 2,
    // instead of keeping the first.
    ASSERT_EQ(DUVA_SUCCESS, store("jobA", 3, DUVA_REMOTE, new_kval_u32("k", 1)));
    ASSERT_EQ(DUVA_SUCCESS, store("jobA", 3, DUVA_REMOTE, new_kval_u32("k", 2)));
    // A global store reaches both the remote and the local table. The local store that follows
    // overwrites only the local entry, so "g" reads 1 in the remote table and 2 in the local one.
    ASSERT_EQ(DUVA_SUCCESS, store("jobA", 4, DUVA_GLOBAL, new_kval_u32("g", 1)));
    ASSERT_EQ(DUVA_SUCCESS, store("jobA", 4, DUVA_LOCAL, new_kval_u32("g", 2)));
    ASSERT_EQ(DUVA_SUCCESS, store("jobA", 5, DUVA_INTERNAL, new_kval_u32("i", 9)));
    duva_job_t *job = duva_gds_hash_get_tracker("jobA", false);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(2, stored(&job->remote_data, 3, "k"));
    EXPECT_EQ(1, stored(&job->remote_data, 4, "g")) << "global went to remote";
    EXPECT_EQ(2, stored(&job->local_data, 4, "g")) << "and the later local store replaced it";
    EXPECT_EQ(9, stored(&job->internal_data, 5, "i"));
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, stored(&job->internal_data, 3, "k"))
        << "another process's data is not copied";
}

TEST_F(HashStoreModule, OwnDataIsAlsoKeptInternally)
{
    // Here the storing process is the module's own one, so the value must show up twice: in the
    // table picked by the scope and in the internal table. Compare the last check of the previous
    // test, where the process is a different one.
    ASSERT_EQ(DUVA_SUCCESS, store("self", 0, DUVA_LOCAL, new_kval_u32("mine", 7)));
    ASSERT_EQ(DUVA_SUCCESS, store("", 0, DUVA_REMOTE, new_kval_u32("empty-ns", 8)));
    duva_job_t *job = duva_gds_hash_get_tracker("self", false);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(7, stored(&job->local_data, 0, "mine"));
    EXPECT_EQ(7, stored(&job->internal_data, 0, "mine"));
    duva_job_t *unnamed = duva_gds_hash_get_tracker("", false);
    ASSERT_NE(nullptr, unnamed);
    EXPECT_EQ(8, stored(&unnamed->internal_data, 0, "empty-ns"));
}

TEST_F(HashStoreModule, RefusedAndSpecialKeys)
{
    duva_proc_t p = proc("jobA", 1);
    // These two calls go to the module directly because the helper above releases its key-value,
    // while here one is null and the other is released by the test itself.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_module.store(&p, DUVA_REMOTE, nullptr));
    auto *nokey = DUVA_NEW(duva_kval_t);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_module.store(&p, DUVA_REMOTE, nokey));
    DUVA_RELEASE(nokey);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, store("jobA", 1, 9, new_kval_u32("k", 1)));
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
              store("jobA", 1, DUVA_REMOTE, new_kval_u32("duva.job.arr", 1)));
}

TEST_F(HashStoreModule, JobSizeIsTakenOnlyOnce)
{
    // Both stores report success, but only the first sets the process count of the namespace
    // record. The later 9 is passed over without an error, and nprocs stays 4.
    ASSERT_EQ(DUVA_SUCCESS,
              store("jobA", DUVA_RANK_WILDCARD, DUVA_INTERNAL, new_kval_u32("duva.job.size", 4)));
    ASSERT_EQ(DUVA_SUCCESS,
              store("jobA", DUVA_RANK_WILDCARD, DUVA_INTERNAL, new_kval_u32("duva.job.size", 9)));
    EXPECT_EQ(4u, duva_gds_hash_get_tracker("jobA", false)->nspace_record->nprocs);
}

// A process data array: "duva.rank" then the rank's key-values.
duva_kval_t *pdata(std::vector<std::pair<const char *, const char *>> items, bool with_rank = true,
                   duva_rank_t rank = 2)
{
    // Without the rank entry the array is one shorter and starts with the first item, which gives
    // the malformed array that the test below expects to be refused.
    size_t n = items.size() + (with_rank ? 1 : 0);
    // Zeroed memory gives every info entry a clean value before it is loaded. The array is then
    // hung into the key-value, so it belongs to that object and is not freed here.
    auto *info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
    size_t i = 0;
    if (with_rank) {
        snprintf(info[0].key, sizeof(info[0].key), "duva.rank");
        duva_value_load(&info[0].value, &rank, DUVA_PROC_RANK);
        ++i;
    }
    for (auto &[k, v] : items) {
        snprintf(info[i].key, sizeof(info[i].key), "%s", k);
        duva_value_load(&info[i].value, v, DUVA_STRING);
        ++i;
    }
    auto *kv = DUVA_NEW(duva_kval_t);
    kv->key = strdup("duva.pdata");
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    kv->value->type = DUVA_DATA_ARRAY;
    kv->value->data.darray = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    kv->value->data.darray->type = DUVA_INFO;
    kv->value->data.darray->size = n;
    kv->value->data.darray->array = info;
    return kv;
}

TEST_F(HashStoreModule, ProcessDataArraysFileUnderTheirRank)
{
    duva_test::activate_preg_modules(); // installs the zlib compressor
    // The limit is process-wide, so it is put back for the tests that run later. Only EXPECT
    // checks stand between the change and the restore, because a failing ASSERT would return early
    // and leave 16 in place.
    const size_t saved_limit = duva_compress_base.compress_limit;
    // With this limit the 5-character "short" stays a plain string, while the 200-character text
    // is long enough to be compressed.
    duva_compress_base.compress_limit = 16;
    const std::string long_text(200, 'x');
    // The call names the wildcard rank, but the values belong to the rank in the array's first
    // entry. With the default of 2 they are looked up under rank 2 below.
    EXPECT_EQ(DUVA_SUCCESS, store("jobA", DUVA_RANK_WILDCARD, DUVA_INTERNAL,
                                  pdata({{"a", "short"}, {"b", long_text.c_str()}})));
    EXPECT_EQ(DUVA_SUCCESS, store("jobA", DUVA_RANK_WILDCARD, DUVA_INTERNAL, pdata({}, true, 6)));
    EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH,
              store("jobA", DUVA_RANK_WILDCARD, DUVA_INTERNAL, pdata({{"a", "x"}}, false)));
    EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH,
              store("jobA", DUVA_RANK_WILDCARD, DUVA_INTERNAL, new_kval_u32("duva.pdata", 1)));
    duva_compress_base.compress_limit = saved_limit;

    duva_job_t *job = duva_gds_hash_get_tracker("jobA", false);
    duva_value_t *v = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_fetch(&job->internal_data, 2, "a", &v));
    EXPECT_STREQ("short", v->data.string);
    duva_value_destruct(v);
    free(v);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_fetch(&job->internal_data, 2, "b", &v));
    // Reading the table directly shows the form in which the value is kept: the long string is
    // still compressed and is not expanded by this fetch.
    EXPECT_EQ(DUVA_COMPRESSED_STRING, v->type);
    duva_value_destruct(v);
    free(v);
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, stored(&job->internal_data, 6, "a"))
        << "an array holding only the rank files nothing";
}

// ---- Collected data ----

// A tracker over namespaces of the given sizes, named ns0, ns1, ...; the
// namespace records are the process-wide ones.
struct Tracker {
    // The order of the sizes fixes how relative ranks are dealt out. With {4, 3}, relative ranks 0
    // to 3 are ns0's and 4 to 6 are ns1's ranks 0 to 2.
    Tracker(std::vector<uint32_t> sizes, int collect)
    {
        trk = DUVA_NEW(duva_server_trkr_t);
        trk->collect_type = collect;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "ns" + std::to_string(i);
            duva_job_t *job = duva_gds_hash_get_tracker(name.c_str(), true);
            // Written to the shared record, not to a private copy. A second Tracker in the same
            // test therefore sets the size of ns0 again.
            job->nspace_record->nprocs = sizes[i];
            auto *nc = DUVA_NEW(duva_nspace_caddy_t);
            nc->ns = job->nspace_record;
            // The list entry keeps its own reference to the record, apart from the one held by the
            // job.
            DUVA_RETAIN(nc->ns);
            duva_list_append(&trk->nslist, &nc->super);
        }
    }
    ~Tracker() { DUVA_RELEASE(trk); }
    duva_server_trkr_t *trk;
};

// What one process contributes. The rank counts across all namespaces of the tracker, not within
// one of them.
struct Record {
    duva_rank_t rel;
    std::vector<std::pair<std::string, uint32_t>> kvs;
};

// Ties a buffer to a scope. Copying is disabled because two objects would otherwise destruct the
// same bytes.
class Buf
{
  public:
    explicit Buf(duva_bfrop_buffer_type_t t)
    {
        DUVA_CONSTRUCT(&b, duva_buffer_t);
        b.type = t;
    }
    ~Buf() { DUVA_DESTRUCT(&b); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    // Hands the written bytes over as a byte object.
    duva_byte_object_t take()
    {
        // Ownership of the bytes moves to the caller, who has to free them. The pointers and sizes
        // are cleared so that the destructor finds an empty buffer and does not free the same
        // memory again.
        duva_byte_object_t bo = {b.base_ptr, b.bytes_used};
        b.base_ptr = b.pack_ptr = b.unpack_ptr = nullptr;
        b.bytes_used = b.bytes_allocated = 0;
        return bo;
    }
    duva_buffer_t b;
};

// One parameter set: how the buffers describe their contents, and how keys are written, either as
// text or as an index into a key map.
struct ModexCase {
    duva_bfrop_buffer_type_t type;
    int format;
};

// The environment is created with the same buffer type as the buffers of the test, so that the
// module's packing and the buffers agree.
class Modex : public ::testing::TestWithParam<ModexCase>
{
  protected:
    Modex() : env(GetParam().type) {}
    duva_bfrops_module_t *m() { return env.module(); }
    duva_bfrop_buffer_type_t type() { return GetParam().type; }

    // Packs one blob of the given records into the collected-data buffer.
    void add_blob(duva_buffer_t *collected, const std::vector<Record> &records, bool collect = true,
                  int format = -1, bool write_map = true)
    {
        if (format < 0) {
            format = GetParam().format;
        }
        // Packing the key-values fills this map, yet the map is part of the header that opens the
        // blob. So all records are packed first into byte objects of their own, and the blob is
        // put together only when the map is complete.
        char **kmap = nullptr;
        std::vector<duva_byte_object_t> bos;
        for (const Record &r : records) {
            Buf rec(type());
            ASSERT_EQ(DUVA_SUCCESS, m()->pack(&rec.b, &r.rel, 1, DUVA_PROC_RANK));
            for (auto &[k, v] : r.kvs) {
                duva_kval_t *kv = new_kval_u32(k.c_str(), v);
                ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_modex_pack_kval(format, &rec.b, &kmap, kv));
                DUVA_RELEASE(kv);
            }
            bos.push_back(rec.take());
        }
        Buf blob(type());
        if (write_map) {
            ASSERT_EQ(DUVA_SUCCESS,
                      duva_gds_base_modex_pack_header(&blob.b, collect, format, kmap));
        } else {
            // Bit 0 carries the collect setting and bit 1 the key map format, so both together
            // give 3. Only this byte is written, with no key count after it.
            uint8_t flags = (collect ? 1 : 0) | (DUVA_MODEX_KEY_KEYMAP_FMT == format ? 2 : 0);
            ASSERT_EQ(DUVA_SUCCESS, m()->pack(&blob.b, &flags, 1, DUVA_BYTE));
        }
        for (auto &bo : bos) {
            ASSERT_EQ(DUVA_SUCCESS, m()->pack(&blob.b, &bo, 1, DUVA_BYTE_OBJECT));
            free(bo.bytes);
        }
        duva_argv_free(kmap);
        duva_byte_object_t bo = blob.take();
        // The result is nested three deep: the collected buffer holds one byte object per blob, a
        // blob holds its header and one byte object per record, and a record holds the rank
        // followed by its key-values.
        ASSERT_EQ(DUVA_SUCCESS, m()->pack(collected, &bo, 1, DUVA_BYTE_OBJECT));
        free(bo.bytes);
    }

    GdsEnv env;
};

TEST_P(Modex, TwoProcessesThroughTwoNamespaces)
{
    Tracker t({4, 3}, 1);
    Buf collected(type());
    // Relative rank 5 lies past the four processes of ns0, so 5 - 4 = 1 makes it rank 1 of ns1.
    // Key "a" occurs in both records and must not be mixed up between them.
    add_blob(&collected.b, {{1, {{"a", 10}, {"b", 11}}}, {5, {{"a", 50}, {"c", 52}}}});
    // A second blob in the same buffer, which the module has to go on to after the first. Its only
    // record, relative rank 6, has no key-values, so rank 2 of ns1 gets no entry.
    add_blob(&collected.b, {{6, {}}});
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.store_modex(nullptr, &collected.b, &t.trk->nslist,
                                                         t.trk->collect_type));
    duva_job_t *ns0 = duva_gds_hash_get_tracker("ns0", false);
    duva_job_t *ns1 = duva_gds_hash_get_tracker("ns1", false);
    EXPECT_EQ(10, stored(&ns0->remote_data, 1, "a"));
    EXPECT_EQ(11, stored(&ns0->remote_data, 1, "b"));
    EXPECT_EQ(50, stored(&ns1->remote_data, 1, "a")) << "relative rank 5 is rank 1 of ns1";
    EXPECT_EQ(52, stored(&ns1->remote_data, 1, "c"));
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, stored(&ns1->remote_data, 2, "a"));

    // And the module's fetch finds them as another process's remote data.
    duva_proc_t p = proc("ns1", 1);
    KvList out;
    EXPECT_EQ(DUVA_SUCCESS,
              duva_hash_module.fetch(&p, DUVA_REMOTE, true, "c", nullptr, 0, &out.list));
    // An ASSERT, because the next line reads element 0 and needs the list to hold it.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(52u, out.at(0)->value->data.uint32);
}

TEST_P(Modex, RelativeRanksOutsideTheNamespacesAreRefused)
{
    {
        Tracker t({4, 3}, 1);
        Buf collected(type());
        // Four and three processes give relative ranks 0 to 6, so 7 is the first one out of range.
        // The valid record stands before it to show that a failure does not undo what was already
        // filed.
        add_blob(&collected.b, {{2, {{"a", 1}}}, {7, {{"a", 7}}}});
        EXPECT_EQ(DUVA_ERR_BAD_PARAM,
                  duva_hash_module.store_modex(nullptr, &collected.b, &t.trk->nslist,
                                               t.trk->collect_type));
        EXPECT_EQ(1, stored(&duva_gds_hash_get_tracker("ns0", false)->remote_data, 2, "a"))
            << "records before the failure stay filed";
    }
    // A single namespace checks its size as well; the undefined rank is
    // filed under rank 0.
    Tracker t({4}, 1);
    duva_job_t *ns0 = duva_gds_hash_get_tracker("ns0", false);
    Buf ok(type());
    add_blob(&ok.b, {{DUVA_RANK_UNDEF, {{"u", 3}}}});
    EXPECT_EQ(DUVA_SUCCESS,
              duva_hash_module.store_modex(nullptr, &ok.b, &t.trk->nslist, t.trk->collect_type));
    EXPECT_EQ(3, stored(&ns0->remote_data, 0, "u"));
    Buf beyond(type());
    // Rank 4 is one past the end of a namespace of four processes. With a single namespace there
    // is no subtraction to go wrong, so the limit needs a check of its own.
    add_blob(&beyond.b, {{4, {{"x", 1}}}});
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_module.store_modex(nullptr, &beyond.b, &t.trk->nslist,
                                                               t.trk->collect_type));
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, stored(&ns0->remote_data, 4, "x"));
}

TEST_P(Modex, CollectSettingMustMatchAndEmptyDataDependsOnIt)
{
    Tracker collect({4}, 1);
    Buf mismatch(type());
    // The blob is written with its collect bit clear while the tracker collects, and the module
    // has to notice that the two sides disagree.
    add_blob(&mismatch.b, {{0, {{"a", 1}}}}, false);
    EXPECT_EQ(DUVA_ERR_INVALID_ARG,
              duva_hash_module.store_modex(nullptr, &mismatch.b, &collect.trk->nslist,
                                           collect.trk->collect_type));

    Buf empty1(type());
    // A tracker that collects needs at least one blob, so an empty buffer is an error. One that
    // does not collect accepts the same empty buffer, as the second half shows.
    EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
              duva_hash_module.store_modex(nullptr, &empty1.b, &collect.trk->nslist,
                                           collect.trk->collect_type));
    Tracker nocollect({4}, 0);
    Buf empty0(type());
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.store_modex(nullptr, &empty0.b, &nocollect.trk->nslist,
                                                         nocollect.trk->collect_type));
}

INSTANTIATE_TEST_SUITE_P(
    FormatsAndBufferTypes, Modex,
    ::testing::Values(ModexCase{DUVA_BFROP_BUFFER_NON_DESC, DUVA_MODEX_KEY_NATIVE_FMT},
                      ModexCase{DUVA_BFROP_BUFFER_NON_DESC, DUVA_MODEX_KEY_KEYMAP_FMT},
                      ModexCase{DUVA_BFROP_BUFFER_FULLY_DESC, DUVA_MODEX_KEY_NATIVE_FMT},
                      ModexCase{DUVA_BFROP_BUFFER_FULLY_DESC, DUVA_MODEX_KEY_KEYMAP_FMT}),
    [](const ::testing::TestParamInfo<ModexCase> &info) {
        // Builds names such as NonDescKeyMap. GoogleTest needs them to be unique within the suite
        // and made of letters, digits and underscores, so each of the four combinations must give
        // a different text.
        return std::string(DUVA_BFROP_BUFFER_NON_DESC == info.param.type ? "NonDesc"
                                                                         : "FullyDesc") +
               (DUVA_MODEX_KEY_NATIVE_FMT == info.param.format ? "Native" : "KeyMap");
    });

// A suite of its own, because GoogleTest runs every TEST_P of a suite with all parameters given to
// that suite. These tests make sense only with the key map format.
class ModexKeyMap : public Modex
{
};

TEST_P(ModexKeyMap, IndexPastTheMapIsRefused)
{
    Tracker t({4}, 1);
    Buf rec(type());
    duva_rank_t rel = 1;
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&rec.b, &rel, 1, DUVA_PROC_RANK));
    // The record is packed by hand because the regular packing adds each key to the map and would
    // not give a wrong index. The map below holds one key, so 0 is the only valid index and 5
    // points past it.
    uint32_t index = 5;
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&rec.b, &index, 1, DUVA_UINT32));
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_UINT32;
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&rec.b, &v, 1, DUVA_VALUE));
    Buf blob(type());
    // The header packing takes an argv-style array, so the list of keys ends with a null pointer.
    char *keys[] = {const_cast<char *>("only"), nullptr};
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_modex_pack_header(&blob.b, true, 1, keys));
    duva_byte_object_t bo = rec.take();
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&blob.b, &bo, 1, DUVA_BYTE_OBJECT));
    free(bo.bytes);
    Buf collected(type());
    bo = blob.take();
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&collected.b, &bo, 1, DUVA_BYTE_OBJECT));
    free(bo.bytes);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_module.store_modex(
                                      nullptr, &collected.b, &t.trk->nslist, t.trk->collect_type));
}

TEST_P(ModexKeyMap, ShortKeyMapIsAnUnpackFailure)
{
    Tracker t({4}, 1);
    Buf blob(type());
    uint8_t flags = 3;
    // The count promises three keys but only two are packed. The blob ends there, so reading the
    // third must fail and not pass for a shorter map.
    uint32_t count = 3;
    const char *keys[] = {"a", "b"};
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&blob.b, &flags, 1, DUVA_BYTE));
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&blob.b, &count, 1, DUVA_UINT32));
    for (const char *&k : keys) {
        ASSERT_EQ(DUVA_SUCCESS, m()->pack(&blob.b, &k, 1, DUVA_STRING));
    }
    Buf collected(type());
    duva_byte_object_t bo = blob.take();
    ASSERT_EQ(DUVA_SUCCESS, m()->pack(&collected.b, &bo, 1, DUVA_BYTE_OBJECT));
    free(bo.bytes);
    EXPECT_EQ(
        DUVA_ERR_UNPACK_FAILURE,
        duva_hash_module.store_modex(nullptr, &collected.b, &t.trk->nslist, t.trk->collect_type));
}

// Writers that had no keys used to leave the count out; a blob that ends
// after its flags still reads as an empty map.
TEST_P(ModexKeyMap, MissingCountOfAnEmptyMapIsTolerated)
{
    Tracker t({4}, 1);
    Buf collected(type());
    add_blob(&collected.b, {}, true, DUVA_MODEX_KEY_KEYMAP_FMT, false);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.store_modex(nullptr, &collected.b, &t.trk->nslist,
                                                         t.trk->collect_type));
    // Our writer always writes the count, also for an empty map.
    Buf blob(type());
    ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_modex_pack_header(&blob.b, true, 1, nullptr));
    uint8_t flags = 0;
    // Starts from 99, and flags from 0, so that the checks below can hold only if the unpacking
    // really wrote both values.
    uint32_t count = 99;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, m()->unpack(&blob.b, &flags, &n, DUVA_BYTE));
    // The count is passed by address and may be changed by the previous call, so it is set again
    // before each unpack.
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, m()->unpack(&blob.b, &count, &n, DUVA_UINT32));
    EXPECT_EQ(3, flags);
    EXPECT_EQ(0u, count);
}

INSTANTIATE_TEST_SUITE_P(BufferTypes, ModexKeyMap,
                         ::testing::Values(ModexCase{DUVA_BFROP_BUFFER_NON_DESC, 1},
                                           ModexCase{DUVA_BFROP_BUFFER_FULLY_DESC, 1}));

// In a fully described buffer a record shows by its type tag, so a missing
// count before records is told apart from a damaged one.
TEST(ModexFullyDescribed, MissingCountBeforeRecordsIsTolerated)
{
    GdsEnv env(DUVA_BFROP_BUFFER_FULLY_DESC);
    duva_bfrops_module_t *m = env.module();
    Tracker t({4}, 1);
    Buf rec(DUVA_BFROP_BUFFER_FULLY_DESC);
    duva_rank_t rel = 2;
    ASSERT_EQ(DUVA_SUCCESS, m->pack(&rec.b, &rel, 1, DUVA_PROC_RANK));
    Buf blob(DUVA_BFROP_BUFFER_FULLY_DESC);
    // Both flag bits are set, which announces a key map, but the next item packed is the record
    // itself. The reader meets a byte object where the count would be and has to take the map as
    // empty.
    uint8_t flags = 3;
    ASSERT_EQ(DUVA_SUCCESS, m->pack(&blob.b, &flags, 1, DUVA_BYTE));
    duva_byte_object_t bo = rec.take();
    ASSERT_EQ(DUVA_SUCCESS, m->pack(&blob.b, &bo, 1, DUVA_BYTE_OBJECT));
    free(bo.bytes);
    Buf collected(DUVA_BFROP_BUFFER_FULLY_DESC);
    bo = blob.take();
    ASSERT_EQ(DUVA_SUCCESS, m->pack(&collected.b, &bo, 1, DUVA_BYTE_OBJECT));
    free(bo.bytes);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.store_modex(nullptr, &collected.b, &t.trk->nslist,
                                                         t.trk->collect_type));
}

// ---- Direct data requests ----

class DirectModex : public ::testing::TestWithParam<duva_bfrop_buffer_type_t>
{
  protected:
    // The environment and the peer share one buffer type, so that data assembled for this peer can
    // be accepted from it by the same module.
    DirectModex() : env(GetParam())
    {
        // The peer at the other end, speaking the same version here.
        other = DUVA_NEW(duva_peer_t);
        other->nptr = DUVA_NEW(duva_namespace_t);
        other->nptr->nspace = strdup("peerns");
        other->nptr->bfrops = env.module();
        other->nptr->buffer_type = GetParam();
        other->proc_type.major = 4;
    }
    // The destructor body runs before the members are destroyed, so the peer is released while the
    // environment and its module still exist.
    ~DirectModex() override { DUVA_RELEASE(other); }

    // What a server sends back for proc: the assembled bytes in one byte
    // object.
    void reply(duva_buffer_t *payload, const duva_proc_t &p, std::vector<duva_kval_t *> kvs)
    {
        // The list takes over the references of the key-values passed in, so callers create them
        // in the argument list and keep nothing. Each call adds one more byte object to the
        // payload.
        KvList list;
        for (auto *kv : kvs) {
            duva_list_append(&list.list, &kv->super);
        }
        Buf assembled(DUVA_BFROP_BUFFER_UNDEF);
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.assemble_req(other, &p, &list.list, &assembled.b));
        EXPECT_EQ(GetParam(), assembled.b.type) << "an untyped buffer takes the peer's type";
        duva_byte_object_t bo = assembled.take();
        ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(payload, &bo, 1, DUVA_BYTE_OBJECT));
        free(bo.bytes);
    }

    GdsEnv env;
    duva_peer_t *other = nullptr;
};

TEST_P(DirectModex, ReplyIsFiledAndReadToItsEnd)
{
    Buf payload(GetParam());
    reply(&payload.b, proc("jobR", 3), {new_kval_u32("x", 1), new_kval_str("y", "why")});
    // Adds a second reply to the same payload. The look-up of "z" further down succeeds only if
    // the module reads on after the first byte object.
    reply(&payload.b, proc("jobR", DUVA_RANK_UNDEF), {new_kval_u32("z", 2)});
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.accept_kvs_resp(other, &payload.b));
    duva_job_t *job = duva_gds_hash_get_tracker("jobR", false);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(1, stored(&job->internal_data, 3, "x"));
    EXPECT_EQ(2, stored(&job->internal_data, duva_globals.myid.rank, "z"))
        << "an undefined rank is the client's own";
    // Node arrays go to the node ingestion, which refuses anything but an
    // array of info, and never into the tables.
    Buf arrays(GetParam());
    reply(&arrays.b, proc("jobR", 3), {new_kval_u32("duva.node.arr", 1)});
    EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH, duva_hash_module.accept_kvs_resp(other, &arrays.b));
    // The status differs from the missing-process one used elsewhere: rank 3 already has an entry
    // from "x", so only the key is absent.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, stored(&job->internal_data, 3, "duva.node.arr"));
}

// A reply cut inside a key-value fails without filing it and, under the
// sanitizer build, without leaking the half-read record.
TEST_P(DirectModex, CutKeyValueIsRefused)
{
    Buf assembled(GetParam());
    duva_proc_t p = proc("jobR", 4);
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&assembled.b, &p, 1, DUVA_PROC));
    duva_kval_t *kv = new_kval_str("cut", "a text long enough to be cut");
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&assembled.b, kv, 1, DUVA_KVAL));
    DUVA_RELEASE(kv);
    duva_byte_object_t bo = assembled.take();
    // Only the recorded size shrinks; the pointer stays the same and can still be freed. The
    // key-value was packed last, so the five missing bytes are taken from its end, while the
    // process in front of it stays whole.
    bo.size -= 5;
    Buf payload(GetParam());
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&payload.b, &bo, 1, DUVA_BYTE_OBJECT));
    free(bo.bytes);
    EXPECT_NE(DUVA_SUCCESS, duva_hash_module.accept_kvs_resp(other, &payload.b));
    duva_job_t *job = duva_gds_hash_get_tracker("jobR", false);
    // The failed reply may or may not have created the job. Both outcomes are accepted, as long as
    // nothing is filed under rank 4.
    if (nullptr != job) {
        EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, stored(&job->internal_data, 4, "cut"));
    }
}

TEST_P(DirectModex, BufferOfTheOtherTypeIsRefused)
{
    // Picks whichever of the two types the peer does not use, so each run tries one direction of
    // the mismatch.
    const duva_bfrop_buffer_type_t other_type = (DUVA_BFROP_BUFFER_NON_DESC == GetParam())
                                                    ? DUVA_BFROP_BUFFER_FULLY_DESC
                                                    : DUVA_BFROP_BUFFER_NON_DESC;
    KvList none;
    Buf wrong(other_type);
    duva_proc_t p = proc("jobR", 1);
    // Each side reports the mismatch in its own terms: assembling gives a pack error and accepting
    // gives an unpack error.
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH,
              duva_hash_module.assemble_req(other, &p, &none.list, &wrong.b));
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, duva_hash_module.accept_kvs_resp(other, &wrong.b));
}

TEST_P(DirectModex, VersionOneRequesterGetsNoProcess)
{
    // Replaces the 4 set by the fixture. Other peers get the process ahead of the key-values, but
    // for this version it has to be left out.
    other->proc_type.major = 1;
    KvList list;
    duva_list_append(&list.list, &new_kval_u32("x", 1)->super);
    Buf assembled(DUVA_BFROP_BUFFER_UNDEF);
    duva_proc_t p = proc("jobR", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.assemble_req(other, &p, &list.list, &assembled.b));
    auto *kv = DUVA_NEW(duva_kval_t);
    int32_t n = 1;
    // Unpacks a key-value straight from the start of the buffer. A process packed in front would
    // be met here first, and "x" would not come out.
    ASSERT_EQ(DUVA_SUCCESS, env.module()->unpack(&assembled.b, kv, &n, DUVA_KVAL));
    EXPECT_STREQ("x", kv->key);
    DUVA_RELEASE(kv);
}

INSTANTIATE_TEST_SUITE_P(BufferTypes, DirectModex,
                         ::testing::Values(DUVA_BFROP_BUFFER_NON_DESC,
                                           DUVA_BFROP_BUFFER_FULLY_DESC));

} // namespace
