/*
 * The per-process key-value store: replacement order, the -17 / -46
 * distinction, any-rank look-ups, the all-data answer, removal with the
 * wildcard rank, the by-key walk and the ownership of stored key-values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/bfrops/bfrops_types.h"
#include "util/hash.h"

namespace
{

// Builds a key-value on the heap holding a 32-bit number. Key and value are separate allocations
// owned by it, and the caller gets one reference to give up with DUVA_RELEASE.
duva_kval_t *make_kv(const char *key, uint32_t v)
{
    auto *kv = DUVA_NEW(duva_kval_t);
    kv->key = strdup(key);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    kv->value->type = DUVA_UINT32;
    kv->value->data.uint32 = v;
    return kv;
}

// Frees a value handed out by a fetch: first what it holds, then the structure. Null is accepted
// so that callers can pass the result of a failed fetch without a test of their own.
void free_value(duva_value_t *v)
{
    if (nullptr != v) {
        duva_value_destruct(v);
        free(v);
    }
}

// Gives each test a fresh table and wraps store and fetch so that references and copies are given
// back in one place.
class HashStore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        DUVA_CONSTRUCT(&ht, duva_hash_table_t);
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 256));
    }
    void TearDown() override
    {
        // The wildcard rank with no key drops the records of all ranks, and with them the stored
        // key-values, before the table that leads to them is destructed.
        duva_hash_remove_data(&ht, DUVA_RANK_WILDCARD, nullptr);
        DUVA_DESTRUCT(&ht);
    }
    // Stores a new key-value and gives up the local reference, which leaves the table as its only
    // holder. Later reads therefore also show that the table took a reference of its own.
    void store(duva_rank_t rank, const char *key, uint32_t v)
    {
        duva_kval_t *kv = make_kv(key, v);
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(&ht, rank, kv));
        DUVA_RELEASE(kv);
    }
    // The value of key for rank, or the status.
    duva_status_t fetch(duva_rank_t rank, const char *key, uint32_t *out)
    {
        // Starting from null lets the failure branch check that a failed fetch hands out nothing.
        duva_value_t *v = nullptr;
        duva_status_t rc = duva_hash_fetch(&ht, rank, key, &v);
        if (DUVA_SUCCESS == rc) {
            EXPECT_EQ(DUVA_UINT32, v->type);
            *out = v->data.uint32;
        } else {
            EXPECT_EQ(nullptr, v);
        }
        free_value(v);
        return rc;
    }
    // The keys of rank's all-data answer, in order, and the end flags.
    std::vector<std::string> all_keys(duva_rank_t rank, std::vector<bool> *ends = nullptr)
    {
        duva_value_t *v = nullptr;
        std::vector<std::string> keys;
        if (DUVA_SUCCESS != duva_hash_fetch(&ht, rank, nullptr, &v)) {
            // This marker keeps a rank without a record apart from a record without keys, which
            // gives an empty list.
            return {"<none>"};
        }
        EXPECT_EQ(DUVA_DATA_ARRAY, v->type);
        EXPECT_EQ(DUVA_INFO, v->data.darray->type);
        // The array belongs to v, so each key is copied into a string before v is freed below.
        auto *info = static_cast<duva_info_t *>(v->data.darray->array);
        for (size_t i = 0; i < v->data.darray->size; ++i) {
            keys.emplace_back(info[i].key);
            if (nullptr != ends) {
                ends->push_back(0 != (info[i].flags & DUVA_INFO_ARRAY_END));
            }
        }
        free_value(v);
        return keys;
    }
    duva_hash_table_t ht;
};

TEST_F(HashStore, TableOfFetchCases)
{
    store(3, "k", 1);
    store(3, "other", 7);
    // Storing k again after other sets up two checks: the fetch must give 2 instead of 1, and the
    // order of rank 3 must become other, k.
    store(3, "k", 2);
    store(7, "only7", 70);
    store(DUVA_RANK_WILDCARD, "job", 99);
    struct Case {
        const char *what;
        duva_rank_t rank;
        const char *key;
        duva_status_t rc;
        uint32_t value;
    };
    const Case cases[] = {
        {"a key stored twice gives the later value", 3, "k", DUVA_SUCCESS, 2},
        {"a rank never stored has no entry", 5, "k", DUVA_ERR_PROC_ENTRY_NOT_FOUND, 0},
        {"a known rank without the key", 3, "absent", DUVA_ERR_NOT_FOUND, 0},
        {"any rank finds the one holding the key", DUVA_RANK_UNDEF, "only7", DUVA_SUCCESS, 70},
        {"any rank without a holder is -17, not -46", DUVA_RANK_UNDEF, "absent",
         DUVA_ERR_PROC_ENTRY_NOT_FOUND, 0},
        {"the wildcard rank is an ordinary rank", DUVA_RANK_WILDCARD, "job", DUVA_SUCCESS, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed fetch leaves v alone, so the value is compared only when the case expects
        // success.
        uint32_t v = 0;
        EXPECT_EQ(c.rc, fetch(c.rank, c.key, &v));
        if (DUVA_SUCCESS == c.rc) {
            EXPECT_EQ(c.value, v);
        }
    }
    // The replaced key moved behind the one stored in between.
    EXPECT_EQ((std::vector<std::string>{"other", "k"}), all_keys(3));
}

// A rank with many keys against a model of what it should hold: stores of
// new keys, stores that replace keys (the key moves to the end), removals,
// and the three ways of reading (one key, all data, the lent array), as the
// record grows past the size from which it indexes its keys, fills with
// holes and shrinks again.
TEST_F(HashStore, ManyKeysKeepTheirValuesAndOrderThroughReplacesAndRemovals)
{
    // The model is a plain vector searched from the front. It has no index and no holes, so it
    // cannot share a bookkeeping mistake with the record it is compared to.
    std::vector<std::pair<std::string, uint32_t>> model; // in stored order
    // Mirrors a replacing store: the old entry is erased and the new one appended. With a, b, c
    // stored, storing a again gives b, c, a.
    auto model_store = [&](const std::string &key, uint32_t v) {
        const auto it =
            std::find_if(model.begin(), model.end(), [&](const auto &e) { return e.first == key; });
        if (model.end() != it) {
            model.erase(it);
        }
        model.emplace_back(key, v);
    };
    // A key that is absent is ignored, and the order of the remaining entries does not change.
    auto model_remove = [&](const std::string &key) {
        const auto it =
            std::find_if(model.begin(), model.end(), [&](const auto &e) { return e.first == key; });
        if (model.end() != it) {
            model.erase(it);
        }
    };
    // Compares rank 6 with the model in all three ways of reading. The single fetches cover
    // values, while the other two cover the order and the number of keys, so a stale or doubled
    // entry would show as well.
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        std::vector<std::string> want;
        for (const auto &e : model) {
            want.push_back(e.first);
            uint32_t v = 0;
            ASSERT_EQ(DUVA_SUCCESS, fetch(6, e.first.c_str(), &v)) << e.first;
            EXPECT_EQ(e.second, v) << e.first;
        }
        EXPECT_EQ(want, all_keys(6));
        // The array and its key-values are lent by the store: nothing is released here, and the
        // keys are copied before the table is used again.
        duva_kval_t **items = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_items(&ht, 6, &items, &n));
        std::vector<std::string> lent;
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_NE(nullptr, items[i]) << "the lent array has no holes";
            lent.emplace_back(items[i]->key);
        }
        EXPECT_EQ(want, lent);
        // A key that was never stored must miss without losing the record, which the not-found
        // status tells apart from a missing rank.
        uint32_t v = 0;
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, fetch(6, "never", &v));
    };
    // Each store takes a new number, so a value left over from an earlier store of the same key
    // cannot pass for the current one.
    uint32_t next = 1;
    for (int i = 0; i < 300; ++i) {
        const std::string key = "key" + std::to_string(i);
        store(6, key.c_str(), next);
        model_store(key, next++);
        // Checks at 13 and at 41 keys, to look at the record at small sizes before all 300 are in.
        if (12 == i || 40 == i) {
            check("while growing");
        }
    }
    check("grown");
    // Replace every third key, oldest first, then a few near the end.
    for (int i = 0; i < 300; i += 3) {
        const std::string key = "key" + std::to_string(i);
        store(6, key.c_str(), next);
        model_store(key, next++);
    }
    // Key 299 is replaced twice with 298 in between, so the order ends in 298, 299, 5. This covers
    // replacing a key that sits next to the end as well as one far from it.
    for (int i : {299, 298, 299, 5}) {
        const std::string key = "key" + std::to_string(i);
        store(6, key.c_str(), next);
        model_store(key, next++);
    }
    check("replaced");
    // Remove most keys, the last one stored among them, then add again.
    for (int i = 0; i < 300; ++i) {
        // Keeps the multiples of 7, which are 43 of the 300 keys. The last one stored was key5, so
        // the removals include the end of the record.
        if (0 != i % 7) {
            const std::string key = "key" + std::to_string(i);
            ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&ht, 6, key.c_str()));
            model_remove(key);
        }
    }
    check("thinned");
    // Each pass adds one key and moves key0 behind it again. The record grows by 30 keys to 73
    // although 60 stores are made, so positions given up by key0 keep appearing between the new
    // keys.
    for (int i = 0; i < 30; ++i) {
        const std::string key = "new" + std::to_string(i);
        store(6, key.c_str(), next);
        model_store(key, next++);
        store(6, "key0", next);
        model_store("key0", next++);
    }
    check("refilled");
    // Every key of another rank is its own.
    store(7, "key1", 5);
    uint32_t v = 0;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, fetch(6, "key1", &v)) << "removed from rank 6";
    EXPECT_EQ(DUVA_SUCCESS, fetch(7, "key1", &v));
    EXPECT_EQ(5u, v);
}

TEST_F(HashStore, StoringNothingIsRefusedAndCreatesNoRecord)
{
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_store(&ht, 4, nullptr));
    // The size shows that the refusal comes before a record for rank 4 is made. The fetch below
    // agrees: it reports a missing rank, not a missing key.
    EXPECT_EQ(0u, duva_hash_table_get_size(&ht));
    uint32_t v;
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, fetch(4, "k", &v));
}

TEST_F(HashStore, AllDataAnswerKeepsOrderAndFlagsTheEnd)
{
    store(2, "a", 1);
    store(2, "b", 2);
    store(2, "c", 3);
    std::vector<bool> ends;
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), all_keys(2, &ends));
    // Only the last element carries the end flag, so a reader can stop there without knowing the
    // size.
    EXPECT_EQ((std::vector<bool>{false, false, true}), ends);
    // Any rank without a key answers with the first record's data.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), all_keys(DUVA_RANK_UNDEF));
}

TEST_F(HashStore, RecordEmptiedByKeyAnswersAnEmptyArray)
{
    store(1, "a", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&ht, 1, "a"));
    // The empty list here differs from the marker all_keys gives for a missing record: removing
    // the last key by name leaves the record in place.
    EXPECT_EQ(std::vector<std::string>{}, all_keys(1));
    uint32_t v;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, fetch(1, "a", &v)) << "the record stays";
}

TEST_F(HashStore, WildcardRemovalReachesEveryRank)
{
    store(0, "k", 1);
    store(1, "k", 2);
    store(1, "keep", 3);
    store(DUVA_RANK_WILDCARD, "k", 4);
    // As a removal target the wildcard rank means every rank, its own record included. In a fetch
    // it names just that one record, as the checks below use it.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&ht, DUVA_RANK_WILDCARD, "k"));
    uint32_t v = 0;
    // The not-found status, as opposed to the missing-entry one, shows that rank 0 lost the key
    // but kept its record.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, fetch(0, "k", &v));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, fetch(DUVA_RANK_WILDCARD, "k", &v));
    EXPECT_EQ(DUVA_SUCCESS, fetch(1, "keep", &v));

    // Without a key the records themselves go, so the table size falls to 0 and the status changes
    // to a missing entry, for a named rank and for any rank alike.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&ht, DUVA_RANK_WILDCARD, nullptr));
    EXPECT_EQ(0u, duva_hash_table_get_size(&ht));
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, fetch(1, "keep", &v));
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, fetch(DUVA_RANK_UNDEF, "keep", &v));
    // A table emptied this way must still accept new records without being initialized again.
    store(1, "again", 5);
    EXPECT_EQ(DUVA_SUCCESS, fetch(1, "again", &v));
    EXPECT_EQ(5u, v);

    // Removing a rank that was never stored changes nothing.
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&ht, 42, nullptr));
    // Removing one existing rank without a key drops its record, so the fetch reports a missing
    // entry afterwards.
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&ht, 1, nullptr));
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, fetch(1, "again", &v));
}

TEST_F(HashStore, CallersKeyValueSurvivesAndStoredOneOutlivesTheCaller)
{
    duva_kval_t *kv = make_kv("k", 11);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(&ht, 0, kv));
    // Storing the very same key-value again must not free it on the way.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(&ht, 0, kv));
    // The second store replaces an entry with itself. If the old reference were dropped before the
    // new one is taken, the key could be read here only because the caller still holds one.
    EXPECT_STREQ("k", kv->key);
    // From here on the store alone keeps the key-value alive, and the fetch must still find 11.
    DUVA_RELEASE(kv);
    uint32_t v = 0;
    EXPECT_EQ(DUVA_SUCCESS, fetch(0, "k", &v));
    EXPECT_EQ(11u, v);
    // A key-value the caller keeps stays valid after the store lets go.
    duva_kval_t *mine = make_kv("k", 12);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(&ht, 0, mine));
    // Dropping the whole record gives up the store's reference only. The one held by this test
    // keeps mine readable until its own release.
    duva_hash_remove_data(&ht, 0, nullptr);
    EXPECT_EQ(12u, mine->value->data.uint32);
    DUVA_RELEASE(mine);
}

TEST_F(HashStore, FetchHandsOutACopy)
{
    store(0, "k", 1);
    duva_value_t *v = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_fetch(&ht, 0, "k", &v));
    // Changing the fetched value and freeing it must not reach the stored one, so the second fetch
    // still gives 1.
    v->data.uint32 = 500;
    free_value(v);
    uint32_t again = 0;
    EXPECT_EQ(DUVA_SUCCESS, fetch(0, "k", &again));
    EXPECT_EQ(1u, again);
}

// A walk whose record lacks the key answers -46 with the position moved on,
// so a caller that keeps going reaches every rank once and ends with -17.
TEST_F(HashStore, WalkByKeyMovesOnPastRanksWithoutTheKey)
{
    // Odd ranks hold k with the values 101, 103 and 105; even ranks get a record without it, so
    // the walk meets both outcomes.
    for (duva_rank_t r = 0; r < 6; ++r) {
        if (1 == r % 2) {
            store(r, "k", 100 + r);
        } else {
            store(r, "other", r);
        }
    }
    std::vector<duva_rank_t> found;
    size_t steps = 0;
    void *pos = nullptr;
    duva_rank_t rank = 0;
    duva_value_t *v = nullptr;
    // The first call names the key and starts from a null position. Later calls pass no key and
    // depend on the position filled in here to go on with the same one.
    duva_status_t rc = duva_hash_fetch_by_key(&ht, "k", &rank, &v, &pos);
    while (DUVA_ERR_PROC_ENTRY_NOT_FOUND != rc) {
        // The bound stops the test if the position fails to advance, which would otherwise loop
        // for ever.
        ASSERT_LT(++steps, 10u) << "the walk does not end";
        if (DUVA_SUCCESS == rc) {
            // The rank is written by the walk, so comparing the value with 100 plus rank shows
            // that both come from the same record.
            EXPECT_EQ(100 + rank, v->data.uint32);
            found.push_back(rank);
            free_value(v);
            // Each hit hands out a value of its own. The pointer is cleared after the free so that
            // no later step can see the old one.
            v = nullptr;
        } else {
            ASSERT_EQ(DUVA_ERR_NOT_FOUND, rc);
            EXPECT_EQ(0u, rank % 2);
        }
        rc = duva_hash_fetch_by_key(&ht, nullptr, &rank, &v, &pos);
    }
    // Three hits and three misses make six steps; the call that ends the walk is not counted.
    EXPECT_EQ(6u, steps);
    // Sorting keeps the test independent of the order in which the table yields its ranks.
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<duva_rank_t>{1, 3, 5}), found);
    // Without a position there is nothing to continue.
    void *none = nullptr;
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND,
              duva_hash_fetch_by_key(&ht, nullptr, &rank, &v, &none));
}

TEST_F(HashStore, WalkOfAnEmptyTableEndsAtOnce)
{
    void *pos = nullptr;
    duva_rank_t rank = 0;
    duva_value_t *v = nullptr;
    // With no record to visit, the first call already gives the status that ends a walk.
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, duva_hash_fetch_by_key(&ht, "k", &rank, &v, &pos));
}

// Which values a store may keep once for two keys: same content of the
// shared forms, never another form or a different type.
TEST(HashSameValue, TableOfValuePairs)
{
    // Equal contents sit in separate arrays, so a comparison by address would fail the cases that
    // expect sameness.
    char t1[] = "node07", t2[] = "node07", t3[] = "node08";
    char b1[] = {1, 2, 3}, b2[] = {1, 2, 3}, b3[] = {1, 2, 4};
    auto text = [](char *s) {
        duva_value_t v{};
        v.type = DUVA_STRING;
        v.data.string = s;
        return v;
    };
    auto bytes = [](char *b, size_t n) {
        duva_value_t v{};
        v.type = DUVA_BYTE_OBJECT;
        v.data.bo.bytes = b;
        v.data.bo.size = n;
        return v;
    };
    auto u32 = [](uint32_t n) {
        duva_value_t v{};
        v.type = DUVA_UINT32;
        v.data.uint32 = n;
        return v;
    };
    // This number has the same bits as the unsigned 5 it is paired with. It also serves as a form
    // that is not shared, where even a value compared with itself must answer false.
    duva_value_t i32{};
    i32.type = DUVA_INT32;
    i32.data.int32 = 5;
    struct Case {
        const char *what;
        duva_value_t a, b;
        bool same;
    } cases[] = {
        {"equal texts apart", text(t1), text(t2), true},
        {"different texts", text(t1), text(t3), false},
        {"a missing text", text(t1), text(nullptr), false},
        {"equal bytes apart", bytes(b1, 3), bytes(b2, 3), true},
        {"different bytes", bytes(b1, 3), bytes(b3, 3), false},
        {"a shorter byte object", bytes(b1, 3), bytes(b2, 2), false},
        {"empty byte objects", bytes(nullptr, 0), bytes(b1, 0), true},
        {"equal numbers", u32(5), u32(5), true},
        {"different numbers", u32(5), u32(6), false},
        {"same bits, other type", u32(5), i32, false},
        {"a form never shared", i32, i32, false},
    };
    for (auto &c : cases) {
        // False means only that two values may not be shared. It does not prove that they differ,
        // as the last case of the table shows.
        EXPECT_EQ(c.same, duva_hash_same_value(&c.a, &c.b)) << c.what;
    }
}

// A compact copy holds the same key and value (type, size, contents) in
// one block of its own: the original's release leaves it whole, its fetch
// answers the same, and forms it cannot hold are refused.
TEST(HashCompactKval, CopiesTextsBytesAndNumbersIntoOneBlock)
{
    struct Case {
        const char *what;
        duva_data_type_t type;
        const char *contents; // a text, or bytes of size
        size_t size;
        // Tells whether a copy is expected. The refused cases are a text or bytes without a
        // pointer behind them, and a form the copy cannot hold; an empty byte object needs no
        // pointer.
        bool held;
    } cases[] = {
        {"text", DUVA_STRING, "node07", 0, true},
        {"empty text", DUVA_STRING, "", 0, true},
        {"no text", DUVA_STRING, nullptr, 0, false},
        {"bytes with a zero", DUVA_BYTE_OBJECT, "a\0b", 3, true},
        {"empty byte object", DUVA_BYTE_OBJECT, nullptr, 0, true},
        {"bytes missing", DUVA_BYTE_OBJECT, nullptr, 4, false},
        {"compressed", DUVA_COMPRESSED_STRING, "zz", 2, true},
        {"number", DUVA_UINT32, nullptr, 0, true},
        {"array", DUVA_DATA_ARRAY, nullptr, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *kv = DUVA_NEW(duva_kval_t);
        kv->key = strdup("bench.idle.blob");
        kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        kv->value->type = c.type;
        if (DUVA_STRING == c.type) {
            kv->value->data.string = (nullptr == c.contents) ? nullptr : strdup(c.contents);
        } else if (DUVA_UINT32 == c.type) {
            kv->value->data.uint32 = 7;
        } else {
            // The compressed form uses the byte-object fields too. The array case also passes
            // here, but with size 0 and no contents its value stays as calloc zeroed it.
            kv->value->data.bo.size = c.size;
            if (nullptr != c.contents) {
                kv->value->data.bo.bytes = static_cast<char *>(malloc(c.size));
                memcpy(kv->value->data.bo.bytes, c.contents, c.size);
            }
        }
        duva_kval_t *copy = duva_hash_compact_kval(kv);
        ASSERT_EQ(c.held, nullptr != copy);
        if (nullptr == copy) {
            DUVA_RELEASE(kv);
            continue;
        }
        // The compressed form is let through here because the comparison need not accept it; its
        // size and bytes are compared further down.
        EXPECT_TRUE(duva_hash_same_value(kv->value, copy->value) ||
                    DUVA_COMPRESSED_STRING == c.type);
        // The original goes before the copy is read, so a copy that only borrowed its pointers
        // would not stand on its own.
        DUVA_RELEASE(kv);
        EXPECT_STREQ("bench.idle.blob", copy->key);
        ASSERT_EQ(c.type, copy->value->type);
        if (DUVA_STRING == c.type) {
            EXPECT_STREQ(c.contents, copy->value->data.string);
        } else if (DUVA_UINT32 == c.type) {
            EXPECT_EQ(7u, copy->value->data.uint32);
        } else {
            ASSERT_EQ(c.size, copy->value->data.bo.size);
            // An empty object has null contents, which memcmp must not be given. For the bytes
            // with a zero inside, comparing by size also covers the byte after the zero.
            if (0 < c.size) {
                EXPECT_EQ(0, memcmp(c.contents, copy->value->data.bo.bytes, c.size));
            }
        }
        duva_hash_table_t ht;
        DUVA_CONSTRUCT(&ht, duva_hash_table_t);
        // Each case gets its own table, so a fetch cannot be answered by the copy of an earlier
        // case.
        duva_hash_table_init(&ht, 8);
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(&ht, 3, copy));
        // The store is now the only holder, so the fetch reads a compact copy kept alive by the
        // table alone. What it hands out is freed like an ordinary value.
        DUVA_RELEASE(copy);
        duva_value_t *got = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_fetch(&ht, 3, "bench.idle.blob", &got));
        ASSERT_EQ(c.type, got->type);
        if (DUVA_STRING == c.type) {
            EXPECT_STREQ(c.contents, got->data.string);
        } else if (DUVA_UINT32 == c.type) {
            EXPECT_EQ(7u, got->data.uint32);
        } else {
            ASSERT_EQ(c.size, got->data.bo.size);
            if (0 < c.size) {
                EXPECT_EQ(0, memcmp(c.contents, got->data.bo.bytes, c.size));
            }
        }
        free_value(got);
        duva_hash_remove_data(&ht, DUVA_RANK_WILDCARD, nullptr);
        DUVA_DESTRUCT(&ht);
    }
}

} // namespace
