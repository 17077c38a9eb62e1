#include "util/hash.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "include/duva_globals.h"
#include "mca/bfrops/bfrops.h"
#include "util/output.h"
#include "util/cxx_guard.h"
#include "util/string_copy.h"

// A rank-relative key-value: the record, the offset, then its value and
// its key in the same allocation.
extern "C" {
typedef struct duva_hash_compact_kval_t {
    duva_kval_t super;
    duva_value_t value;
} duva_hash_compact_kval_t;
DUVA_CLASS_DECLARATION(duva_hash_compact_kval_t);
typedef struct duva_hash_relative_kval_t {
    duva_kval_t super;
    uint32_t offset;
    duva_value_t value;
} duva_hash_relative_kval_t;
DUVA_CLASS_DECLARATION(duva_hash_relative_kval_t);
}

namespace
{

void drop_index(duva_proc_data_t *p);

void proc_data_construct(duva_proc_data_t *p)
{
    p->items = nullptr;
    p->nitems = 0;
    p->capacity = 0;
    p->first = nullptr;
    p->nholes = 0;
    p->index = nullptr;
}

void proc_data_destruct(duva_proc_data_t *p)
{
    for (uint32_t i = 0; i < p->nitems; ++i) {
        if (nullptr != p->items[i]) {
            DUVA_RELEASE(p->items[i]);
        }
    }
    if (&p->first != p->items) {
        free(p->items);
    }
    drop_index(p);
    p->items = nullptr;
    p->nitems = 0;
    p->capacity = 0;
    p->nholes = 0;
}

// Room for one more reference. A record holds few key-values as a rule: the
// first sits in the record itself (many records, those of committed data,
// hold just one); the array grows one at a time up to eight, then by
// doubling.
bool make_room(duva_proc_data_t *pd)
{
    if (pd->nitems < pd->capacity) {
        return true;
    }
    if (0 == pd->capacity) {
        pd->items = &pd->first;
        pd->capacity = 1;
        return true;
    }
    const uint32_t want = (pd->capacity < 8) ? pd->capacity + 1 : 2 * pd->capacity;
    if (want <= pd->capacity) {
        return false;
    }
    duva_kval_t **grown;
    if (&pd->first == pd->items) {
        grown = static_cast<duva_kval_t **>(malloc(want * sizeof(duva_kval_t *)));
        if (nullptr != grown) {
            grown[0] = pd->first;
        }
    } else {
        grown = static_cast<duva_kval_t **>(realloc(pd->items, want * sizeof(duva_kval_t *)));
    }
    if (nullptr == grown) {
        return false;
    }
    pd->items = grown;
    pd->capacity = want;
    return true;
}

// The key the by-key walk continues with.
std::string &walk_key()
{
    static std::string key;
    return key;
}
bool walk_key_set = false;

int debug_stream()
{
    return duva_globals.debug_output;
}

bool is_relative(const duva_kval_t *kv)
{
    return &duva_hash_relative_kval_t_class == kv->super.super.obj_class;
}

// The number an integer value of a type that counts ranks holds; false
// for any other value.
bool rank_number(const duva_value_t *v, uint32_t *n)
{
    switch (v->type) {
    case DUVA_UINT16:
        *n = v->data.uint16;
        return true;
    case DUVA_UINT32:
        *n = v->data.uint32;
        return true;
    case DUVA_PROC_RANK:
        *n = v->data.rank;
        return true;
    default:
        return false;
    }
}

// The value of type (one rank_number reads) that holds n.
void rank_value(duva_data_type_t type, uint32_t n, duva_value_t *out)
{
    memset(out, 0, sizeof(*out));
    out->type = type;
    switch (type) {
    case DUVA_UINT16:
        out->data.uint16 = static_cast<uint16_t>(n);
        break;
    case DUVA_UINT32:
        out->data.uint32 = n;
        break;
    default:
        out->data.rank = static_cast<duva_rank_t>(n);
        break;
    }
}

// What a rank-relative key-value holds for rank, in its own type.
void relative_value(const duva_kval_t *kv, duva_rank_t rank, duva_value_t *out)
{
    const auto *rel = reinterpret_cast<const duva_hash_relative_kval_t *>(kv);
    rank_value(rel->value.type, static_cast<uint32_t>(rank) - rel->offset, out);
}

// The value kv holds for rank: its own, or one made in scratch for a
// rank-relative key-value.
const duva_value_t *value_at(const duva_kval_t *kv, duva_rank_t rank, duva_value_t *scratch)
{
    if (!is_relative(kv)) {
        return kv->value;
    }
    relative_value(kv, rank, scratch);
    return scratch;
}

// The value, its contents and the key sit in the record's allocation and
// go with it.
void compact_kval_destruct(duva_hash_compact_kval_t *p)
{
    p->super.key = nullptr;
    p->super.value = nullptr;
}

// The value and the key sit in the record's allocation and go with it.
void relative_kval_destruct(duva_hash_relative_kval_t *p)
{
    p->super.key = nullptr;
    p->super.value = nullptr;
}

/* ---- the key index of a record that holds many key-values ---- */

// A record indexes its keys from this many key-values on; below it a walk
// over the array is as quick as a look-up.
constexpr uint32_t kIndexFrom = 16;
constexpr uint32_t kNoSlot = UINT32_MAX;

uint32_t key_hash(const char *key)
{
    return static_cast<uint32_t>(std::hash<std::string_view>{}(std::string_view(key)));
}

} // namespace

// Open addressing with linear probing: each used slot holds a key's hash
// and its position in the record's array (pos + 1, so that 0 marks a free
// slot). At most half the slots are used.
struct duva_hash_key_index_t {
    struct Slot {
        uint32_t hash;
        uint32_t pos1;
    };
    uint32_t mask; // slots - 1, the number of slots a power of two
    uint32_t used;
    Slot slots[1];
};

namespace
{

using Slot = duva_hash_key_index_t::Slot;

duva_hash_key_index_t *new_index(uint32_t nslots)
{
    const size_t size = offsetof(duva_hash_key_index_t, slots) + nslots * sizeof(Slot);
    auto *idx = static_cast<duva_hash_key_index_t *>(calloc(1, size));
    if (nullptr != idx) {
        idx->mask = nslots - 1;
    }
    return idx;
}

void drop_index(duva_proc_data_t *p)
{
    free(p->index);
    p->index = nullptr;
}

// The slot that holds key; kNoSlot when none does.
uint32_t index_find(duva_proc_data_t *pd, const char *key, uint32_t hash)
{
    const duva_hash_key_index_t *idx = pd->index;
    for (uint32_t s = hash & idx->mask;; s = (s + 1) & idx->mask) {
        const Slot &slot = idx->slots[s];
        if (0 == slot.pos1) {
            return kNoSlot;
        }
        if (slot.hash == hash && 0 == strcmp(pd->items[slot.pos1 - 1]->key, key)) {
            return s;
        }
    }
}

// Files a key known not to be indexed yet; the index has room.
void index_put(duva_hash_key_index_t *idx, uint32_t hash, uint32_t pos)
{
    uint32_t s = hash & idx->mask;
    while (0 != idx->slots[s].pos1) {
        s = (s + 1) & idx->mask;
    }
    idx->slots[s].hash = hash;
    idx->slots[s].pos1 = pos + 1;
    ++idx->used;
}

// Empties slot s, moving later slots of the same run back so that every
// key stays reachable from its home slot.
void index_erase(duva_hash_key_index_t *idx, uint32_t s)
{
    uint32_t hole = s;
    for (uint32_t next = (s + 1) & idx->mask; 0 != idx->slots[next].pos1;
         next = (next + 1) & idx->mask) {
        const uint32_t home = idx->slots[next].hash & idx->mask;
        // The slot may move back to the hole when its home is not within
        // (hole, next], cyclically.
        const bool stays =
            (hole <= next) ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            idx->slots[hole] = idx->slots[next];
            hole = next;
        }
    }
    idx->slots[hole].pos1 = 0;
    --idx->used;
}

// Squeezes the holes out of the array, keeping the order.
void squeeze(duva_proc_data_t *pd)
{
    uint32_t out = 0;
    for (uint32_t i = 0; i < pd->nitems; ++i) {
        if (nullptr != pd->items[i]) {
            pd->items[out++] = pd->items[i];
        }
    }
    pd->nitems = out;
    pd->nholes = 0;
}

// Builds the index anew for what the array holds (holes squeezed out
// first), with room for twice as many keys; without memory the record goes
// on without an index.
void rebuild_index(duva_proc_data_t *pd)
{
    squeeze(pd);
    drop_index(pd);
    uint32_t nslots = 64;
    while (nslots < 4 * static_cast<uint64_t>(pd->nitems) && nslots < (1u << 31)) {
        nslots *= 2;
    }
    duva_hash_key_index_t *idx = new_index(nslots);
    if (nullptr == idx) {
        return;
    }
    for (uint32_t i = 0; i < pd->nitems; ++i) {
        index_put(idx, key_hash(pd->items[i]->key), i);
    }
    pd->index = idx;
}

// Keeps the record's index in step after the array gained the key-value at
// position pos (a new key): filed, or the index built or grown as the
// record fills.
void index_added(duva_proc_data_t *pd, uint32_t pos)
{
    if (nullptr == pd->index) {
        if (pd->nitems >= kIndexFrom) {
            rebuild_index(pd);
        }
        return;
    }
    if (2 * (pd->index->used + 1) > pd->index->mask + 1) {
        rebuild_index(pd);
        return;
    }
    index_put(pd->index, key_hash(pd->items[pos]->key), pos);
}

// Takes the key-value at position i out of the record, keeping the order of
// the others; the record's reference goes to the caller. An indexed record
// leaves a hole and forgets the key.
duva_kval_t *take_out(duva_proc_data_t *pd, uint32_t i)
{
    duva_kval_t *kv = pd->items[i];
    if (nullptr == pd->index) {
        memmove(pd->items + i, pd->items + i + 1, (pd->nitems - i - 1) * sizeof(duva_kval_t *));
        --pd->nitems;
        return kv;
    }
    index_erase(pd->index, index_find(pd, kv->key, key_hash(kv->key)));
    if (i + 1 == pd->nitems) {
        --pd->nitems;
    } else {
        pd->items[i] = nullptr;
        ++pd->nholes;
    }
    return kv;
}

// Squeezes the holes out once they make up half the array.
void tidy(duva_proc_data_t *pd)
{
    if (0 < pd->nholes && 2 * pd->nholes >= pd->nitems) {
        rebuild_index(pd);
    }
}

duva_proc_data_t *lookup(duva_hash_table_t *table, duva_rank_t rank)
{
    void *value = nullptr;
    if (DUVA_SUCCESS != duva_hash_table_get_value_uint64(table, rank, &value)) {
        return nullptr;
    }
    return static_cast<duva_proc_data_t *>(value);
}

duva_proc_data_t *lookup_or_create(duva_hash_table_t *table, duva_rank_t rank)
{
    duva_proc_data_t *pd = lookup(table, rank);
    if (nullptr != pd) {
        return pd;
    }
    pd = DUVA_NEW(duva_proc_data_t);
    if (nullptr == pd) {
        duva_output(0, "duva:client:hash:lookup_duva_proc: unable to allocate proc_data_t\n");
        return nullptr;
    }
    if (DUVA_SUCCESS != duva_hash_table_set_value_uint64(table, rank, pd)) {
        // Only a table that could not grow refuses; whether the insertion
        // took effect is then known only by asking again.
        if (pd != lookup(table, rank)) {
            DUVA_RELEASE(pd);
            return nullptr;
        }
    }
    return pd;
}

// The position of key in the record; nitems when it is not there.
uint32_t find_pos(duva_proc_data_t *pd, const char *key)
{
    if (nullptr != pd->index) {
        const uint32_t slot = index_find(pd, key, key_hash(key));
        return (kNoSlot == slot) ? pd->nitems : pd->index->slots[slot].pos1 - 1;
    }
    // Without an index the array has no holes.
    for (uint32_t i = 0; i < pd->nitems; ++i) {
        if (nullptr != pd->items[i]->key && 0 == strcmp(pd->items[i]->key, key)) {
            return i;
        }
    }
    return pd->nitems;
}

duva_kval_t *find_key(duva_proc_data_t *pd, const char *key)
{
    const uint32_t i = find_pos(pd, key);
    return (i < pd->nitems) ? pd->items[i] : nullptr;
}

// A newly allocated deep copy of a stored value, made with the own peer's
// buffer-operations module as every reader of this process's data expects;
// before the process has its own module the base value transfer serves.
duva_status_t copy_value(const duva_value_t *src, duva_value_t **dest)
{
    *dest = nullptr;
    duva_status_t rc;
    if (nullptr != duva_globals.mypeer && nullptr != duva_globals.mypeer->nptr &&
        nullptr != duva_globals.mypeer->nptr->bfrops) {
        void *out = nullptr;
        rc = duva_globals.mypeer->nptr->bfrops->copy(&out, src, DUVA_VALUE);
        if (DUVA_SUCCESS == rc) {
            *dest = static_cast<duva_value_t *>(out);
            return DUVA_SUCCESS;
        }
    } else {
        auto *v = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        if (nullptr == v) {
            rc = DUVA_ERR_NOMEM;
        } else {
            rc = duva_value_xfer(v, src);
            if (DUVA_SUCCESS == rc) {
                *dest = v;
                return DUVA_SUCCESS;
            }
            duva_value_destruct(v);
            free(v);
        }
    }
    DUVA_REPORT(rc);
    return rc;
}

void free_value(duva_value_t *v)
{
    duva_value_destruct(v);
    free(v);
}

// All of one rank's data as an info array.
duva_status_t all_data(duva_proc_data_t *pd, duva_rank_t rank, duva_value_t **kvs)
{
    auto *val = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr == val) {
        return DUVA_ERR_NOMEM;
    }
    auto *darray = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    if (nullptr == darray) {
        free(val);
        return DUVA_ERR_NOMEM;
    }
    darray->type = DUVA_INFO;
    val->type = DUVA_DATA_ARRAY;
    val->data.darray = darray;
    const size_t n = pd->nitems - pd->nholes;
    if (0 < n) {
        auto *info = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
        if (nullptr == info) {
            free_value(val);
            return DUVA_ERR_NOMEM;
        }
        darray->array = info;
        darray->size = n;
        info[n - 1].flags = DUVA_INFO_ARRAY_END;
        size_t i = 0;
        for (uint32_t at = 0; at < pd->nitems; ++at) {
            const duva_kval_t *kv = pd->items[at];
            if (nullptr == kv) {
                continue;
            }
            duva_string_copy(info[i].key, kv->key, sizeof(info[i].key));
            duva_value_t scratch;
            if (DUVA_SUCCESS != duva_value_xfer(&info[i++].value, value_at(kv, rank, &scratch))) {
                free_value(val);
                return DUVA_ERR_NOMEM;
            }
        }
    }
    *kvs = val;
    return DUVA_SUCCESS;
}

// A copy of what kv holds for rank.
duva_status_t copy_at(const duva_kval_t *kv, duva_rank_t rank, duva_value_t **kvs)
{
    duva_value_t scratch;
    return copy_value(value_at(kv, rank, &scratch), kvs);
}

duva_status_t fetch_from(duva_proc_data_t *pd, duva_rank_t rank, const char *key,
                         duva_value_t **kvs)
{
    if (nullptr == key) {
        return all_data(pd, rank, kvs);
    }
    duva_kval_t *hit = find_key(pd, key);
    if (nullptr == hit) {
        duva_output_verbose(10, debug_stream(), "HASH:FETCH data for key %s not found", key);
        return DUVA_ERR_NOT_FOUND;
    }
    return copy_at(hit, rank, kvs);
}

// A new T (a key-value record of class cls) in one allocation with a copy of the key of
// kv and extra bytes after it; the record's key names the copy, *after the
// extra bytes. Null when the allocation fails.
template <typename T>
T *new_with_key(duva_class_t *cls, const duva_kval_t *kv, size_t extra, char **after)
{
    const size_t keylen = strnlen(kv->key, DUVA_MAX_KEYLEN);
    auto *rec = static_cast<T *>(malloc(sizeof(T) + keylen + 1 + extra));
    if (nullptr == rec) {
        return nullptr;
    }
    duva_obj_construct_(reinterpret_cast<duva_object_t *>(rec), cls);
    char *key = reinterpret_cast<char *>(rec + 1);
    memcpy(key, kv->key, keylen);
    key[keylen] = '\0';
    rec->super.key = key;
    *after = key + keylen + 1;
    return rec;
}

void remove_key(duva_proc_data_t *pd, const char *key)
{
    const uint32_t i = find_pos(pd, key);
    if (i < pd->nitems) {
        duva_kval_t *kv = take_out(pd, i);
        DUVA_RELEASE(kv);
        tidy(pd);
    }
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_proc_data_t, duva_object_t, proc_data_construct, proc_data_destruct);
DUVA_CLASS_INSTANCE(duva_hash_relative_kval_t, duva_kval_t, nullptr, relative_kval_destruct);
DUVA_CLASS_INSTANCE(duva_hash_compact_kval_t, duva_kval_t, nullptr, compact_kval_destruct);

duva_status_t duva_hash_store(duva_hash_table_t *table, duva_rank_t rank, duva_kval_t *kv) noexcept
{
    duva_output_verbose(10, debug_stream(), "HASH:STORE rank %d key %s", static_cast<int>(rank),
                        (nullptr == kv || nullptr == kv->key) ? "NULL KVAL" : kv->key);
    if (nullptr == kv || nullptr == kv->key) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_proc_data_t *pd = lookup_or_create(table, rank);
    if (nullptr == pd) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // A key stored already gives up its place, so the record needs room
    // only for a new key. Retain before releasing: the caller may hand in
    // the very key-value that is stored already.
    // An indexed record leaves a hole where the key was, unless it was last.
    const uint32_t i = find_pos(pd, kv->key);
    const bool new_slot = i == pd->nitems || (nullptr != pd->index && i + 1 != pd->nitems);
    if (new_slot && !make_room(pd)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    DUVA_RETAIN(kv);
    const bool replaced = i < pd->nitems;
    if (replaced) {
        duva_kval_t *old = take_out(pd, i);
        DUVA_RELEASE(old);
    }
    const uint32_t pos = pd->nitems++;
    pd->items[pos] = kv;
    index_added(pd, pos);
    if (replaced) {
        tidy(pd);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_hash_copy_value(const duva_value_t *src, duva_value_t **dest) noexcept
{
    return copy_value(src, dest);
}

duva_status_t duva_hash_fetch(duva_hash_table_t *table, duva_rank_t rank, const char *key,
                              duva_value_t **kvs) noexcept
{
    duva_output_verbose(10, debug_stream(), "HASH:FETCH rank %d key %s", static_cast<int>(rank),
                        (nullptr == key) ? "NULL" : key);
    *kvs = nullptr;
    if (DUVA_RANK_UNDEF != rank) {
        duva_proc_data_t *pd = lookup(table, rank);
        if (nullptr == pd) {
            duva_output_verbose(10, debug_stream(),
                                "HASH:FETCH[%s:%d] proc data for rank %d not found",
                                "duva_hash_fetch", __LINE__, static_cast<int>(rank));
            return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
        }
        return fetch_from(pd, rank, key, kvs);
    }

    // Any rank: the records in the table's own order.
    uint64_t id;
    void *value = nullptr;
    void *node = nullptr;
    if (DUVA_SUCCESS != duva_hash_table_get_first_key_uint64(table, &id, &value, &node)) {
        duva_output_verbose(10, debug_stream(), "HASH:FETCH[%s:%d] proc data for rank %d not found",
                            "duva_hash_fetch", __LINE__, static_cast<int>(rank));
        return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
    }
    if (nullptr == key) {
        return fetch_from(static_cast<duva_proc_data_t *>(value), static_cast<duva_rank_t>(id),
                          nullptr, kvs);
    }
    for (;;) {
        duva_kval_t *hit = find_key(static_cast<duva_proc_data_t *>(value), key);
        if (nullptr != hit) {
            return copy_at(hit, static_cast<duva_rank_t>(id), kvs);
        }
        if (DUVA_SUCCESS != duva_hash_table_get_next_key_uint64(table, &id, &value, node, &node)) {
            break;
        }
    }
    duva_output_verbose(10, debug_stream(), "%s:%d HASH:FETCH data for key %s not found",
                        "duva_hash_fetch", __LINE__, key);
    return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
}

duva_status_t duva_hash_find(duva_hash_table_t *table, duva_rank_t rank, const char *key,
                             duva_kval_t **kv) noexcept
{
    *kv = nullptr;
    if (DUVA_RANK_UNDEF == rank) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_proc_data_t *pd = lookup(table, rank);
    if (nullptr == pd) {
        return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
    }
    *kv = find_key(pd, key);
    return (nullptr == *kv) ? DUVA_ERR_NOT_FOUND : DUVA_SUCCESS;
}

duva_status_t duva_hash_has(duva_hash_table_t *table, duva_rank_t rank, const char *key) noexcept
{
    if (DUVA_RANK_UNDEF != rank) {
        duva_kval_t *kv = nullptr;
        return duva_hash_find(table, rank, key, &kv);
    }
    uint64_t id;
    void *value = nullptr;
    void *node = nullptr;
    if (DUVA_SUCCESS != duva_hash_table_get_first_key_uint64(table, &id, &value, &node)) {
        return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
    }
    do {
        if (nullptr != find_key(static_cast<duva_proc_data_t *>(value), key)) {
            return DUVA_SUCCESS;
        }
    } while (DUVA_SUCCESS == duva_hash_table_get_next_key_uint64(table, &id, &value, node, &node));
    return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
}

duva_status_t duva_hash_items(duva_hash_table_t *table, duva_rank_t rank, duva_kval_t ***items,
                              uint32_t *nitems) noexcept
{
    duva_proc_data_t *pd = nullptr;
    if (DUVA_RANK_UNDEF != rank) {
        pd = lookup(table, rank);
    } else {
        uint64_t id;
        void *value = nullptr;
        void *node = nullptr;
        if (DUVA_SUCCESS == duva_hash_table_get_first_key_uint64(table, &id, &value, &node)) {
            pd = static_cast<duva_proc_data_t *>(value);
        }
    }
    if (nullptr == pd) {
        *items = nullptr;
        *nitems = 0;
        return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
    }
    if (0 < pd->nholes) {
        rebuild_index(pd);
    }
    *items = pd->items;
    *nitems = pd->nitems;
    return DUVA_SUCCESS;
}

duva_status_t duva_hash_fetch_by_key(duva_hash_table_t *table, const char *key, duva_rank_t *rank,
                                     duva_value_t **kvs, void **last_position) noexcept
{
    // Containers below report running out of memory by throwing.
    return duva::cxx_guard_or<duva_status_t>(DUVA_ERR_NOMEM, [&]() -> duva_status_t {
        *kvs = nullptr;
        uint64_t id = 0;
        void *value = nullptr;
        void *node = nullptr;
        duva_status_t rc;
        if (nullptr != key) {
            walk_key() = key;
            walk_key_set = true;
            rc = duva_hash_table_get_first_key_uint64(table, &id, &value, &node);
        } else {
            if (nullptr == last_position || nullptr == *last_position || !walk_key_set) {
                return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
            }
            rc = duva_hash_table_get_next_key_uint64(table, &id, &value, *last_position, &node);
        }
        const char *wanted = walk_key().c_str();
        duva_output_verbose(10, debug_stream(), "HASH:FETCH BY KEY rank %d key %s",
                            static_cast<int>(id), wanted);
        if (DUVA_SUCCESS != rc) {
            duva_output_verbose(10, debug_stream(), "HASH:FETCH proc data for key %s not found",
                                wanted);
            return DUVA_ERR_PROC_ENTRY_NOT_FOUND;
        }
        // The caller's position moves to the record reached whatever it
        // answers, so a caller that goes on after DUVA_ERR_NOT_FOUND reaches the next record
        // instead of asking this one again.
        *rank = static_cast<duva_rank_t>(id);
        if (nullptr != last_position) {
            *last_position = node;
        }
        duva_kval_t *hit = find_key(static_cast<duva_proc_data_t *>(value), wanted);
        if (nullptr == hit) {
            return DUVA_ERR_NOT_FOUND;
        }
        return copy_at(hit, *rank, kvs);
    });
}

duva_status_t duva_hash_remove_data(duva_hash_table_t *table, duva_rank_t rank,
                                    const char *key) noexcept
{
    if (DUVA_RANK_WILDCARD != rank) {
        duva_proc_data_t *pd = lookup(table, rank);
        if (nullptr == pd) {
            return DUVA_SUCCESS;
        }
        if (nullptr != key) {
            remove_key(pd, key);
            return DUVA_SUCCESS;
        }
        duva_hash_table_remove_value_uint64(table, rank);
        DUVA_RELEASE(pd);
        return DUVA_SUCCESS;
    }

    uint64_t id;
    void *value = nullptr;
    void *node = nullptr;
    if (nullptr != key) {
        duva_status_t rc = duva_hash_table_get_first_key_uint64(table, &id, &value, &node);
        while (DUVA_SUCCESS == rc) {
            remove_key(static_cast<duva_proc_data_t *>(value), key);
            rc = duva_hash_table_get_next_key_uint64(table, &id, &value, node, &node);
        }
        return DUVA_SUCCESS;
    }
    // Removing from the table invalidates positions, so the records are
    // taken one at a time from the front.
    while (DUVA_SUCCESS == duva_hash_table_get_first_key_uint64(table, &id, &value, &node)) {
        duva_hash_table_remove_value_uint64(table, id);
        DUVA_RELEASE(value);
    }
    return DUVA_SUCCESS;
}

duva_kval_t *duva_hash_compact_kval(const duva_kval_t *kv) noexcept
{
    if (nullptr == kv) {
        return nullptr;
    }
    return duva_hash_compact_kval_of(kv->key, kv->value);
}

duva_kval_t *duva_hash_compact_kval_of(const char *key, const duva_value_t *v) noexcept
{
    if (nullptr == key || nullptr == v) {
        return nullptr;
    }
    const char *contents = nullptr;
    size_t size = 0;
    switch (v->type) {
    case DUVA_STRING:
        if (nullptr == v->data.string) {
            return nullptr;
        }
        contents = v->data.string;
        size = strlen(contents) + 1;
        break;
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
        if (nullptr == v->data.bo.bytes && 0 < v->data.bo.size) {
            return nullptr;
        }
        contents = v->data.bo.bytes;
        size = v->data.bo.size;
        break;
    // Values held whole in the value itself.
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_SIZE:
    case DUVA_PID:
    case DUVA_INT:
    case DUVA_INT8:
    case DUVA_INT16:
    case DUVA_INT32:
    case DUVA_INT64:
    case DUVA_UINT:
    case DUVA_UINT8:
    case DUVA_UINT16:
    case DUVA_UINT32:
    case DUVA_UINT64:
    case DUVA_FLOAT:
    case DUVA_DOUBLE:
    case DUVA_TIMEVAL:
    case DUVA_TIME:
    case DUVA_STATUS:
    case DUVA_PROC_RANK:
    case DUVA_PERSIST:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_PROC_STATE:
        break;
    default:
        return nullptr;
    }
    duva_kval_t keyed;
    keyed.key = const_cast<char *>(key);
    char *copy = nullptr;
    auto *c = new_with_key<duva_hash_compact_kval_t>(&duva_hash_compact_kval_t_class, &keyed, size,
                                                     &copy);
    if (nullptr == c) {
        return nullptr;
    }
    c->value = *v;
    if (DUVA_STRING == v->type) {
        memcpy(copy, contents, size);
        c->value.data.string = copy;
    } else if (DUVA_BYTE_OBJECT == v->type || DUVA_COMPRESSED_STRING == v->type) {
        if (0 < size) {
            memcpy(copy, contents, size);
        }
        c->value.data.bo.bytes = (0 < size) ? copy : nullptr;
    }
    c->super.value = &c->value;
    return &c->super;
}

duva_kval_t *duva_hash_relative_kval(const duva_kval_t *kv, duva_rank_t rank) noexcept
{
    uint32_t n = 0;
    if (nullptr == kv || nullptr == kv->key || nullptr == kv->value ||
        !rank_number(kv->value, &n)) {
        return nullptr;
    }
    char *end = nullptr;
    auto *rel =
        new_with_key<duva_hash_relative_kval_t>(&duva_hash_relative_kval_t_class, kv, 0, &end);
    if (nullptr == rel) {
        return nullptr;
    }
    rel->offset = static_cast<uint32_t>(rank) - n;
    rank_value(kv->value->type, n, &rel->value);
    rel->super.value = &rel->value;
    return &rel->super;
}

bool duva_hash_is_relative(const duva_kval_t *kv) noexcept
{
    return is_relative(kv);
}

bool duva_hash_holds_at(const duva_kval_t *kv, duva_rank_t rank, const duva_value_t *value) noexcept
{
    duva_value_t scratch;
    return duva_hash_same_value(value_at(kv, rank, &scratch), value);
}

bool duva_hash_same_value(const duva_value_t *a, const duva_value_t *b) noexcept
{
    if (a->type != b->type) {
        return false;
    }
    switch (a->type) {
    case DUVA_STRING:
        return nullptr != a->data.string && nullptr != b->data.string &&
               0 == strcmp(a->data.string, b->data.string);
    case DUVA_BYTE_OBJECT:
        return a->data.bo.size == b->data.bo.size &&
               (0 == a->data.bo.size ||
                (nullptr != a->data.bo.bytes && nullptr != b->data.bo.bytes &&
                 0 == memcmp(a->data.bo.bytes, b->data.bo.bytes, a->data.bo.size)));
    case DUVA_BOOL:
        return a->data.flag == b->data.flag;
    case DUVA_UINT16:
        return a->data.uint16 == b->data.uint16;
    case DUVA_UINT32:
        return a->data.uint32 == b->data.uint32;
    case DUVA_PROC_RANK:
        return a->data.rank == b->data.rank;
    default:
        return false;
    }
}

} // extern "C"
