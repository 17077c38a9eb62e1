/*
 * Maps integer or byte-string keys to caller-owned pointers in one array with linear probing. Get,
 * set and remove are templates over a small key object that supplies the hash, the comparison and
 * the storing; the exported functions check arguments and pick the key kind. Each of these
 * operations records its kind's methods in the table, and bulk destruction later relies on them to
 * free key copies, so a table must hold one key kind at a time. A table has to be constructed and
 * then initialised before keys go in. Walks go by slot index, so their order is not that of
 * insertion.
 */
#include "class/duva_hash_table.h"

#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"

// Hooks that work from a stored element, for the places where no caller's key is at hand, such as
// growing or closing a gap. A null destructor means that the element owns nothing to free.
struct duva_hash_type_methods_t {
    void (*elt_destructor)(duva_hash_element_t *elt);
    uint64_t (*hash_elt)(const duva_hash_element_t *elt);
};

namespace
{

// Polynomial hash with factor 31, wrapping at 64 bits: the bytes 1 and 2 give 1 * 31 + 2 = 33.
// With size 0 the result is 0 and key is not read, so it may be null.
uint64_t hash_bytes(const void *key, size_t key_size)
{
    const auto *bytes = static_cast<const unsigned char *>(key);
    uint64_t h = 0;
    for (size_t i = 0; i < key_size; ++i) {
        h = h * 31 + bytes[i];
    }
    return h;
}

// Integers hash to themselves and only the modulo spreads them: with 31 slots, keys 5 and 36 both
// have slot 5 as their home.
uint64_t hash_integer_elt(const duva_hash_element_t *elt)
{
    return elt->key.u64;
}

uint64_t hash_ptr_elt(const duva_hash_element_t *elt)
{
    return hash_bytes(elt->key.ptr, elt->key_size);
}

void destruct_ptr_elt(duva_hash_element_t *elt)
{
    // The slot forgets the key before the block is freed, so it never points to freed memory.
    elt->key_size = 0;
    void *copy = elt->key.ptr;
    elt->key.ptr = nullptr;
    free(copy);
}

const duva_hash_type_methods_t uint32_methods = {nullptr, hash_integer_elt};
const duva_hash_type_methods_t uint64_methods = {nullptr, hash_integer_elt};
const duva_hash_type_methods_t ptr_methods = {destruct_ptr_elt, hash_ptr_elt};
// Keys the table borrows are not its to free.
const duva_hash_type_methods_t borrowed_ptr_methods = {nullptr, hash_ptr_elt};

// The probing of get, set and remove for one key kind.
struct IntegerKey {
    // 32-bit keys are widened to this type, so the same number finds the same element through
    // either integer width.
    uint64_t key;
    const duva_hash_type_methods_t *methods;
    uint64_t hash() const { return key; }
    bool matches(const duva_hash_element_t &elt) const { return elt.key.u64 == key; }
    // Cannot fail; the result only matches the form of BytesKey, whose store may run out of
    // memory.
    bool store(duva_hash_element_t &elt) const
    {
        elt.key.u64 = key;
        return true;
    }
};

struct BytesKey {
    // A null table is tolerated here because the key object is built before usable gets to refuse
    // the table.
    BytesKey(const duva_hash_table_t *ht, const void *k, size_t size)
        : key(k), key_size(size),
          methods(nullptr != ht && ht->ht_borrows_keys ? &borrowed_ptr_methods : &ptr_methods)
    {
    }
    const void *key;
    size_t key_size;
    const duva_hash_type_methods_t *methods;
    uint64_t hash() const { return hash_bytes(key, key_size); }
    bool matches(const duva_hash_element_t &elt) const
    {
        // Comparing the sizes first keeps memcmp inside both blocks. Empty keys match without it,
        // as the caller's pointer may then be null.
        return elt.key_size == key_size &&
               (0 == key_size || 0 == memcmp(elt.key.ptr, key, key_size));
    }
    // Copies the key into the table, unless the table borrows its keys; an
    // empty key still gets its own block.
    bool store(duva_hash_element_t &elt) const
    {
        if (&borrowed_ptr_methods == methods) {
            // Only the pointer is kept, so the bytes must stay in place and unchanged while the
            // element is in the table; a changed key would hash to another home slot and no longer
            // be found.
            elt.key.ptr = const_cast<void *>(key);
            elt.key_size = static_cast<uint32_t>(key_size);
            return true;
        }
        // An empty key asks for one byte, so that a null result can be read as a failed
        // allocation.
        void *copy = duva_malloc(0 == key_size ? 1 : key_size);
        if (nullptr == copy) {
            return false;
        }
        if (0 != key_size) {
            memcpy(copy, key, key_size);
        }
        elt.key.ptr = copy;
        elt.key_size = static_cast<uint32_t>(key_size);
        return true;
    }
};

size_t next_slot(const duva_hash_table_t *ht, size_t i)
{
    // Wraps round at the end: with 31 slots, slot 30 is followed by slot 0.
    return (i + 1 == ht->ht_capacity) ? 0 : i + 1;
}

// Finds key from its home slot: the slot holding it (found), or the empty
// slot that ended the probe. The walk is bounded by the capacity, so a full
// table gives slot == capacity instead of probing for ever.
struct ProbeResult {
    size_t slot;
    bool found;
};

template <class Key> ProbeResult probe(const duva_hash_table_t *ht, const Key &k)
{
    // The capacity must not be 0 here; the callers make sure of that through usable.
    size_t i = k.hash() % ht->ht_capacity;
    for (size_t n = 0; n < ht->ht_capacity; ++n, i = next_slot(ht, i)) {
        const duva_hash_element_t &elt = ht->ht_table[i];
        // An empty slot proves the key absent, because set fills the first empty slot on the way
        // and remove closes the gaps it makes.
        if (!elt.valid) {
            return {i, false};
        }
        if (k.matches(elt)) {
            return {i, true};
        }
    }
    return {ht->ht_capacity, false};
}

// Rounds want up to a multiple of 30 and adds 1: 0 gives 1, 20 gives 31 and 31 gives 61. Returns
// false, leaving *capacity alone, when the sum could wrap.
bool checked_capacity(uint64_t want, size_t *capacity)
{
    // ((want + 29) / 30) * 30 + 1 without wrapping.
    if (want > SIZE_MAX - 60) {
        return false;
    }
    *capacity = ((want + 29) / 30) * 30 + 1;
    return true;
}

// Gives the element count at which the table grows, rounded down: 31 slots at density 1/2 give 31
// * 1 / 2 = 15. Both density parts must be positive, which init2 enforces, since they are cast to
// an unsigned type.
bool checked_trigger(size_t capacity, int32_t numer, int32_t denom, size_t *trigger)
{
    size_t scaled;
    if (__builtin_mul_overflow(capacity, static_cast<size_t>(numer), &scaled)) {
        return false;
    }
    *trigger = scaled / static_cast<size_t>(denom);
    return true;
}

// Frees what the elements own but leaves them marked valid, so the caller must clear or free the
// slots next. Without recorded methods there is nothing to run.
void destruct_elements(duva_hash_table_t *ht)
{
    const duva_hash_type_methods_t *methods = ht->ht_type_methods;
    for (size_t i = 0; i < ht->ht_capacity; ++i) {
        if (ht->ht_table[i].valid && nullptr != methods && nullptr != methods->elt_destructor) {
            methods->elt_destructor(&ht->ht_table[i]);
        }
    }
}

// Moves every element into larger zeroed storage, each at its hash modulo
// the new capacity and probing forward. On failure the table is unchanged.
duva_status_t grow(duva_hash_table_t *ht, const duva_hash_type_methods_t *methods)
{
    size_t scaled;
    size_t new_capacity;
    size_t new_trigger;
    // All sizes are settled before the table is touched. With growth 2/1, 31 slots scale to 62,
    // which rounds to 91 with a trigger of 45. Even growth 1/1 enlarges the table, as 31 rounds to
    // 61. The new capacity must exceed the element count, or the search for an empty slot below
    // might not end.
    if (__builtin_mul_overflow(ht->ht_capacity, static_cast<size_t>(ht->ht_growth_numer),
                               &scaled) ||
        !checked_capacity(scaled / static_cast<size_t>(ht->ht_growth_denom), &new_capacity) ||
        new_capacity <= ht->ht_size ||
        !checked_trigger(new_capacity, ht->ht_density_numer, ht->ht_density_denom, &new_trigger)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // Zeroed slots have valid equal to 0 and so count as empty.
    auto *table =
        static_cast<duva_hash_element_t *>(duva_calloc(new_capacity, sizeof(duva_hash_element_t)));
    if (nullptr == table) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    for (size_t i = 0; i < ht->ht_capacity; ++i) {
        const duva_hash_element_t &elt = ht->ht_table[i];
        if (!elt.valid) {
            continue;
        }
        size_t j = methods->hash_elt(&elt) % new_capacity;
        // Keys in the old table are already distinct, so only an empty slot is sought and no keys
        // are compared.
        while (table[j].valid) {
            j = (j + 1 == new_capacity) ? 0 : j + 1;
        }
        table[j] = elt;
    }
    // Only the old array goes, without running destructors: the key copies now belong to the new
    // slots. Positions handed out by a walk point into the old array and become useless.
    free(ht->ht_table);
    ht->ht_table = table;
    ht->ht_capacity = new_capacity;
    ht->ht_growth_trigger = new_trigger;
    return DUVA_SUCCESS;
}

// A table that was never initialised has no slots to probe.
bool usable(const duva_hash_table_t *ht)
{
    return nullptr != ht && nullptr != ht->ht_table && 0 != ht->ht_capacity;
}

template <class Key> duva_status_t get_value(duva_hash_table_t *ht, const Key &k, void **value)
{
    if (!usable(ht) || nullptr == value) {
        return DUVA_ERR_BAD_PARAM;
    }
    // A lookup writes this field too, so it is not a read-only use of the table.
    ht->ht_type_methods = k.methods;
    // An empty table answers without reading its slots, which may never
    // have been touched.
    if (0 == ht->ht_size) {
        return DUVA_ERR_NOT_FOUND;
    }
    const ProbeResult r = probe(ht, k);
    if (!r.found) {
        return DUVA_ERR_NOT_FOUND;
    }
    *value = ht->ht_table[r.slot].value;
    return DUVA_SUCCESS;
}

template <class Key> duva_status_t set_value(duva_hash_table_t *ht, const Key &k, void *value)
{
    if (!usable(ht)) {
        return DUVA_ERR_BAD_PARAM;
    }
    ht->ht_type_methods = k.methods;
    ProbeResult r = probe(ht, k);
    if (r.found) {
        // Only the value changes. A borrowing table goes on pointing to the key bytes of the first
        // call, not to those of this one.
        ht->ht_table[r.slot].value = value;
        return DUVA_SUCCESS;
    }
    if (r.slot == ht->ht_capacity) {
        // Full, because an earlier growth failed: make room first.
        const duva_status_t rc = grow(ht, k.methods);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        // The earlier slot number was the old capacity and means nothing in the new array, which
        // is sure to have an empty slot.
        r = probe(ht, k);
    }
    duva_hash_element_t &elt = ht->ht_table[r.slot];
    // The element is marked valid and counted only after its key is stored, so a failed copy
    // leaves the slot empty and the size right.
    if (!k.store(elt)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    elt.value = value;
    elt.valid = 1;
    ht->ht_size++;
    // With 31 slots and a trigger of 15, the 15th new key causes the growth. The element is
    // already in place by then, so when growth fails the error is returned but the key and value
    // remain stored.
    if (ht->ht_size >= ht->ht_growth_trigger) {
        return grow(ht, k.methods);
    }
    return DUVA_SUCCESS;
}

template <class Key> duva_status_t remove_value(duva_hash_table_t *ht, const Key &k)
{
    if (!usable(ht)) {
        return DUVA_ERR_BAD_PARAM;
    }
    ht->ht_type_methods = k.methods;
    const ProbeResult r = probe(ht, k);
    if (!r.found) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_hash_element_t *table = ht->ht_table;
    if (nullptr != k.methods->elt_destructor) {
        k.methods->elt_destructor(&table[r.slot]);
    }
    // The slot must read as empty before the loop below, which looks for such gaps.
    table[r.slot] = duva_hash_element_t{};

    // Close the gap: each following element of the cluster moves into the
    // first empty slot on its way from its home slot, so that every key
    // stays reachable from its home without crossing an empty slot.
    size_t j = next_slot(ht, r.slot);
    // Stops at the first empty slot, since no probe that crossed the gap could have gone past it.
    // The counter bounds the loop as well.
    for (size_t n = 0; n < ht->ht_capacity && table[j].valid; ++n, j = next_slot(ht, j)) {
        // With 31 slots, keys 5, 36 and 6 added in that order sit in slots 5, 6 and 7. Removing 5
        // lets 36 move from 6 to its home 5, and then 6 moves from 7 to its home 6. An element
        // that meets no gap between its home and j stays where it is.
        for (size_t i = k.methods->hash_elt(&table[j]) % ht->ht_capacity; i != j;
             i = next_slot(ht, i)) {
            if (!table[i].valid) {
                table[i] = table[j];
                table[j] = duva_hash_element_t{};
                break;
            }
        }
    }
    ht->ht_size--;
    return DUVA_SUCCESS;
}

// Gives the first occupied slot from start on.
duva_hash_element_t *scan_from(duva_hash_table_t *ht, size_t start)
{
    // With capacity 0 the loop never runs, so a table without slots gives nullptr.
    for (size_t i = start; i < ht->ht_capacity; ++i) {
        if (ht->ht_table[i].valid) {
            return &ht->ht_table[i];
        }
    }
    return nullptr;
}

// Slot after a position handed out earlier; false for a foreign position.
bool slot_after(const duva_hash_table_t *ht, const void *in_node, size_t *start)
{
    if (nullptr == in_node) {
        *start = 0;
        return true;
    }
    // The addresses are compared as integers, because ordering pointers into unrelated objects has
    // no dependable result in C++. The position must fall exactly on the start of an element
    // inside the current array.
    const auto base = reinterpret_cast<uintptr_t>(ht->ht_table);
    const auto pos = reinterpret_cast<uintptr_t>(in_node);
    if (nullptr == ht->ht_table || pos < base || (pos - base) % sizeof(duva_hash_element_t) != 0 ||
        (pos - base) / sizeof(duva_hash_element_t) >= ht->ht_capacity) {
        return false;
    }
    *start = (pos - base) / sizeof(duva_hash_element_t) + 1;
    return true;
}

duva_status_t next_element(duva_hash_table_t *ht, void *in_node, duva_hash_element_t **found)
{
    if (nullptr == ht) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t start = 0;
    if (!slot_after(ht, in_node, &start)) {
        return DUVA_ERR_BAD_PARAM;
    }
    *found = scan_from(ht, start);
    // The end of the walk gives DUVA_ERROR, which differs from the DUVA_ERR_BAD_PARAM of a foreign
    // position.
    return (nullptr == *found) ? DUVA_ERROR : DUVA_SUCCESS;
}

// The walk's step for every key kind: the element after in_node (the first
// for nullptr) gives its key to read_key, its value to *value and itself as
// *out_node.
template <typename ReadKey>
duva_status_t next_key(duva_hash_table_t *ht, void **value, void *in_node, void **out_node,
                       ReadKey read_key)
{
    duva_hash_element_t *elt = nullptr;
    const duva_status_t rc = next_element(ht, in_node, &elt);
    // At the end of a walk the outputs are left untouched and keep the values of the last element.
    if (DUVA_SUCCESS == rc) {
        read_key(*elt);
        *value = elt->value;
        *out_node = elt;
    }
    return rc;
}

// Leaves a table that usable refuses until init gives it slots. Destruction ends with the same
// state, so destructing twice frees nothing twice.
void hash_table_construct(duva_hash_table_t *ht)
{
    ht->ht_table = nullptr;
    ht->ht_capacity = 0;
    ht->ht_size = 0;
    ht->ht_growth_trigger = 0;
    ht->ht_density_numer = 0;
    ht->ht_density_denom = 0;
    ht->ht_growth_numer = 0;
    ht->ht_growth_denom = 0;
    ht->ht_type_methods = nullptr;
    ht->ht_borrows_keys = false;
}

// Frees the key copies and the slots; the values belong to the caller.
void hash_table_destruct(duva_hash_table_t *ht)
{
    // The keys go first, because their pointers are stored in the slots.
    destruct_elements(ht);
    free(ht->ht_table);
    hash_table_construct(ht);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_hash_table_t, duva_object_t, hash_table_construct, hash_table_destruct);

duva_status_t duva_hash_table_init(duva_hash_table_t *ht, size_t n) noexcept
{
    // Density 1/2 and growth 2/1: n = 10 asks for 10 * 2 / 1 = 20 slots, which rounds to 31, and
    // growth starts at 15 elements.
    return duva_hash_table_init2(ht, n, 1, 2, 2, 1);
}

duva_status_t duva_hash_table_init2(duva_hash_table_t *ht, size_t n, int32_t density_numer,
                                    int32_t density_denom, int32_t growth_numer,
                                    int32_t growth_denom) noexcept
{
    // A density of 1 or more lets the table fill up, and a growth below 1
    // shrinks it; both would leave probes without an empty slot to stop at.
    if (nullptr == ht || density_numer <= 0 || density_denom <= 0 || growth_numer <= 0 ||
        growth_denom <= 0 || density_numer >= density_denom || growth_numer < growth_denom) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t scaled;
    size_t capacity;
    size_t trigger;
    // Dividing n by the density gives the slots needed to hold n elements at that density.
    if (__builtin_mul_overflow(n, static_cast<size_t>(density_denom), &scaled) ||
        !checked_capacity(scaled / static_cast<size_t>(density_numer), &capacity) ||
        !checked_trigger(capacity, density_numer, density_denom, &trigger)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // Allocated before the old slots are given up, so a failed init leaves the table as it was.
    // The table must have been constructed already, since the destruction below reads its fields.
    auto *table =
        static_cast<duva_hash_element_t *>(duva_calloc(capacity, sizeof(duva_hash_element_t)));
    if (nullptr == table) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // A second init replaces the old slots instead of leaking them.
    hash_table_destruct(ht);
    ht->ht_table = table;
    ht->ht_capacity = capacity;
    ht->ht_growth_trigger = trigger;
    ht->ht_density_numer = density_numer;
    ht->ht_density_denom = density_denom;
    ht->ht_growth_numer = growth_numer;
    ht->ht_growth_denom = growth_denom;
    return DUVA_SUCCESS;
}

// Keeps the slots, the density and growth settings and the borrowing mode. With the methods
// forgotten, the emptied table can take keys of another kind.
duva_status_t duva_hash_table_remove_all(duva_hash_table_t *ht) noexcept
{
    if (nullptr == ht) {
        return DUVA_ERR_BAD_PARAM;
    }
    destruct_elements(ht);
    for (size_t i = 0; i < ht->ht_capacity; ++i) {
        ht->ht_table[i] = duva_hash_element_t{};
    }
    ht->ht_size = 0;
    ht->ht_type_methods = nullptr;
    return DUVA_SUCCESS;
}

duva_status_t duva_hash_table_get_value_uint32(duva_hash_table_t *ht, uint32_t key,
                                               void **value) noexcept
{
    return get_value(ht, IntegerKey{key, &uint32_methods}, value);
}

duva_status_t duva_hash_table_set_value_uint32(duva_hash_table_t *ht, uint32_t key,
                                               void *value) noexcept
{
    return set_value(ht, IntegerKey{key, &uint32_methods}, value);
}

duva_status_t duva_hash_table_remove_value_uint32(duva_hash_table_t *ht, uint32_t key) noexcept
{
    return remove_value(ht, IntegerKey{key, &uint32_methods});
}

duva_status_t duva_hash_table_get_value_uint64(duva_hash_table_t *ht, uint64_t key,
                                               void **value) noexcept
{
    return get_value(ht, IntegerKey{key, &uint64_methods}, value);
}

duva_status_t duva_hash_table_set_value_uint64(duva_hash_table_t *ht, uint64_t key,
                                               void *value) noexcept
{
    return set_value(ht, IntegerKey{key, &uint64_methods}, value);
}

duva_status_t duva_hash_table_remove_value_uint64(duva_hash_table_t *ht, uint64_t key) noexcept
{
    return remove_value(ht, IntegerKey{key, &uint64_methods});
}

// Call this after init, because init resets the mode to copying. The table must be empty: copies
// already stored would no longer be freed, as the borrowing methods have no destructor.
duva_status_t duva_hash_table_borrow_keys(duva_hash_table_t *ht) noexcept
{
    if (nullptr == ht || 0 != ht->ht_size) {
        return DUVA_ERR_BAD_PARAM;
    }
    ht->ht_borrows_keys = true;
    return DUVA_SUCCESS;
}

duva_status_t duva_hash_table_get_value_ptr(duva_hash_table_t *ht, const void *key, size_t key_size,
                                            void **value) noexcept
{
    // A null key is accepted only with size 0, where it stands for the empty key.
    if (nullptr == key && 0 != key_size) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (key_size > UINT32_MAX) {
        return DUVA_ERR_NOT_FOUND; // never stored
    }
    return get_value(ht, BytesKey(ht, key, key_size), value);
}

duva_status_t duva_hash_table_set_value_ptr(duva_hash_table_t *ht, const void *key, size_t key_size,
                                            void *value) noexcept
{
    // Elements keep the key size in 32 bits, so a longer key is refused instead of being stored
    // with a cut size.
    if ((nullptr == key && 0 != key_size) || key_size > UINT32_MAX) {
        return DUVA_ERR_BAD_PARAM;
    }
    return set_value(ht, BytesKey(ht, key, key_size), value);
}

duva_status_t duva_hash_table_remove_value_ptr(duva_hash_table_t *ht, const void *key,
                                               size_t key_size) noexcept
{
    if (nullptr == key && 0 != key_size) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (key_size > UINT32_MAX) {
        return DUVA_ERR_NOT_FOUND; // never stored
    }
    return remove_value(ht, BytesKey(ht, key, key_size));
}

duva_status_t duva_hash_table_get_first_key_uint32(duva_hash_table_t *ht, uint32_t *key,
                                                   void **value, void **node) noexcept
{
    // A null position starts the walk at slot 0.
    return duva_hash_table_get_next_key_uint32(ht, key, value, nullptr, node);
}

// Do not add or remove keys during a walk: growth replaces the array that in_node points into, and
// a removal can shift elements into slots already passed.
duva_status_t duva_hash_table_get_next_key_uint32(duva_hash_table_t *ht, uint32_t *key,
                                                  void **value, void *in_node,
                                                  void **out_node) noexcept
{
    // The stored key is 64 bits wide; narrowing gives it back unchanged if it was set through the
    // uint32 call.
    return next_key(ht, value, in_node, out_node,
                    [&](const duva_hash_element_t &e) { *key = static_cast<uint32_t>(e.key.u64); });
}

duva_status_t duva_hash_table_get_first_key_uint64(duva_hash_table_t *ht, uint64_t *key,
                                                   void **value, void **node) noexcept
{
    return duva_hash_table_get_next_key_uint64(ht, key, value, nullptr, node);
}

duva_status_t duva_hash_table_get_next_key_uint64(duva_hash_table_t *ht, uint64_t *key,
                                                  void **value, void *in_node,
                                                  void **out_node) noexcept
{
    return next_key(ht, value, in_node, out_node,
                    [&](const duva_hash_element_t &e) { *key = e.key.u64; });
}

duva_status_t duva_hash_table_get_first_key_ptr(duva_hash_table_t *ht, void **key, size_t *key_size,
                                                void **value, void **node) noexcept
{
    return duva_hash_table_get_next_key_ptr(ht, key, key_size, value, nullptr, node);
}

duva_status_t duva_hash_table_get_next_key_ptr(duva_hash_table_t *ht, void **key, size_t *key_size,
                                               void **value, void *in_node,
                                               void **out_node) noexcept
{
    // Hands out the stored key pointer itself, not a copy. The caller must not free or alter it,
    // and a copied key lasts only until its element is removed or the table is cleared or
    // destroyed.
    return next_key(ht, value, in_node, out_node, [&](const duva_hash_element_t &e) {
        *key = e.key.ptr;
        *key_size = e.key_size;
    });
}

} // extern "C"
