/*
 * Reading routines shared by the older wire versions; see bfrops_base_oldwire.h.
 */
#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "util/output.h"

namespace duva::oldwire
{

// Gives wire-format modules their common steps for reading raw runs, managing a type table and
// forming text. The readers here compare the wanted length with the unread bytes before they copy,
// and get_bools and get_bytes move unpack_ptr only after the copy has succeeded. A component's
// table has to be constructed by component_open before register_types fills it; read_other_width,
// type_name and print_entry then find their entries there by type code, until component_close
// destructs it. The text routines hand out newly allocated strings.
duva_status_t get_bools(duva_buffer_t *buffer, void *dest, int32_t n)
{
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    if (duva_bfrop_buffer_too_small(buffer, (size_t) n)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    bool *out = static_cast<bool *>(dest);
    for (int32_t i = 0; i < n; i++) {
        out[i] = 0 != buffer->unpack_ptr[i];
    }
    buffer->unpack_ptr += n;
    return DUVA_SUCCESS;
}

// Reads in the sender's width first and converts afterwards. With a tag of width 2, three values
// and dest_width 4, 6 bytes are unpacked into the temporary run and become 12 bytes in dest.
duva_status_t read_other_width(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                               int32_t *num_vals, duva_data_type_t tag, size_t dest_width)
{
    const size_t w = duva::bfrops::fixed_int_width(tag);
    // Nothing has been read at this point, so the caller still has the buffer where it was after
    // the tag.
    if (0 == w) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, tag);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    const int32_t n = *num_vals;
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    // Checked ahead of the allocation, so a count that the unread bytes cannot back never reaches
    // calloc.
    if (duva_bfrop_buffer_too_small(buffer, (size_t) n * w)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    void *tmp = duva_calloc((size_t) n, w);
    if (nullptr == tmp) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // The unpacker takes its count by pointer; a copy keeps the caller's *num_vals out of its
    // reach.
    int32_t m = n;
    duva_status_t rc = entry->odti_unpack_fn(regtypes, buffer, tmp, &m, tag);
    if (DUVA_SUCCESS == rc) {
        duva::bfrops::convert_int_run(tmp, tag, dest, dest_width, (size_t) n);
    }
    free(tmp);
    return rc;
}

// *bytes is cleared first, so it is null after a failure as well as for size 0.
duva_status_t get_bytes(duva_buffer_t *buffer, size_t size, char **bytes, const char *module)
{
    *bytes = nullptr;
    if (0 == size) {
        return DUVA_SUCCESS;
    }
    if (duva_bfrop_buffer_remaining(buffer) < size) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_byte * %d\n", module, (int) size);
    *bytes = static_cast<char *>(duva_malloc(size));
    // unpack_ptr has not moved yet, so a failed allocation leaves the bytes unread.
    if (nullptr == *bytes) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(*bytes, buffer->unpack_ptr, size);
    buffer->unpack_ptr += size;
    return DUVA_SUCCESS;
}

void release_items(duva_data_type_t type, void *items, size_t n)
{
    if (nullptr == items) {
        return;
    }
    // A type without an element size has width 0, and then the loop does not run at all.
    const size_t width = duva::bfrops::element_size(type);
    for (size_t i = 0; i < n && 0 != width; i++) {
        void *item = static_cast<char *>(items) + i * width;
        duva_bfrops_base_destruct_element(item, type);
        // Clearing comes after the destruct, which still needs the element's pointers, and leaves
        // no stale ones in storage the caller keeps.
        memset(item, 0, width);
    }
}

int component_open(duva_bfrops_base_component_t *component, int slots)
{
    DUVA_CONSTRUCT(&component->types, duva_pointer_array_t);
    // With 0 slots the table is constructed but gets no initial size.
    if (0 == slots) {
        return DUVA_SUCCESS;
    }
    return duva_pointer_array_init(&component->types, slots, INT32_MAX, 16);
}

duva_bfrops_module_t *assign_module(duva_bfrops_module_t *module, const char *note)
{
    if (nullptr != note) {
        duva_output_verbose(10, duva_bfrops_base_output, "%s", note);
    }
    return module;
}

int component_close(duva_bfrops_base_component_t *component)
{
    DUVA_DESTRUCT(&component->types);
    return DUVA_SUCCESS;
}

// Hands out the module itself under the framework's generic type; nothing is allocated or copied.
int component_query(duva_bfrops_base_component_t *component, duva_bfrops_module_t *module,
                    duva_mca_base_module_t **out, int *priority)
{
    *priority = component->priority;
    *out = reinterpret_cast<duva_mca_base_module_t *>(module);
    return DUVA_SUCCESS;
}

// Stops at the first row that fails and undoes nothing: if row 5 fails, rows 0 to 4 stay in the
// table for the caller to deal with.
duva_status_t register_types(duva_pointer_array_t *regtypes, const Registration *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Registration &r = rows[i];
        duva_bfrop_type_info_t *info = DUVA_NEW(duva_bfrop_type_info_t);
        if (nullptr == info) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        info->odti_type = r.type;
        info->odti_name = r.name;
        info->odti_pack_fn = r.pack;
        info->odti_unpack_fn = r.unpack;
        info->odti_copy_fn = r.copy;
        info->odti_print_fn = r.print;
        // The type code serves as the index. An entry that could not be stored still belongs to
        // this function, which is why it is released here.
        if (DUVA_SUCCESS != duva_pointer_array_set_item(regtypes, r.type, info)) {
            DUVA_RELEASE(info);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    return DUVA_SUCCESS;
}

// The text belongs to the registration, so the caller must not free it.
const char *type_name(duva_pointer_array_t *regtypes, duva_data_type_t type)
{
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(regtypes, type);
    return (nullptr == info) ? nullptr : info->odti_name;
}

// src is passed on unchecked; handling a null source is up to the registered print routine.
duva_status_t print_entry(duva_pointer_array_t *regtypes, char **output, const char *prefix,
                          const void *src, duva_data_type_t type)
{
    if (nullptr == output) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, type);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return entry->odti_print_fn(output, prefix, src, type);
}

duva_status_t emit(char **output, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    // Ends the argument list before the result is checked, so both exits are covered. After a
    // failure text is not usable, and *output stays as it was.
    va_end(ap);
    if (n < 0) {
        return DUVA_ERR_NOMEM;
    }
    *output = text;
    return DUVA_SUCCESS;
}

// The caller supplies the name, so no table is needed. Without a prefix the line starts with the
// single space from pfx.
duva_status_t null_form(char **output, const char *prefix, const char *name)
{
    return emit(output, "%sData type: %s\tValue: NULL pointer", pfx(prefix), name);
}

} // namespace duva::oldwire
