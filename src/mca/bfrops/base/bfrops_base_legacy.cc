/*
 * The records that only the older wire versions know: DUVA_MODEX and
 * DUVA_INFO_ARRAY. Their packers write the size in the base size encoding
 * directly, not through the module's table; unpacking and copying them live
 * with the other unpackers and copies.
 */
#include <cstdio>
#include <cstdlib>

#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/base/bfrops_base_internal.h"

extern "C" {

// Packs and prints two kinds of record that consist of a size and the contents it counts. Each
// packer goes through its records in order, refuses one whose size and pointer disagree, writes
// the size, and then hands the contents to the base byte or info packer. The size goes first so
// that a reader knows how much follows. The first failure ends the run and is returned, with
// earlier records still in the buffer. The print routines work apart from the buffer and build
// heap text.
duva_status_t duva_bfrops_base_pack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_modex_data_t *m = static_cast<const duva_modex_data_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        if (m[i].size > static_cast<size_t>(INT32_MAX) || (0 < m[i].size && nullptr == m[i].blob)) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_status_t rc = duva_bfrops_base_pack_sizet(regtypes, buffer, &m[i].size, 1, DUVA_SIZE);
        if (DUVA_SUCCESS == rc && 0 < m[i].size) {
            rc = duva_bfrops_base_pack_byte(regtypes, buffer, m[i].blob,
                                            static_cast<int32_t>(m[i].size), DUVA_UINT8);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Every info is written by the base info packer, so the size in front counts infos and not bytes.
duva_status_t duva_bfrops_base_pack_info_array(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, const void *src,
                                               int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_info_array_t *a = static_cast<const duva_info_array_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        // The size is narrowed to int32_t for the info packer, so a larger one is refused before
        // anything of this record is written. A null array passes only with size 0.
        if (a[i].size > static_cast<size_t>(INT32_MAX) ||
            (0 < a[i].size && nullptr == a[i].array)) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_status_t rc = duva_bfrops_base_pack_sizet(regtypes, buffer, &a[i].size, 1, DUVA_SIZE);
        // An empty array is its size alone; with size 2, the size is followed by two packed infos.
        if (DUVA_SUCCESS == rc && 0 < a[i].size) {
            rc = duva_bfrops_base_pack_info(regtypes, buffer, a[i].array,
                                            static_cast<int32_t>(a[i].size), DUVA_INFO);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Success does not mean that *output was set, so a caller should initialise it before the call.
duva_status_t duva_bfrops_base_print_modex(char **, const char *, const void *,
                                           duva_data_type_t) noexcept
{
    /* A modex blob has no text form: the output is left as it was. */
    return DUVA_SUCCESS;
}

// Grows one text by joining each info's text to it. With prefix "P" and two infos the result
// starts "PARRAY SIZE: 2", and each info is printed with the prefix "\nP\t". *output is set only
// on success.
duva_status_t duva_bfrops_base_print_info_array(char **output, const char *prefix, const void *src,
                                                duva_data_type_t) noexcept
{
    const duva_info_array_t *a = static_cast<const duva_info_array_t *>(src);
    const char *pfx = (nullptr == prefix) ? "" : prefix;
    char *text = nullptr;
    if (0 > asprintf(&text, "%sARRAY SIZE: %ld", pfx, static_cast<long>(a->size))) {
        return DUVA_ERR_NOMEM;
    }
    char *element_prefix = nullptr;
    if (0 > asprintf(&element_prefix, "\n%s\t", pfx)) {
        free(text);
        return DUVA_ERR_NOMEM;
    }
    // A null array with a size above 0 gives the size line alone.
    for (size_t i = 0; i < a->size && nullptr != a->array; ++i) {
        char *item = nullptr;
        // An info that fails to print or gives no text is skipped, so there can be fewer entries
        // than the stated size.
        if (DUVA_SUCCESS !=
                duva_bfrops_base_print_info(&item, element_prefix, &a->array[i], DUVA_INFO) ||
            nullptr == item) {
            free(item);
            continue;
        }
        char *joined = nullptr;
        int n = asprintf(&joined, "%s%s", text, item);
        // Both sources are released before the result is checked, so neither leaks when the join
        // fails.
        free(text);
        free(item);
        if (0 > n) {
            free(element_prefix);
            return DUVA_ERR_NOMEM;
        }
        text = joined;
    }
    free(element_prefix);
    *output = text;
    return DUVA_SUCCESS;
}

} // extern "C"
