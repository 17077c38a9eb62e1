/*
 * What the encoding targets share: every wire-version module opened and
 * initialised once, the regular-expression service active (DUVA_REGEX values
 * go through it), the topology module's rows of the type table filled (as
 * the runtime fills them), and the check each target runs after every successful
 * unpack:
 *
 *   - each element copies, and source and copy print alike;
 *   - the elements pack, that packing unpacks, and packing what it gave
 *     yields the same bytes again.
 *
 * Any breach aborts, which libFuzzer reports as a finding.
 */
#ifndef DUVA_FUZZ_BFROPS_FUZZ_COMMON_H
#define DUVA_FUZZ_BFROPS_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hwloc/duva_hwloc.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v21/bfrops_v21.h"
#include "mca/bfrops/v3/bfrops_v3.h"
#include "mca/bfrops/v4/bfrops_v4.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "mca/preg/base/base.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/native/preg_native.h"
#include "mca/preg/raw/preg_raw.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/psquash/native/psquash_native.h"

namespace duva_fuzz
{

enum class Wire { v3, v21, v20, v12, v4, v41 };

/* The module of a wire version, its component opened and the module
 * initialised on first use; the regular-expression modules are made active
 * once, as the runtime's selection leaves them. */
inline duva_bfrops_module_t *bfrops_module(Wire w)
{
    struct Entry {
        duva_bfrops_base_component_t *component;
        duva_bfrops_module_t *module;
    };
    static const Entry entries[] = {
        {&mca_bfrops_v3_component, &duva_bfrops_duva3_module},
        {&mca_bfrops_v21_component, &duva_bfrops_duva21_module},
        {&mca_bfrops_v20_component, &duva_bfrops_duva20_module},
        {&mca_bfrops_v12_component, &duva_bfrops_duva12_module},
        {&mca_bfrops_v4_component, &duva_bfrops_duva4_module},
        {&mca_bfrops_v41_component, &duva_bfrops_duva41_module},
    };
    static const bool ready = [] {
        duva_psquash = duva_flex128_module;
        duva_compress = duva_pcompress_zlib_module;
        duva_compress_base.installed = true;
        DUVA_CONSTRUCT(&duva_preg_globals.actives, duva_list_t);
        duva_preg_globals.initialized = true;
        duva_preg_globals.selected = true;
        duva_preg_base_add_active(&duva_preg_compress_module, 100, nullptr);
        duva_preg_base_add_active(&duva_preg_native_module, 50, nullptr);
        duva_preg_base_add_active(&duva_preg_raw_module, 40, nullptr);
        duva_hwloc_register_record_hooks();
        for (const Entry &e : entries) {
            if (DUVA_SUCCESS != e.component->base.duva_mca_open_component() ||
                DUVA_SUCCESS != e.module->init()) {
                abort();
            }
        }
        return true;
    }();
    (void) ready;
    return entries[static_cast<int>(w)].module;
}

/* A fresh buffer of the given type holding the bytes, unread. */
inline duva_buffer_t *buffer_with(duva_bfrop_buffer_type_t type, const uint8_t *data, size_t size)
{
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->type = type;
    if (size > 0) {
        char *dst = duva_bfrop_buffer_extend(buf, size);
        memcpy(dst, data, size);
        buf->pack_ptr += size;
        buf->bytes_used += size;
    }
    return buf;
}

inline std::vector<uint8_t> packed_bytes(const duva_buffer_t *buf)
{
    if (nullptr == buf->base_ptr) {
        return {};
    }
    return std::vector<uint8_t>(buf->base_ptr, buf->base_ptr + buf->bytes_used);
}

[[noreturn]] inline void finding(const char *what, duva_data_type_t type)
{
    fprintf(stderr, "finding: %s (type %d)\n", what, static_cast<int>(type));
    abort();
}

/* Texts travel as the text itself; everything else as its record. */
inline const void *element_source(const void *element, duva_data_type_t type)
{
    if (DUVA_STRING == type || DUVA_REGEX == type) {
        return *static_cast<char *const *>(element);
    }
    return element;
}

/* Releases what copy() handed out. */
inline void release_copy(void *copy, duva_data_type_t type)
{
    if (nullptr == copy) {
        return;
    }
    if (DUVA_BUFFER == type || DUVA_KVAL == type) {
        DUVA_RELEASE(copy);
    } else if (DUVA_STRING == type || DUVA_REGEX == type) {
        free(copy);
    } else {
        duva_bfrops_base_destruct_element(copy, type);
        free(copy);
    }
}

inline std::string take_text(char *text)
{
    std::string s = (nullptr == text) ? std::string("<none>") : std::string(text);
    free(text);
    return s;
}

/* Each element copies (or the copy fails and hands out nothing), and a
 * copy prints as its source does. */
inline void check_copy_and_print(duva_bfrops_module_t *mod, const uint8_t *elements, int32_t n,
                                 duva_data_type_t type)
{
    const size_t width = duva::bfrops::element_size(type);
    for (int32_t i = 0; i < n; ++i) {
        const void *src = element_source(elements + static_cast<size_t>(i) * width, type);
        void *copy = nullptr;
        duva_status_t rc = mod->copy(&copy, src, type);
        if (DUVA_SUCCESS != rc) {
            if (nullptr != copy) {
                finding("a failed copy handed out a record", type);
            }
            continue;
        }
        char *a = nullptr;
        char *b = nullptr;
        duva_status_t pa = mod->print(&a, "> ", src, type);
        duva_status_t pb = mod->print(&b, "> ", copy, type);
        std::string ta = take_text(a);
        std::string tb = take_text(b);
        // A pointer prints the address of its element, which differs.
        if (pa != pb || (DUVA_POINTER != type && ta != tb)) {
            fprintf(stderr, "source: %s\ncopy:   %s\n", ta.c_str(), tb.c_str());
            finding("source and copy print differently", type);
        }
        release_copy(copy, type);
    }
}

/* Packs n elements into a buffer of the given type; the bytes, or none
 * when the module refuses. */
inline bool pack_elements(duva_bfrops_module_t *mod, duva_bfrop_buffer_type_t bt,
                          const void *elements, int32_t n, duva_data_type_t type,
                          std::vector<uint8_t> *bytes)
{
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->type = bt;
    duva_status_t rc = mod->pack(buf, elements, n, type);
    *bytes = packed_bytes(buf);
    DUVA_RELEASE(buf);
    return DUVA_SUCCESS == rc;
}

inline void destruct_elements(uint8_t *elements, int32_t n, duva_data_type_t type)
{
    const size_t width = duva::bfrops::element_size(type);
    for (int32_t i = 0; i < n && 0 != width; ++i) {
        duva_bfrops_base_destruct_element(elements + static_cast<size_t>(i) * width, type);
    }
}

/* The elements pack; what they pack to unpacks into as many elements; and
 * those pack to the same bytes. */
inline void check_repack(duva_bfrops_module_t *mod, duva_bfrop_buffer_type_t bt,
                         const uint8_t *elements, int32_t n, duva_data_type_t type)
{
    std::vector<uint8_t> first;
    if (!pack_elements(mod, bt, elements, n, type, &first)) {
        // Some records read fine but cannot be written by this version
        // (a value type the version reads but does not carry on).
        return;
    }
    const size_t width = duva::bfrops::element_size(type);
    std::vector<uint8_t> again(static_cast<size_t>(n) * width + 16, 0);
    duva_buffer_t *buf = buffer_with(bt, first.data(), first.size());
    int32_t m = n;
    duva_status_t rc = mod->unpack(buf, again.data(), &m, type);
    DUVA_RELEASE(buf);
    if (DUVA_SUCCESS != rc || m != n) {
        destruct_elements(again.data(), DUVA_SUCCESS == rc ? m : 0, type);
        fprintf(stderr, "unpack of the packed elements: %d (%d of %d)\n", rc, m, n);
        finding("what a module packed does not unpack", type);
    }
    std::vector<uint8_t> second;
    bool ok = pack_elements(mod, bt, again.data(), n, type, &second);
    destruct_elements(again.data(), n, type);
    if (!ok || first != second) {
        finding("packing the unpacked elements gives other bytes", type);
    }
}

/* The checks every successful unpack of n elements gets. */
inline void check_unpacked(duva_bfrops_module_t *mod, duva_bfrop_buffer_type_t bt,
                           const uint8_t *elements, int32_t n, duva_data_type_t type)
{
    if (n <= 0) {
        return;
    }
    check_copy_and_print(mod, elements, n, type);
    check_repack(mod, bt, elements, n, type);
}

} // namespace duva_fuzz

#endif /* DUVA_FUZZ_BFROPS_FUZZ_COMMON_H */
