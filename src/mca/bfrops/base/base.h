/*
 * The shared routines of the buffer-operations framework: buffer growth and
 * type tags, the pack, unpack, copy and print entries over a module's type
 * table, the per-type functions that the modules register, the value
 * operations, and the framework's process-wide record.
 *
 * A module is mostly a table: its init registers, per type code, either the
 * standard base entry (duva_bfrops_base_std_type) or a function of its own,
 * and its pack, unpack, copy and print slots call the base entries below
 * with its own type table.
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BASE_H
#define DUVA_MCA_BFROPS_BASE_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "class/duva_pointer_array.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/bfrops/bfrops.h"
#include "mca/bfrops/bfrops_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The framework's process-wide record ---- */

/* One selected module on the framework's list of actives. Releasing it runs
 * the module's finalize, which empties the module's type table. */
typedef struct duva_bfrops_base_active_module_t {
    // Has to stay the first member: the actives list links its elements through this item, and a
    // pointer to the item can be converted to a pointer to the whole record only because both
    // start at the same address.
    duva_list_item_t super;
    // Sort key of the actives list, where a larger number stands nearer the front. Since the list
    // is kept in this order, walking it from the front meets the preferred module first, and
    // changing pri on a record already in the list would not move it.
    int32_t pri;
    // Points at a static module table and does not own it. Releasing the record finalizes the
    // module, which empties its type table, but the module structure itself stays in place and
    // must not be freed.
    duva_bfrops_module_t *module;
    // The component whose query offered the module, kept beside it so that the two can be used
    // together as long as the record is on the list.
    duva_bfrops_base_component_t *component;
} duva_bfrops_base_active_module_t;
// Makes the class known to other units, so that they can create and release these records through
// the object system. A record has to be dropped by releasing it and not with a plain free, because
// the module's finalize runs as part of the release and its type table would otherwise keep its
// entries.
DUVA_EXPORT DUVA_CLASS_DECLARATION(duva_bfrops_base_active_module_t);

// State shared by register, open, select, close and the module lookups. The steps build on each
// other: register supplies the three settings, open constructs the list, select fills it, and only
// then can duva_bfrops_base_assign_module find a module. Between open and select the list exists
// but holds no module.
typedef struct duva_bfrops_globals_t {
    // The list owns its records. Its order carries meaning: both the choice of a module for a peer
    // and the text of available modules follow priority, so an insertion has to keep the list
    // sorted instead of just appending.
    duva_list_t actives; /* duva_bfrops_base_active_module_t, highest priority first */
    // Kept apart from selected because opening and selecting are two steps: an open framework may
    // still have no active modules.
    bool initialized;
    // Belongs to one open period. Selection runs once per open, so a framework that is closed and
    // opened again has to go through selection again before it has modules.
    bool selected;
    // One of the three settings that duva_bfrops_base_register exposes as parameters, together
    // with the two fields below. Because a user can change them, code must not assume that they
    // equal the compiled-in defaults.
    size_t initial_size;
    size_t threshold_size;
    // The buffer type decides whether a buffer carries type tags, so both ends of an exchange have
    // to agree on it. BufferMark saves and restores a buffer's own type for the same reason: bytes
    // written under one type cannot be read under another.
    duva_bfrop_buffer_type_t default_type;
} duva_bfrops_globals_t;

// The single instance for the process, exported so that plug-in modules see the same record as the
// library. It is plain data with C linkage, so its layout is part of what separately built
// plug-ins depend on: adding or reordering fields means rebuilding them.
DUVA_EXPORT extern duva_bfrops_globals_t duva_bfrops_globals;

/* Output stream of every debug line of the data encoding; -1 until the
 * framework is opened. */
DUVA_EXPORT extern int duva_bfrops_base_output;

// Defaults for the two size settings of duva_bfrops_globals. The values in force are those in that
// record, so code that sizes a buffer should read the record and not these constants, or a user's
// setting would be ignored.
#define DUVA_BFROPS_DEFAULT_INITIAL_SIZE 128
#define DUVA_BFROPS_DEFAULT_THRESHOLD_SIZE 1024

/* Registers initial_size, threshold_size and default_type. Returns 0. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_register(void) DUVA_NOEXCEPT;

/* The framework record for the component architecture. */
DUVA_EXPORT extern duva_mca_base_framework_t duva_bfrops_base_framework;

/* Open: constructs the actives list and opens the components (filtered by
 * the selection parameter "bfrops"). Close: releases every active module
 * (finalizing it) and closes the components; 0 at once when not open. */
DUVA_EXPORT int duva_bfrops_base_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;
// Stop packing and unpacking before calling this. A module pointer handed out earlier by
// duva_bfrops_base_assign_module still points at static storage afterwards, but the module has
// been finalized and its type table is empty, so lookups through it no longer find any entry.
DUVA_EXPORT int duva_bfrops_base_close(void) DUVA_NOEXCEPT;

/*
 * Queries every opened component, initialises its module and keeps it on
 * the actives list, highest priority first. Runs once per open; DUVA_ERR_SILENT after
 * showing "no-plugins" when no component offers a module.
 */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrop_base_select(void) DUVA_NOEXCEPT;

/*
 * The module for a peer: with a comma-separated list of version names, the
 * highest-priority active module named in it (priority, not list order,
 * decides); with none or an empty list, the highest-priority active module.
 * NULL when the framework is not open or nothing matches. Module tables are
 * static: the caller keeps the reference.
 */
DUVA_EXPORT duva_bfrops_module_t *duva_bfrops_base_assign_module(const char *version) DUVA_NOEXCEPT;

/* The active modules' names joined by "," in priority order, as a new text
 * the caller frees; NULL when not open or nothing is active. */
DUVA_EXPORT char *duva_bfrops_base_get_available_modules(void) DUVA_NOEXCEPT;

/* ---- Buffers and type tags ---- */

/*
 * Makes room for n more bytes and returns the pack position, or NULL when
 * memory runs out (the buffer is then unchanged) or when n is 0 on a buffer
 * that never grew. Advances nothing: the caller writes at most n bytes and
 * adds what it wrote to pack_ptr and bytes_used.
 */
DUVA_EXPORT char *duva_bfrop_buffer_extend(duva_buffer_t *buffer, size_t n) DUVA_NOEXCEPT;

/* True when fewer than n bytes are left to unpack. */
DUVA_EXPORT bool duva_bfrop_buffer_too_small(duva_buffer_t *buffer, size_t n) DUVA_NOEXCEPT;

/* Bytes left to unpack (0 when the positions are inconsistent). */
DUVA_EXPORT size_t duva_bfrop_buffer_remaining(const duva_buffer_t *buffer) DUVA_NOEXCEPT;

/* Writes / reads one type tag through the table's DUVA_UINT16 entry. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrop_store_data_type(
    duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_data_type_t type) DUVA_NOEXCEPT;
// Reading a tag is itself an unpack of one 16-bit value through the table, so the table must
// already hold its DUVA_UINT16 entry; a module has to register that type before it can handle any
// tagged data. The result goes to type, and the tag's bytes are consumed from the buffer, so a
// caller that only wants to look ahead must put the unpack position back itself.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrop_get_data_type(
    duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_data_type_t *type) DUVA_NOEXCEPT;

/* The table's entry for a code, or NULL. */
DUVA_EXPORT duva_bfrop_type_info_t *duva_bfrops_base_lookup(duva_pointer_array_t *regtypes,
                                                            duva_data_type_t type) DUVA_NOEXCEPT;

/* The name of the table's entry for the code, or NULL. */
DUVA_EXPORT const char *duva_bfrops_base_data_type_string(duva_pointer_array_t *regtypes,
                                                          duva_data_type_t type) DUVA_NOEXCEPT;

/* The constant name of a data-type code ("DUVA_BOOL"), or NULL for a code
 * outside 1 to 69. */
DUVA_EXPORT const char *duva_bfrops_base_type_name(duva_data_type_t type) DUVA_NOEXCEPT;

/* ---- Type registration ---- */

/* One row of a module's registration: the functions of one code. */
typedef struct duva_bfrop_type_desc_t {
    // Serves as the slot number in the type table and as the source of the entry's name. A row
    // with code 7, for example, lands in slot 7 and releases whatever entry was there, so when two
    // rows share a code the later registration wins.
    duva_data_type_t type;
    // Writes the elements of this code. It and the unpack function below form one wire format: if
    // a module replaces one of them with its own version, the other normally has to be replaced
    // too, or data will not survive the round trip.
    duva_bfrop_pack_fn_t pack;
    // Reads what the pack function of the same row wrote. The element count is passed by pointer
    // here, unlike in pack, because the function also has to report how many elements it filled.
    duva_bfrop_unpack_fn_t unpack;
    // Makes a new element in memory and touches no buffer, so it is independent of the wire
    // version. Codes of a fixed width can share duva_bfrops_base_std_copy; a code whose elements
    // own further memory needs a function that copies that memory as well.
    duva_bfrop_copy_fn_t copy;
    // The one function an entry may do without: duva_bfrops_base_print answers
    // DUVA_ERR_NOT_SUPPORTED for an entry that has no printer.
    duva_bfrop_print_fn_t print;
} duva_bfrop_type_desc_t;

/* The base functions of a code as the newer wire versions handle it, or NULL
 * for 0, 29, 44 and codes above 69, which the base does not handle. */
DUVA_EXPORT const duva_bfrop_type_desc_t *
duva_bfrops_base_std_type(duva_data_type_t type) DUVA_NOEXCEPT;

/* Creates the entry for desc (named after its code) and stores it in the
 * table at the code's index, releasing any entry that was there. DUVA_ERR_OUT_OF_RESOURCE when
 * memory runs out. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_register_type(
    duva_pointer_array_t *regtypes, const duva_bfrop_type_desc_t *desc) DUVA_NOEXCEPT;

/* Releases every entry of the table and empties its slots. */
DUVA_EXPORT void duva_bfrops_base_release_types(duva_pointer_array_t *regtypes) DUVA_NOEXCEPT;

/* ---- Entries over a type table ---- */

DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack(duva_pointer_array_t *regtypes,
                                                               duva_buffer_t *buffer,
                                                               const void *src, int32_t num_vals,
                                                               duva_data_type_t type) DUVA_NOEXCEPT;
// Takes exactly the same arguments as duva_bfrops_base_pack, so the compiler does not notice when
// one is called in place of the other. Choose deliberately, and keep the reading side in step with
// the choice.
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_pack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                             int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;

/*
 * Reads up to *num_vals values of the given type. On return *num_vals is the
 * number filled. DUVA_ERR_UNPACK_INADEQUATE_SPACE when more were packed than there is room for (the
 * room is filled); DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER at the end of the data (nothing is
 * reported then). On any failure other than DUVA_ERR_UNPACK_INADEQUATE_SPACE the count is 0 and the
 * destination owns nothing.
 */
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_unpack(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                        int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The parameters match those of duva_bfrops_base_unpack, so a mix-up of the two compiles without
// complaint. num_vals is passed by pointer and must be set before the call; a caller that loops
// has to set it again each time round, because the previous call may have changed it.
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_unpack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                               int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;

// Finds the copy function by type in the table and passes the new element back through dest, so
// dest is the address of the caller's pointer and not a place to copy into. There is no count: one
// call copies one element.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy(duva_pointer_array_t *regtypes,
                                                               void **dest, const void *src,
                                                               duva_data_type_t type) DUVA_NOEXCEPT;

/* The text form of one element through the table's print function; DUVA_ERR_NOT_SUPPORTED
 * when the entry has no printer. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_print(duva_pointer_array_t *regtypes, char **output, const char *prefix,
                       const void *src, duva_data_type_t type) DUVA_NOEXCEPT;

/* Appends src's unread bytes to dest; src is not changed. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_copy_payload(duva_buffer_t *dest, duva_buffer_t *src) DUVA_NOEXCEPT;

/* Appends the unread bytes of a data buffer to another data buffer, as if
 * both were buffers of the same type. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_data_buffer_append(
    duva_data_buffer_t *dest, const duva_data_buffer_t *src) DUVA_NOEXCEPT;

/* Value payloads whose type code is already written / read. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_value_payload(
    duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const duva_value_t *value) DUVA_NOEXCEPT;
// There is no parameter for the type code, so the function can learn it only from value itself:
// the caller must have stored the code it read there before calling. In the same way the pack
// counterpart above takes the code from the value it is given. This lets a module write the code
// in its own form and still share the handling of the payload.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_value_payload(
    duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_value_t *value) DUVA_NOEXCEPT;

/* ---- Value operations (module slots 9 to 12) ---- */

DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_value_xfer(duva_value_t *dest, const duva_value_t *src) DUVA_NOEXCEPT;
// Returns nothing, so a caller cannot learn from the call itself whether the load succeeded. The
// type argument tells how the bytes behind data are to be read, and a wrong code makes the
// function interpret them as something they are not, because data is an untyped pointer.
DUVA_EXPORT void duva_bfrops_base_value_load(duva_value_t *value, const void *data,
                                             duva_data_type_t type) DUVA_NOEXCEPT;
// The reverse direction of the load above: the content comes back through data and its size
// through sz. Both are outputs and must point at variables of the caller, and the status has to be
// checked before either of them is used.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_value_unload(duva_value_t *value,
                                                                       void **data,
                                                                       size_t *sz) DUVA_NOEXCEPT;
// The result is a duva_value_cmp_t, neither a truth value nor a duva_status_t. Compare it with the
// constants of that type; testing it like a boolean would depend on how they happen to be
// numbered.
DUVA_EXPORT duva_value_cmp_t duva_bfrops_base_value_cmp(duva_value_t *p1,
                                                        duva_value_t *p2) DUVA_NOEXCEPT;

/* ---- Per-type functions ---- */

// clang-format off
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_bool(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The pack functions in this block share one signature, which lets each of them stand in the pack
// slot of a type row. src is the first of num_vals elements laid out one after another. The base
// handles 67 codes (1 to 69 without 29 and 44) and 59 pack functions are declared here, so type
// tells a function that serves several codes which one it is packing. regtypes gives functions for
// composite types the table in which to find the entries of their parts.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_byte(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The 16-bit width matters beyond its own elements: type tags travel through the table's
// DUVA_UINT16 entry, so a change to how 16-bit values are written also changes every tag.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_int16(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_int32(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_int64(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The width of int is fixed by the platform and not by the type code, and the same holds for
// size_t and pid_t in the next two functions. That sets these three apart from the fixed-width
// functions above, where the code alone tells how large an element is.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// An array of strings is an array of pointers, so for this function src is the address of the
// first char pointer and not the text itself. For a single string held in a variable, pass the
// address of that variable.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Packs whole values, including their type codes. duva_bfrops_base_pack_value_payload covers only
// the part after the code, for callers that have written the code already; using this function
// there would put the code into the buffer twice.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Concerns the framework's internal duva_buffer_t. The public duva_data_buffer_t is a separate
// type with its own pack, unpack and copy functions further down, and since src is an untyped
// pointer, passing one for the other is not caught by the compiler.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// An address has a meaning only inside the process that made it, so whatever the other side
// unpacks for a pointer must not be followed there.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_ptr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_scope(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_range(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_cmd(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_info_directives(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Packs type codes as ordinary elements, when the code is the data being sent. The tag that
// describes other data is written by duva_bfrop_store_data_type instead, which goes through the
// DUVA_UINT16 entry.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_pstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// An array carries the code of its elements at run time, so here the table argument is essential:
// the elements can be of a type that only the table can resolve. Such elements may themselves
// contain arrays, so the call can come back to this function.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_alloc_directive(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_iof_channel(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_envar(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_coord(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_regattr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_regex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_jobstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_linkstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_cpuset(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_geometry(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_devdist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_endpoint(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_topology(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_devtype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_locality(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The unpack and copy functions that belong to this one are named duva_bfrops_base_unpack_nspace
// and duva_bfrops_base_copy_nspace, without the "proc" part. Searching for the full suffix finds
// only the packer.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_proc_nspace(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_proc_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_disk_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_net_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_node_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_data_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_stor_medium(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_stor_access(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_stor_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Last of the pack functions. A new one needs a matching unpack function below, a copy function
// unless duva_bfrops_base_std_copy can handle its width, and a row in what
// duva_bfrops_base_std_type returns; without the row, modules that register the standard entries
// never reach it.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_stor_access_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;

// The unpack functions share one signature too. dest must have room for *num_vals elements on
// entry, and the count is an output as well. At the level of duva_bfrops_base_unpack this gives,
// for 5 packed values and room for 3: 3 elements filled, *num_vals equal to 3 and
// DUVA_ERR_UNPACK_INADEQUATE_SPACE. If the data runs out instead, the count is 0 and dest owns
// nothing, so there is nothing to free.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_bool(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_byte(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Must stay the exact reverse of duva_bfrops_base_pack_int16, since duva_bfrop_get_data_type reads
// tags as 16-bit values through the table; a mismatch would make tagged data unreadable whatever
// its own type.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_int16(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_int32(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_int64(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Counterpart of duva_bfrops_base_pack_sizet; the two suffixes differ, so look for "size" here and
// "sizet" on the packing side.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// dest is an array of char pointers and not a character buffer: each element receives the address
// of a text. After a success these texts are the caller's to free, while a failed
// duva_bfrops_base_unpack leaves none behind.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Stands earlier in this list than its packer does in the list above. The two lists hold the same
// 59 kinds but not in the same order, so compare them by name and not by position when adding or
// removing a function.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Reads whole values, type code included. When the code has been read already,
// duva_bfrops_base_unpack_value_payload continues from there; calling this function at that point
// would take the start of the payload for a code.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_ptr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_scope(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_range(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_cmd(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_info_directives(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_pstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The element type is known only once it has been read from the buffer, so the function needs the
// table to find the matching unpacker. A code that the table does not hold cannot be decoded, and
// the size of its data is then unknown as well, so reading cannot simply go on behind it.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_alloc_directive(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_iof_channel(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_envar(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_coord(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_regattr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_regex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_jobstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_linkstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_cpuset(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_geometry(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_devdist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_endpoint(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_topology(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_devtype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_locality(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Counterpart of duva_bfrops_base_pack_proc_nspace, under a shorter name.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_nspace(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_proc_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_disk_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_net_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_node_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Fills elements of duva_data_buffer_t, the public buffer type, as opposed to
// duva_bfrops_base_unpack_buf, which fills the internal duva_buffer_t. The destination array must
// be of the right one, since the sizes of the two need not agree.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_data_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_stor_medium(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_stor_access(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_stor_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Last of the unpack functions; its order of reading, like that of the others, is dictated by the
// pack function of the same kind, so the two have to be edited together.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_stor_access_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;

// The copy functions take neither a table nor a buffer: each gets one source element and hands
// back a new one through dest. Only 27 are declared here against 59 kinds that can be packed,
// because codes of a fixed width share duva_bfrops_base_std_copy. For strings src is the text
// itself, there being one element and no array.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_string(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// A value may own memory besides its own structure, so a copy by width alone would leave two
// values pointing at the same memory, and releasing both would free it twice. The same reason
// applies to the other structures in this list that hold pointers.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_value(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_proc(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_app(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_info(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_pdata(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_buf(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_bo(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_kval(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_pinfo(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// The elements have to be copied according to their own type. Without a table argument the
// function cannot ask a module for the right copier, so the base itself must know each element
// type that is to be copied.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_darray(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_query(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_envar(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_coord(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_regattr(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_regex(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_cpuset(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_geometry(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_devdist(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_endpoint(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_topology(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_nspace(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_proc_stats(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_disk_stats(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_net_stats(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_node_stats(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// The copy must have storage of its own: duva_bfrops_base_data_buffer_append and later packing can
// make a data buffer grow, and two buffers sharing one area would then disturb each other.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_copy_data_buffer(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// clang-format on

/* Copy of the fixed-width codes: a new cell of the type's width. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_std_copy(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;

/* ---- Functions of the older wire versions, shared by their modules ----
 * The version text names the module in their debug lines ("duva3"). */

DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_pack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                            int32_t num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// The leading version argument sets this function apart from the unpack functions above, so it
// does not fit directly into the unpack slot of a type row. A module needs a small function of its
// own that adds its version text and passes the other arguments on. The text serves the debug
// lines and does not select a format.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_modex(
    const char *version, duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
    int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// Has the common copy signature without a version text, so modules can put it straight into the
// copy slot of a row.
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_copy_modex(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// Needs no version text either and has the common pack signature, so only the unpack side of these
// two older types calls for a wrapper in each module.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_pack_info_array(
    duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals,
    duva_data_type_t type) DUVA_NOEXCEPT;
// As for the modex type, a module reaches this through a wrapper of its own that supplies the
// version text. num_vals keeps its double role as room on entry and count on return.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_unpack_info_array(
    const char *version, duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
    int32_t *num_vals, duva_data_type_t type) DUVA_NOEXCEPT;
// An info array refers to further elements, so the copy has to include those and not just the
// pointer to them; otherwise releasing the source would leave the copy pointing at freed memory.
DUVA_NODISCARD DUVA_EXPORT duva_status_t
duva_bfrops_base_copy_info_array(void **dest, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// Together with the next function, one of the only two per-type printers declared here; the
// printers of the current codes are reached through the rows of duva_bfrops_base_std_type. The
// text comes back through output, and prefix is put in by the caller to set nested output apart.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_modex(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
// Has the same signature as the modex printer above and src is untyped, so the type code a module
// registers it under is the only thing that ensures it is given an info array.
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_info_array(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include <cstdlib>
#include <cstring>

namespace duva::bfrops
{

/* A buffer as it was at one moment, to go back to when what is packed
 * after it fails part-way: the bytes packed since are dropped and the room
 * past the pack position cleared (it reads as zero), the unpack position and
 * the type are as they were, and an area the buffer got since is freed, so
 * a buffer that had none has none again. The buffer stays the caller's. */
class BufferMark
{
  public:
    // Take the mark before the first byte that may have to be undone. buf must not be null, as it
    // is read at once. The unpack position is stored as a distance from the start and not as a
    // pointer, because growth may move the area and would leave an old pointer dangling. Without
    // an area there is no start to measure from, so the distance is 0.
    explicit BufferMark(duva_buffer_t *buf) noexcept
        : buf_(buf), type_(buf->type), had_area_(nullptr != buf->base_ptr), used_(buf->bytes_used),
          unpacked_(had_area_ ? static_cast<size_t>(buf->unpack_ptr - buf->base_ptr) : 0)
    {
    }

    // Works if the buffer was only packed into, grown or read since the mark; the first used_
    // bytes must still be there, since they are not saved. Example: marked with 40 bytes used and
    // 8 unpacked, then grown to 256 bytes with 140 used. Restoring clears bytes 40 to 255 and puts
    // the pack position at 40 and the unpack position at 8. The mark itself does not change, so it
    // can be used again after another failed attempt.
    void restore() const noexcept
    {
        // Comes before the early return so that the type is put back even when the buffer has no
        // area.
        buf_->type = type_;
        // With no area there are no bytes to drop and no positions to set, and the code below
        // would do arithmetic on a null pointer.
        if (nullptr == buf_->base_ptr) {
            return;
        }
        // The area appeared after the mark, so everything in it belongs to the attempt being
        // undone. Only resetting the positions would leave the buffer with an empty area, which is
        // not the state it was in.
        if (!had_area_) {
            free(buf_->base_ptr);
            // All three pointers referred to the freed area, so they are cleared together; a
            // leftover one would dangle and be used by the next pack or unpack.
            buf_->base_ptr = buf_->pack_ptr = buf_->unpack_ptr = nullptr;
            // The sizes must agree with the missing area, or a later request for room would
            // believe that there is space to write into.
            buf_->bytes_allocated = buf_->bytes_used = 0;
            return;
        }
        // Guards the unsigned subtraction below, which would wrap to a huge length if the used
        // count were the larger one. When both are equal the area is exactly full and nothing
        // needs clearing.
        if (buf_->bytes_allocated > used_) {
            // Clears up to the end of the allocation and not just up to the current pack position,
            // because a packer may have written into the room it asked for and failed before
            // adding to bytes_used. Such bytes would lie beyond the recorded end.
            memset(buf_->base_ptr + used_, 0, buf_->bytes_allocated - used_);
        }
        // The count and the pack pointer on the next line describe the same position and have to
        // change together: packing writes at the pointer, while the bytes left to read are worked
        // out from the recorded positions.
        buf_->bytes_used = used_;
        // Computed from the present base_ptr, which may differ from the one at the time of the
        // mark if the buffer has grown.
        buf_->pack_ptr = buf_->base_ptr + used_;
        // Also undoes any reading done since the mark, so bytes that were consumed in between
        // become readable again.
        buf_->unpack_ptr = buf_->base_ptr + unpacked_;
    }

  private:
    // Borrowed, not owned: the buffer has to outlive the mark, and the mark has no destructor that
    // restores anything. Undoing is an explicit call to restore, and on success the mark is simply
    // dropped.
    duva_buffer_t *buf_;
    duva_bfrop_buffer_type_t type_;
    // Must stay declared before unpacked_. Members are initialized in the order of their
    // declaration, and the initializer of unpacked_ reads this flag; moved behind it, the flag
    // would be read before it has a value.
    bool had_area_;
    // Only used by restore when the buffer had an area at the mark; otherwise the whole area is
    // freed and the count goes to 0.
    size_t used_;
    // A distance in bytes from base_ptr. It stays valid when the area moves, as the contents keep
    // their places relative to the start.
    size_t unpacked_;
};

} // namespace duva::bfrops
#endif

#endif /* DUVA_MCA_BFROPS_BASE_BASE_H */
