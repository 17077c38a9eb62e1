/*
 * The per-process key-value store: one duva_hash_table_t per kind of data
 * of a namespace, keyed by the 32-bit rank widened to 64 bits, whose values
 * are duva_proc_data_t records holding that rank's key-values in order.
 *
 * Within a record keys are unique (exact text comparison) and the list
 * order is the order in which each key was last stored. The wildcard rank
 * (DUVA_RANK_WILDCARD) holds job-level data like any other rank; the
 * undefined rank (DUVA_RANK_UNDEF) means "any rank" when fetching.
 *
 * Statuses: DUVA_ERR_PROC_ENTRY_NOT_FOUND means the rank has no data
 * in the table at all (for "any rank": no rank has the key); DUVA_ERR_NOT_FOUND
 * means the rank is known but lacks the key.
 *
 * Threading: the tables belong to the data store and are used on the
 * progress thread only; the by-key walk remembers its key process-wide, so
 * one walk runs at a time.
 */
#ifndef DUVA_UTIL_HASH_H
#define DUVA_UTIL_HASH_H

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_hash_table.h"
#include "class/duva_list.h"
#include "include/duva_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The key-values of one rank. The table owns the record (one reference);
 * the record holds one reference to each duva_kval_t of its array, in the
 * order each key was last stored, and releases them when it is destructed.
 * The array holds references rather than linking the key-values, so that
 * one key-value may be held by the records of several tables.
 *
 * A record that holds many key-values keeps an index from each key to its
 * place in the array, so that storing and finding a key cost the same
 * whatever the record holds. Its array may then have holes (NULL), left
 * where a key was replaced or removed; they are squeezed out before the
 * array is lent (duva_hash_items) and whenever they make up half of it. */
struct duva_hash_key_index_t;
typedef struct duva_proc_data_t {
    duva_object_t super;
    duva_kval_t **items; /* nitems slots, room for capacity; &first while one fits */
    uint32_t nitems;     /* slots in use, holes included */
    uint32_t capacity;
    duva_kval_t *first;                  /* the array of a record that holds one key-value */
    uint32_t nholes;                     /* NULL slots among the nitems; only with an index */
    struct duva_hash_key_index_t *index; /* NULL until the record holds many key-values */
} duva_proc_data_t;
DUVA_CLASS_DECLARATION(duva_proc_data_t);

/* Files kv under rank, replacing an earlier key-value of the same key (which
 * is released) and appending kv at the end of the rank's list. The store
 * takes its own reference to kv; the caller keeps its own. DUVA_ERR_BAD_PARAM for a NULL
 * kv, DUVA_ERR_OUT_OF_RESOURCE when the rank's record cannot be created or
 * grown (the record is then as it was). */
duva_status_t duva_hash_store(duva_hash_table_t *table, duva_rank_t rank,
                              duva_kval_t *kv) DUVA_NOEXCEPT;

/* With a key: *kvs is a newly allocated copy of the stored value (DUVA_ERR_NOT_FOUND when
 * the rank has data but not that key). Without a key: *kvs is a newly
 * allocated DUVA_DATA_ARRAY value of DUVA_INFO, one per stored key-value in
 * stored order, the last flagged DUVA_INFO_ARRAY_END (DUVA_ERR_NOMEM when memory runs
 * out). DUVA_ERR_PROC_ENTRY_NOT_FOUND when the rank has no data. With DUVA_RANK_UNDEF the first
 * rank holding the key answers (DUVA_ERR_PROC_ENTRY_NOT_FOUND when none does). The caller owns *kvs
 * and frees it with duva_value_destruct and free; nothing is handed back on failure. */
duva_status_t duva_hash_fetch(duva_hash_table_t *table, duva_rank_t rank, const char *key,
                              duva_value_t **kvs) DUVA_NOEXCEPT;

/* *dest: a newly allocated deep copy of src, made as the fetches above make
 * theirs (the caller owns it); nothing is handed back on failure. */
duva_status_t duva_hash_copy_value(const duva_value_t *src, duva_value_t **dest) DUVA_NOEXCEPT;

/* Whether rank holds key (non-NULL), with the statuses of duva_hash_fetch
 * and no copy made: 0 when it does, DUVA_ERR_NOT_FOUND when the rank has data
 * but not that key, DUVA_ERR_PROC_ENTRY_NOT_FOUND when the rank has no data
 * (with DUVA_RANK_UNDEF: when no rank holds the key). */
duva_status_t duva_hash_has(duva_hash_table_t *table, duva_rank_t rank,
                            const char *key) DUVA_NOEXCEPT;

/* The key-value rank (a named rank, not DUVA_RANK_UNDEF) holds for key
 * (non-NULL), as stored: borrowed, valid until the table next changes; its
 * value is not the rank's own for a rank-relative key-value (below). The
 * statuses of duva_hash_has; DUVA_ERR_BAD_PARAM for DUVA_RANK_UNDEF. */
duva_status_t duva_hash_find(duva_hash_table_t *table, duva_rank_t rank, const char *key,
                             duva_kval_t **kv) DUVA_NOEXCEPT;

/* The key-values rank holds, in stored order, as the record's own array
 * (*items, *nitems): borrowed, valid until the table next changes. The
 * value of a rank-relative key-value among them (below) is not the rank's
 * own: only the fetches give that. With
 * DUVA_RANK_UNDEF the table's first record answers. DUVA_ERR_PROC_ENTRY_NOT_FOUND
 * when there is no such record. */
duva_status_t duva_hash_items(duva_hash_table_t *table, duva_rank_t rank, duva_kval_t ***items,
                              uint32_t *nitems) DUVA_NOEXCEPT;

/*
 * Walks the ranks that hold a key, one rank per call. A call with a key
 * starts at the table's first record and remembers the key; a call with
 * key NULL continues after *last_position with the remembered key (DUVA_ERR_PROC_ENTRY_NOT_FOUND
 * when there is no position or no remembered key). DUVA_ERR_PROC_ENTRY_NOT_FOUND when no record is
 * left.
 *
 * The record reached answers 0 with a copy of its value (the caller owns
 * it) or DUVA_ERR_NOT_FOUND when it lacks the key. In both cases *rank and *last_position
 * name the record reached, so the caller moves on by calling again with
 * key NULL and the position it was given; the walk never answers the same
 * record twice and ends with DUVA_ERR_PROC_ENTRY_NOT_FOUND.
 */
duva_status_t duva_hash_fetch_by_key(duva_hash_table_t *table, const char *key, duva_rank_t *rank,
                                     duva_value_t **kvs, void **last_position) DUVA_NOEXCEPT;

/* Removes key (all data when NULL) of rank, releasing what is removed; a
 * rank left without data by a NULL key is removed from the table. With
 * DUVA_RANK_WILDCARD it does so for every rank, so a NULL key empties the
 * table. Always 0. */
duva_status_t duva_hash_remove_data(duva_hash_table_t *table, duva_rank_t rank,
                                    const char *key) DUVA_NOEXCEPT;

/* A copy of kv in one allocation: the record, its value, its key and the
 * contents of a text or byte-object value (DUVA_STRING, DUVA_BYTE_OBJECT,
 * DUVA_COMPRESSED_STRING), or a value held whole in the value itself
 * (numbers, flags, times, statuses, ranks, scopes and the like). Neither
 * the value, its contents nor the key may be changed, replaced or freed
 * apart from the key-value. NULL for a value of any other form (one that
 * points at further memory: arrays, processes, ...), or when memory runs
 * out. */
duva_kval_t *duva_hash_compact_kval(const duva_kval_t *kv) DUVA_NOEXCEPT;

/* The same for a key-value of key and v, neither of which it keeps. */
duva_kval_t *duva_hash_compact_kval_of(const char *key, const duva_value_t *v) DUVA_NOEXCEPT;

/* Rank-relative key-values. Per-process numbers that count up with the rank
 * (a process's rank in its application or on its node) are held by one
 * key-value for a run of ranks: for rank r it holds (r - offset) in its
 * integer type (DUVA_UINT16, DUVA_UINT32 or DUVA_PROC_RANK), which the fetches
 * above answer exactly as a stored value of that type and content. Its
 * value member holds the number of the rank it was made for; only the
 * fetches above give each rank's own.
 *
 * duva_hash_relative_kval makes one (one reference) with the key of kv
 * that holds kv's value at rank; NULL when that value is of another type or
 * memory runs out. */
duva_kval_t *duva_hash_relative_kval(const duva_kval_t *kv, duva_rank_t rank) DUVA_NOEXCEPT;

/* Whether kv is a rank-relative key-value. */
bool duva_hash_is_relative(const duva_kval_t *kv) DUVA_NOEXCEPT;

/* Whether what kv holds for rank (rank-relative or not) equals value, in
 * the sense of duva_hash_same_value. */
bool duva_hash_holds_at(const duva_kval_t *kv, duva_rank_t rank,
                        const duva_value_t *value) DUVA_NOEXCEPT;

/* Whether two values hold the same content, for the forms stored key-values
 * share (texts, byte objects and small numbers); any other form counts as
 * different. A store may then keep one key-value for both, as long as stored
 * key-values are never changed in place. */
bool duva_hash_same_value(const duva_value_t *a, const duva_value_t *b) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_HASH_H */
