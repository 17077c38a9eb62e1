/*
 * The byte buffer every message and stored blob is packed into, and the
 * key/value list item. Both belong to the shared vocabulary: the utilities,
 * the stores, the transport and the roles hold them; the data encoding
 * (src/mca/bfrops) fills and reads them and defines their classes.
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_INCLUDE_DUVA_BUFFER_H
#define DUVA_INCLUDE_DUVA_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer types: a fully described buffer carries a type tag ahead of every
 * count and every run of values; a non-described one carries none. */
typedef uint8_t duva_bfrop_buffer_type_t;
#define DUVA_BFROP_BUFFER_UNDEF 0
#define DUVA_BFROP_BUFFER_NON_DESC 1
#define DUVA_BFROP_BUFFER_FULLY_DESC 2

/*
 * A growable byte area with a pack (write) and an unpack (read) position.
 * Invariant: base_ptr <= unpack_ptr <= pack_ptr == base_ptr + bytes_used
 * <= base_ptr + bytes_allocated. All three pointers are NULL until the
 * buffer first grows. The buffer owns base_ptr. No lock: one thread at a
 * time packs or unpacks a buffer.
 */
typedef struct duva_buffer_t {
    duva_object_t super;
    duva_bfrop_buffer_type_t type;
    char *base_ptr;
    char *pack_ptr;
    char *unpack_ptr;
    size_t bytes_allocated;
    size_t bytes_used;
} duva_buffer_t;
DUVA_EXPORT DUVA_CLASS_DECLARATION(duva_buffer_t);

/* One key/value pair on a list. Owns its key and its value record; the
 * destructor releases both. */
typedef struct duva_kval_t {
    duva_list_item_t super;
    char *key;
    duva_value_t *value;
} duva_kval_t;
DUVA_EXPORT DUVA_CLASS_DECLARATION(duva_kval_t);

#ifdef __cplusplus
}
#endif

#endif /* DUVA_INCLUDE_DUVA_BUFFER_H */
