/*
 * Checks the hash table through its C functions and also through its slots and counters, so probe
 * order and capacity arithmetic are fixed along with the results. The fixture constructs one table
 * per test and leaves initialising it to the test. Three adapters give the integer and byte-string
 * key functions the same names, and the typed tests run over each of them, comparing the table
 * with a std::map. Tests of failed allocation arm duva_alloc_seam_fail_nth just before the call
 * that should fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "class/duva_hash_table.h"
#include "util/alloc_seam.h"

namespace
{

// Turns a small number into a distinct, non-null pointer to store as a value: V(0) is 8, V(3) is
// 32. The tests compare it but never dereference it, and the borrowed-keys test inverts it.
void *V(uintptr_t n)
{
    return reinterpret_cast<void *>(n * 8 + 8);
}

class HashTableTest : public ::testing::Test
{
  protected:
    void SetUp() override { DUVA_CONSTRUCT(&ht, duva_hash_table_t); }
    void TearDown() override
    {
        // Disarms a failure that a test left pending, for instance when an ASSERT ended it early,
        // before the destructor runs.
        duva_alloc_seam_fail_nth(0);
        DUVA_DESTRUCT(&ht);
    }
    duva_hash_table_t ht;
};

// The three key kinds behind one face, so that one model test covers all.
struct U32 {
    using Key = uint32_t;
    // Just 300 possible keys for 2000 steps, so keys come up again and replacements, hits and
    // removals all occur.
    static Key make(std::mt19937 &rng) { return rng() % 300; }
    static duva_status_t set(duva_hash_table_t *t, Key k, void *v)
    {
        return duva_hash_table_set_value_uint32(t, k, v);
    }
    static duva_status_t get(duva_hash_table_t *t, Key k, void **v)
    {
        return duva_hash_table_get_value_uint32(t, k, v);
    }
    static duva_status_t remove(duva_hash_table_t *t, Key k)
    {
        return duva_hash_table_remove_value_uint32(t, k);
    }
    // Collects the table by the iteration calls: node carries the position from one call to the
    // next, and the end is reported as DUVA_ERROR. The map would hide a key met twice, so the
    // result of emplace is checked as well.
    static std::map<Key, void *> walk(duva_hash_table_t *t)
    {
        std::map<Key, void *> seen;
        Key k;
        void *v;
        void *node = nullptr;
        duva_status_t rc = duva_hash_table_get_first_key_uint32(t, &k, &v, &node);
        while (DUVA_SUCCESS == rc) {
            EXPECT_TRUE(seen.emplace(k, v).second) << "visited twice: " << k;
            rc = duva_hash_table_get_next_key_uint32(t, &k, &v, node, &node);
        }
        EXPECT_EQ(DUVA_ERROR, rc);
        return seen;
    }
};

struct U64 {
    using Key = uint64_t;
    // Keys far apart in the high bits, a few sharing home slots.
    static Key make(std::mt19937 &rng) { return (uint64_t{rng() % 200} << 40) + rng() % 3; }
    static duva_status_t set(duva_hash_table_t *t, Key k, void *v)
    {
        return duva_hash_table_set_value_uint64(t, k, v);
    }
    static duva_status_t get(duva_hash_table_t *t, Key k, void **v)
    {
        return duva_hash_table_get_value_uint64(t, k, v);
    }
    static duva_status_t remove(duva_hash_table_t *t, Key k)
    {
        return duva_hash_table_remove_value_uint64(t, k);
    }
    static std::map<Key, void *> walk(duva_hash_table_t *t)
    {
        std::map<Key, void *> seen;
        Key k;
        void *v;
        void *node = nullptr;
        duva_status_t rc = duva_hash_table_get_first_key_uint64(t, &k, &v, &node);
        while (DUVA_SUCCESS == rc) {
            EXPECT_TRUE(seen.emplace(k, v).second);
            rc = duva_hash_table_get_next_key_uint64(t, &k, &v, node, &node);
        }
        EXPECT_EQ(DUVA_ERROR, rc);
        return seen;
    }
};

struct Bytes {
    using Key = std::string;
    // Includes the empty key and keys with embedded zero bytes.
    static Key make(std::mt19937 &rng)
    {
        // Lengths 0 to 3 over six byte values give 1 + 6 + 36 + 216 = 259 possible keys, few
        // enough to repeat.
        std::string k(rng() % 4, '\0');
        for (auto &c : k) {
            c = static_cast<char>(rng() % 6);
        }
        return k;
    }
    static duva_status_t set(duva_hash_table_t *t, const Key &k, void *v)
    {
        return duva_hash_table_set_value_ptr(t, k.data(), k.size(), v);
    }
    static duva_status_t get(duva_hash_table_t *t, const Key &k, void **v)
    {
        return duva_hash_table_get_value_ptr(t, k.data(), k.size(), v);
    }
    static duva_status_t remove(duva_hash_table_t *t, const Key &k)
    {
        return duva_hash_table_remove_value_ptr(t, k.data(), k.size());
    }
    static std::map<Key, void *> walk(duva_hash_table_t *t)
    {
        std::map<Key, void *> seen;
        void *k;
        size_t ks;
        void *v;
        void *node = nullptr;
        duva_status_t rc = duva_hash_table_get_first_key_ptr(t, &k, &ks, &v, &node);
        while (DUVA_SUCCESS == rc) {
            EXPECT_TRUE(seen.emplace(std::string(static_cast<char *>(k), ks), v).second);
            rc = duva_hash_table_get_next_key_ptr(t, &k, &ks, &v, node, &node);
        }
        EXPECT_EQ(DUVA_ERROR, rc);
        return seen;
    }
};

template <class Kind> class HashTableModelTest : public HashTableTest
{
};
using Kinds = ::testing::Types<U32, U64, Bytes>;
TYPED_TEST_SUITE(HashTableModelTest, Kinds);

// Random sets, replacements, gets and removals against std::map; after each
// step every model key is found and a full walk gives exactly the model.
// Growth and the cluster repair of removal both get exercised.
TYPED_TEST(HashTableModelTest, MatchesMapModel)
{
    using K = TypeParam;
    duva_hash_table_t *t = &this->ht;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(t, 0));
    std::mt19937 rng(2024);
    std::map<typename K::Key, void *> model;
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        const auto key = K::make(rng);
        const unsigned op = rng() % 3;
        void *got = nullptr;
        // A removal drawn while the model holds fewer than 20 entries becomes a set, so the table
        // fills up before it is thinned out.
        if (0 == op || (1 == op && model.size() < 20)) {
            ASSERT_EQ(DUVA_SUCCESS, K::set(t, key, V(step)));
            model[key] = V(step);
        } else if (1 == op) {
            const bool present = model.count(key) > 0;
            ASSERT_EQ(present ? DUVA_SUCCESS : DUVA_ERR_NOT_FOUND, K::remove(t, key));
            model.erase(key);
        } else {
            const auto it = model.find(key);
            ASSERT_EQ(it == model.end() ? DUVA_ERR_NOT_FOUND : DUVA_SUCCESS, K::get(t, key, &got));
            if (it != model.end()) {
                ASSERT_EQ(it->second, got);
            }
        }
        ASSERT_EQ(model.size(), duva_hash_table_get_size(t));
        ASSERT_LT(t->ht_size, t->ht_capacity) << "a probe must always meet an empty slot";
        // The full comparison costs a lookup per entry and a whole walk, so it runs at every 50th
        // step and once more after the loop; size and free space are checked at each step.
        if (0 == step % 50) {
            for (const auto &[k, v] : model) {
                ASSERT_EQ(DUVA_SUCCESS, K::get(t, k, &got));
                ASSERT_EQ(v, got);
            }
            ASSERT_EQ(model, K::walk(t));
        }
    }
    ASSERT_EQ(model, K::walk(t));
    // Removing everything, key by key, leaves an empty walk.
    for (const auto &[k, v] : model) {
        ASSERT_EQ(DUVA_SUCCESS, K::remove(t, k));
    }
    EXPECT_EQ(0u, duva_hash_table_get_size(t));
    EXPECT_TRUE(K::walk(t).empty());
}

TYPED_TEST(HashTableModelTest, NeverInitialisedTableFailsCleanly)
{
    using K = TypeParam;
    std::mt19937 rng(1);
    const auto key = K::make(rng);
    void *got = nullptr;
    // SetUp has constructed the table without initialising it, so the calls that take a key refuse
    // it, while a walk ends at once and clearing succeeds.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, K::set(&this->ht, key, V(1)));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, K::get(&this->ht, key, &got));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, K::remove(&this->ht, key));
    EXPECT_TRUE(K::walk(&this->ht).empty());
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_table_remove_all(&this->ht));
}

TEST_F(HashTableTest, InitialCapacities)
{
    struct Case {
        size_t n, capacity, trigger;
    };
    // At the default half density, n is doubled, rounded up to a multiple of 30 and increased by
    // 1; the trigger is half the capacity, rounded down. For n = 16, 32 becomes 60, then 61, with
    // trigger 30. For n = 0 just the 1 is left, with trigger 0.
    const Case cases[] = {{0, 1, 0}, {1, 31, 15}, {15, 31, 15}, {16, 61, 30}, {100, 211, 105}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, c.n));
        EXPECT_EQ(c.capacity, ht.ht_capacity);
        EXPECT_EQ(c.trigger, ht.ht_growth_trigger);
        EXPECT_EQ(0u, ht.ht_size);
    }
    // init2: 3/4 density, 3/2 growth.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init2(&ht, 100, 3, 4, 3, 2));
    // At 3/4 density 100 entries need 100 * 4 / 3 = 133 slots, rounded down.
    EXPECT_EQ(151u, ht.ht_capacity); // (133 + 29) / 30 * 30 + 1
    // 151 * 3 / 4 is 113.25, cut to 113.
    EXPECT_EQ(113u, ht.ht_growth_trigger);
    EXPECT_STREQ("duva_hash_table_t", duva_hash_table_t_class.cls_name);
}

TEST_F(HashTableTest, GrowthSequenceAtHalfOccupancy)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 0));
    // Capacity after each insertion count at which it changes.
    const std::map<uint32_t, size_t> growth = {
        {1, 31}, {15, 91}, {45, 211}, {105, 451}, {225, 931}};
    // The table grows once an insertion brings the size up to the trigger, half the capacity.
    // Growing doubles the capacity and then rounds as init does: 31 has trigger 15 and goes to 62,
    // then 90 + 1 = 91; 91 has trigger 45 and goes to 182, then 210 + 1 = 211.
    size_t capacity = 1;
    for (uint32_t i = 1; i <= 300; ++i) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&ht, i * 7919, V(i)));
        if (growth.count(i)) {
            capacity = growth.at(i);
        }
        ASSERT_EQ(capacity, ht.ht_capacity) << "after " << i;
    }
    for (uint32_t i = 1; i <= 300; ++i) {
        void *v = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_uint32(&ht, i * 7919, &v));
        EXPECT_EQ(V(i), v);
    }

    // Replacing a value neither changes the size nor grows the table.
    duva_hash_table_t t;
    DUVA_CONSTRUCT(&t, duva_hash_table_t);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&t, 1));
    // Fourteen keys leave the table one short of its trigger of 15, so if replacing key 3 counted
    // as a new entry, the capacity would change too early.
    for (uint32_t i = 0; i < 14; ++i) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&t, i, V(i)));
    }
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&t, 3, V(99)));
    EXPECT_EQ(14u, t.ht_size);
    EXPECT_EQ(31u, t.ht_capacity);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&t, 14, V(14)));
    EXPECT_EQ(91u, t.ht_capacity);
    EXPECT_EQ(45u, t.ht_growth_trigger);
    void *v = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_uint32(&t, 3, &v));
    EXPECT_EQ(V(99), v);
    DUVA_DESTRUCT(&t);
}

TEST_F(HashTableTest, ByteStringHashAndHomeSlot)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 1));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_ptr(&ht, "abc", 3, V(1)));
    // 96354 % 31 == 6.
    EXPECT_TRUE(ht.ht_table[6].valid);
    EXPECT_EQ(3u, ht.ht_table[6].key_size);
    void *key;
    size_t key_size;
    void *value;
    void *node;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_first_key_ptr(&ht, &key, &key_size, &value, &node));
    EXPECT_EQ(&ht.ht_table[6], node);
    EXPECT_EQ(0, memcmp("abc", key, 3));
    const char abc[] = "abc";
    EXPECT_NE(static_cast<const void *>(abc), key) << "the table keeps its own copy";
}

TEST_F(HashTableTest, RemovalMovesCollidingKeyBackHome)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 1));
    // 5, 36 and 67 all have home slot 5 of 31; 6 has home 6 and is pushed on.
    for (uint32_t k : {5u, 36u, 6u, 67u}) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&ht, k, V(k)));
    }
    // Key 36 finds slot 5 taken and goes to 6, which pushes key 6 to slot 7 and 67 on to slot 8.
    EXPECT_EQ(36u, ht.ht_table[6].key.u64);
    EXPECT_EQ(6u, ht.ht_table[7].key.u64);
    EXPECT_EQ(67u, ht.ht_table[8].key.u64);
    // A lookup stops at an empty slot, so merely emptying slot 5 would lose 36 and 67. Removal has
    // to settle the rest of the cluster again: 36 goes to slot 5, 6 to its home 6, 67 past both to
    // 7, and slot 8 ends up empty.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_remove_value_uint32(&ht, 5));
    EXPECT_EQ(36u, ht.ht_table[5].key.u64);
    EXPECT_EQ(6u, ht.ht_table[6].key.u64);
    EXPECT_EQ(67u, ht.ht_table[7].key.u64);
    EXPECT_FALSE(ht.ht_table[8].valid);
    for (uint32_t k : {36u, 6u, 67u}) {
        void *v = nullptr;
        EXPECT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_uint32(&ht, k, &v));
        EXPECT_EQ(V(k), v);
    }
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_remove_value_uint32(&ht, 5));

    // A cluster wrapping from the last slot to slot 0.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_remove_all(&ht));
    // Both 30 and 61 have home slot 30, the last of 31, so 61 wraps to slot 0 and pushes key 0 to
    // slot 1. The repair after removing 30 must follow the cluster across that end.
    for (uint32_t k : {30u, 61u, 0u}) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&ht, k, V(k)));
    }
    EXPECT_EQ(61u, ht.ht_table[0].key.u64);
    EXPECT_EQ(0u, ht.ht_table[1].key.u64);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_remove_value_uint32(&ht, 30));
    EXPECT_EQ(61u, ht.ht_table[30].key.u64);
    EXPECT_EQ(0u, ht.ht_table[0].key.u64);
    EXPECT_FALSE(ht.ht_table[1].valid);
}

TEST_F(HashTableTest, IterationInSlotOrder)
{
    uint32_t k;
    void *v;
    void *node = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 1));
    EXPECT_EQ(DUVA_ERROR, duva_hash_table_get_first_key_uint32(&ht, &k, &v, &node));
    // Keys below 31 land in the slot of the same number, so the walk order differs from the order
    // of insertion.
    for (uint32_t key : {20u, 3u, 11u}) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint32(&ht, key, V(key)));
    }
    std::vector<uint32_t> order;
    duva_status_t rc = duva_hash_table_get_first_key_uint32(&ht, &k, &v, &node);
    while (DUVA_SUCCESS == rc) {
        order.push_back(k);
        EXPECT_EQ(V(k), v);
        rc = duva_hash_table_get_next_key_uint32(&ht, &k, &v, node, &node);
    }
    EXPECT_EQ((std::vector<uint32_t>{3, 11, 20}), order);
    // A NULL position starts again from slot 0; a foreign one is refused.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_next_key_uint32(&ht, &k, &v, nullptr, &node));
    EXPECT_EQ(3u, k);
    int elsewhere = 0;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_hash_table_get_next_key_uint32(&ht, &k, &v, &elsewhere, &node));
}

TEST_F(HashTableTest, RemoveAllFreesKeyCopies)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 4));
    for (const char *key : {"alpha", "beta", "gamma", ""}) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_ptr(&ht, key, strlen(key), V(1)));
    }
    EXPECT_EQ(4u, ht.ht_size);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_table_remove_all(&ht));
    EXPECT_EQ(0u, ht.ht_size);
    EXPECT_EQ(nullptr, ht.ht_type_methods);
    void *v = nullptr;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_get_value_ptr(&ht, "beta", 4, &v));
    // The table is usable again; the destructor frees what is left (the
    // sanitizer build reports any copy that leaks).
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_ptr(&ht, "delta", 5, V(2)));
}

// A table that borrows its keys stores the caller's own: no allocation per
// key, the same answers through growth, removal and iteration, and nothing
// freed that the caller owns (the sanitizer build reports a free of the
// stack buffer below, and a leak if a copy were still made). Only an empty
// table can start borrowing, and initialising it again makes it copy.
TEST_F(HashTableTest, BorrowedKeysAreTheCallersOwn)
{
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_table_borrow_keys(nullptr));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 2));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_borrow_keys(&ht));
    char keys[40][8];
    for (int i = 0; i < 40; ++i) {
        snprintf(keys[i], sizeof(keys[i]), "k%d", i);
        // Only the growth of the slots may allocate.
        duva_alloc_seam_fail_nth(ht.ht_size + 1 < ht.ht_growth_trigger ? 1 : 0);
        // Below the trigger an armed failure would hit a key copy, so success shows that none was
        // made. The 15th key brings the size from 14 to the trigger of 15 and is let through to
        // grow the slots from 31 to 91, whose trigger of 45 the 40 keys do not reach.
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_ptr(&ht, keys[i], strlen(keys[i]), V(i)));
        duva_alloc_seam_fail_nth(0);
    }
    EXPECT_GT(ht.ht_capacity, 31u) << "the table grew past its first size";
    void *v = nullptr;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_ptr(&ht, keys[i], strlen(keys[i]), &v));
        EXPECT_EQ(V(i), v);
    }
    // A lookup through another buffer with the same bytes finds the entry.
    const std::string again = "k7";
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_ptr(&ht, again.data(), 2, &v));
    EXPECT_EQ(V(7), v);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_table_remove_value_ptr(&ht, "k3", 2));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_get_value_ptr(&ht, keys[3], 2, &v));
    size_t seen = 0;
    void *key = nullptr;
    size_t key_size = 0;
    void *node = nullptr;
    for (int rc = duva_hash_table_get_first_key_ptr(&ht, &key, &key_size, &v, &node);
         DUVA_SUCCESS == rc;
         rc = duva_hash_table_get_next_key_ptr(&ht, &key, &key_size, &v, node, &node)) {
        // Inverts V to find which key the entry should have; an unexpected value below 8 wraps to
        // a huge number and fails the range check.
        const auto i = (reinterpret_cast<uintptr_t>(v) - 8) / 8;
        ASSERT_LT(i, 40u);
        EXPECT_EQ(static_cast<void *>(keys[i]), key);
        ++seen;
    }
    EXPECT_EQ(39u, seen);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_table_borrow_keys(&ht));
    // Empties the table while the borrowed buffers still exist: keys ends with this function, and
    // the fixture destroys the table later.
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_table_remove_all(&ht));

    // Initialised again, the table copies: the key outlives its buffer.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 2));
    {
        std::string temporary = "copied";
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_hash_table_set_value_ptr(&ht, temporary.data(), temporary.size(), V(1)));
        // Overwrites the six bytes in place, so a table that kept just the pointer would no longer
        // find the key below.
        temporary.assign("xxxxxx");
    }
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_ptr(&ht, "copied", 6, &v));
    EXPECT_EQ(V(1), v);
}

TEST_F(HashTableTest, RatiosThatWouldProbeForeverAreRefused)
{
    struct Case {
        int32_t dn, dd, gn, gd;
    };
    // The first five rows break the density, which must lie above 0 and below 1 so that a free
    // slot remains; the last four break the growth factor, which must be at least 1. The quotient
    // of -2 and -1 would be 2, yet negative terms are refused as well.
    const Case bad[] = {{1, 1, 2, 1}, {3, 2, 2, 1}, {0, 2, 2, 1}, {1, 0, 2, 1},  {-1, 2, 2, 1},
                        {1, 2, 1, 2}, {1, 2, 0, 1}, {1, 2, 2, 0}, {1, 2, -2, -1}};
    for (const auto &c : bad) {
        SCOPED_TRACE(testing::Message() << c.dn << "/" << c.dd << " " << c.gn << "/" << c.gd);
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_table_init2(&ht, 10, c.dn, c.dd, c.gn, c.gd));
        EXPECT_EQ(0u, ht.ht_capacity);
    }
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_table_init(nullptr, 1));
    // Growth by exactly 1 still adds a step of 30 slots.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init2(&ht, 0, 1, 2, 1, 1));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint64(&ht, 1, V(1)));
    // The single slot times 1 is 1, rounded up to 30, plus 1.
    EXPECT_EQ(31u, ht.ht_capacity);
}

// init(0) gives one slot, filled by the first insertion; when the growth
// after it fails the table is full. Lookups of other keys must still end,
// and the next insertion grows the table first.
TEST_F(HashTableTest, FullTableAfterFailedGrowthStillTerminates)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 0));
    duva_alloc_seam_fail_nth(1);
    // Capacity 1 has trigger 0, so this insertion calls for growth at once. Key 7 takes the slot
    // before the growth fails, so the call reports an error although the entry stays.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hash_table_set_value_uint64(&ht, 7, V(7)));
    EXPECT_EQ(1u, ht.ht_capacity);
    EXPECT_EQ(1u, ht.ht_size);
    void *v = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_uint64(&ht, 7, &v));
    EXPECT_EQ(V(7), v);
    // No empty slot is left to end the probe for 8, so it has to stop once the whole table has
    // been searched.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_get_value_uint64(&ht, 8, &v));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_remove_value_uint64(&ht, 8));
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hash_table_set_value_uint64(&ht, 8, V(8)));
    EXPECT_EQ(1u, ht.ht_size) << "no room and no growth: nothing inserted";
    // The armed failure applied to one allocation, so the same call now grows the table to 31
    // slots and inserts.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_uint64(&ht, 8, V(8)));
    EXPECT_EQ(31u, ht.ht_capacity);
    EXPECT_EQ(2u, ht.ht_size);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_uint64(&ht, 7, &v));
    EXPECT_EQ(V(7), v);
}

TEST_F(HashTableTest, FailedKeyCopyInsertsNothing)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 4));
    // With 31 slots and no entries no growth is due, so the allocation that fails is the key copy.
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hash_table_set_value_ptr(&ht, "key", 3, V(1)));
    EXPECT_EQ(0u, ht.ht_size);
    void *v = nullptr;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_get_value_ptr(&ht, "key", 3, &v));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_table_set_value_ptr(&ht, nullptr, 3, V(1)));

    // A failed init leaves the table as it was.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_ptr(&ht, "key", 3, V(1)));
    // Initialising again needs new slots; the old ones may be given up only once that allocation
    // succeeds, or the entry checked below would be lost.
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hash_table_init(&ht, 100));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_ptr(&ht, "key", 3, &v));
    EXPECT_EQ(V(1), v);
}

TEST_F(HashTableTest, KeyOf4GiBOrMoreIsRefusedWithoutBeingRead)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_init(&ht, 4));
    const char key[] = "k";
    const size_t huge = size_t{UINT32_MAX} + 1;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_table_set_value_ptr(&ht, key, huge, V(1)));
    EXPECT_EQ(0u, ht.ht_size);
    // Get and remove know it is not there; the key's bytes are never read
    // (the buffer holds two).
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_set_value_ptr(&ht, key, 1, V(2)));
    void *v = nullptr;
    // Cut to 32 bits, huge + 1 would be 1 and match the stored one-byte key, so this result shows
    // that the full size counts.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_get_value_ptr(&ht, key, huge + 1, &v));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_hash_table_remove_value_ptr(&ht, key, huge));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_ptr(&ht, key, 1, &v));
    EXPECT_EQ(V(2), v);
}

} // namespace
