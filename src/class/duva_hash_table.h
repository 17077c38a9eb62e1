/*
 * Hash tables from keys to untyped pointers.
 *
 * Keys are unsigned 32-bit integers, unsigned 64-bit integers or byte
 * strings of a given length (the "ptr" operations); one table holds keys of
 * one kind only. The table is open-addressed with linear probing, its
 * capacity a multiple of 30 plus one, grown when it reaches its density, and
 * repaired on removal so that no tombstones are needed.
 *
 * Values are never retained or released by the table. Byte-string keys are
 * copied into the table, which frees its copies on removal, remove-all and
 * destruction. The table has no lock; one thread at a time uses it.
 *
 * Statuses: 0 success, DUVA_ERR_NOT_FOUND key not found, DUVA_ERR_OUT_OF_RESOURCE out of memory,
 * DUVA_ERR_BAD_PARAM for a table that was never initialised or for bad arguments, -1 at the end of
 * an iteration.
 */
#ifndef DUVA_CLASS_HASH_TABLE_H
#define DUVA_CLASS_HASH_TABLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_hash_element_t {
    int32_t valid;     /* 1 for an occupied slot */
    uint32_t key_size; /* bytes of a byte-string key */
    union {
        uint64_t u64; /* a 32-bit key zero-extended, or a 64-bit key */
        void *ptr;    /* the table's own copy of a byte-string key */
    } key;
    void *value;
} duva_hash_element_t;

/* The element destructor and hash of one key kind. */
typedef struct duva_hash_type_methods_t duva_hash_type_methods_t;

typedef struct duva_hash_table_t {
    duva_object_t super;
    duva_hash_element_t *ht_table; /* ht_capacity slots */
    size_t ht_capacity;
    size_t ht_size;           /* occupied slots */
    size_t ht_growth_trigger; /* an insertion bringing ht_size here grows the table */
    int32_t ht_density_numer, ht_density_denom;
    int32_t ht_growth_numer, ht_growth_denom;
    /* The kind of the most recent get, set or remove; remove-all and the
     * destructor use its element destructor. */
    const duva_hash_type_methods_t *ht_type_methods;
    /* Byte-string keys are the callers' own rather than copies
     * (duva_hash_table_borrow_keys). */
    bool ht_borrows_keys;
} duva_hash_table_t;

DUVA_CLASS_DECLARATION(duva_hash_table_t);

/* Sizes the table for about n elements with density 1/2 and growth 2/1.
 * Whatever the table held before is removed (values are not released).
 * 0, DUVA_ERR_BAD_PARAM for a NULL table, DUVA_ERR_OUT_OF_RESOURCE when memory runs out (the table
 * is then as it was). */
duva_status_t duva_hash_table_init(duva_hash_table_t *ht, size_t n) DUVA_NOEXCEPT;

/* As duva_hash_table_init with the given density (the fill that triggers
 * growth, below 1) and growth factor (at least 1). DUVA_ERR_BAD_PARAM for ratios outside
 * those ranges or with a zero or negative term. */
duva_status_t duva_hash_table_init2(duva_hash_table_t *ht, size_t n, int32_t density_numer,
                                    int32_t density_denom, int32_t growth_numer,
                                    int32_t growth_denom) DUVA_NOEXCEPT;

/* Empties the table, freeing its byte-string key copies; values are not
 * released. Returns 0. */
duva_status_t duva_hash_table_remove_all(duva_hash_table_t *ht) DUVA_NOEXCEPT;

static inline size_t duva_hash_table_get_size(const duva_hash_table_t *ht)
{
    return ht->ht_size;
}

/* Get gives the value stored under key in *value (0, or DUVA_ERR_NOT_FOUND); set stores or
 * replaces it (0, or DUVA_ERR_OUT_OF_RESOURCE when the table could not grow; the insertion has
 * then taken effect unless the table was full); remove deletes the key
 * (0, or DUVA_ERR_NOT_FOUND). */
duva_status_t duva_hash_table_get_value_uint32(duva_hash_table_t *ht, uint32_t key,
                                               void **value) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_set_value_uint32(duva_hash_table_t *ht, uint32_t key,
                                               void *value) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_remove_value_uint32(duva_hash_table_t *ht,
                                                  uint32_t key) DUVA_NOEXCEPT;

duva_status_t duva_hash_table_get_value_uint64(duva_hash_table_t *ht, uint64_t key,
                                               void **value) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_set_value_uint64(duva_hash_table_t *ht, uint64_t key,
                                               void *value) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_remove_value_uint64(duva_hash_table_t *ht,
                                                  uint64_t key) DUVA_NOEXCEPT;

/* Byte-string keys of key_size bytes, below 4 GiB; set copies the key (DUVA_ERR_OUT_OF_RESOURCE
 * when the copy cannot be made, with nothing inserted; DUVA_ERR_BAD_PARAM for a longer key, which
 * get and remove answer DUVA_ERR_NOT_FOUND without reading it). */
/* Makes an empty table keep the byte-string keys set gives it instead of
 * copies, for keys that live as long as their entries anyway: each must stay
 * in place, unchanged, until it is removed or the table is emptied or
 * destructed. Iteration then gives out the caller's own key; initialising
 * the table again makes it copy keys again. 0; DUVA_ERR_BAD_PARAM for a NULL
 * or non-empty table. */
duva_status_t duva_hash_table_borrow_keys(duva_hash_table_t *ht) DUVA_NOEXCEPT;

duva_status_t duva_hash_table_get_value_ptr(duva_hash_table_t *ht, const void *key, size_t key_size,
                                            void **value) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_set_value_ptr(duva_hash_table_t *ht, const void *key, size_t key_size,
                                            void *value) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_remove_value_ptr(duva_hash_table_t *ht, const void *key,
                                               size_t key_size) DUVA_NOEXCEPT;

/* Iteration in slot order. First gives the first occupied slot's key and
 * value and its position in *node; next continues after in_node (from the
 * start when it is NULL) and gives the new position in *out_node. Both give
 * -1 when no occupied slot is left, and DUVA_ERR_BAD_PARAM for a position that is not one of
 * this table's. A set that grows the table or any remove invalidates the
 * positions. A byte-string key given out is the table's own copy. */
duva_status_t duva_hash_table_get_first_key_uint32(duva_hash_table_t *ht, uint32_t *key,
                                                   void **value, void **node) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_get_next_key_uint32(duva_hash_table_t *ht, uint32_t *key,
                                                  void **value, void *in_node,
                                                  void **out_node) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_get_first_key_uint64(duva_hash_table_t *ht, uint64_t *key,
                                                   void **value, void **node) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_get_next_key_uint64(duva_hash_table_t *ht, uint64_t *key,
                                                  void **value, void *in_node,
                                                  void **out_node) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_get_first_key_ptr(duva_hash_table_t *ht, void **key, size_t *key_size,
                                                void **value, void **node) DUVA_NOEXCEPT;
duva_status_t duva_hash_table_get_next_key_ptr(duva_hash_table_t *ht, void **key, size_t *key_size,
                                               void **value, void *in_node,
                                               void **out_node) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLASS_HASH_TABLE_H */
