/*
 * The pieces every wire version built over its own type table shares: the
 * module record whose pack, unpack, copy, print and type-name slots are the
 * base entries over the component's table, and the component record that
 * sets that table up and hands the module out. A version supplies only its
 * name, what it registers in its table and its numbers.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_TABLE_MODULE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_TABLE_MODULE_H

#ifndef __cplusplus
#error "bfrops_base_table_module.h is C++ only"
#endif

#include "include/duva_status.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_lazy_table.h"

namespace duva::bfrops
{

// The slots of a version's module, each the base entry over the version's
// type table *Table, which fills on first use.
template <LazyTable *Table> struct TableModule {
    static duva_pointer_array_t *types() { return Table->get(); }

    static duva_status_t init() { return Table->arm(); }

    static void finalize() { Table->release(); }

    DUVA_NODISCARD static duva_status_t pack(duva_buffer_t *buffer, const void *src,
                                             int32_t num_vals, duva_data_type_t type)
    {
        return duva_bfrops_base_pack(types(), buffer, src, num_vals, type);
    }

    DUVA_NODISCARD static duva_status_t unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t type)
    {
        return duva_bfrops_base_unpack(types(), buffer, dest, num_vals, type);
    }

    DUVA_NODISCARD static duva_status_t copy(void **dest, const void *src, duva_data_type_t type)
    {
        return duva_bfrops_base_copy(types(), dest, src, type);
    }

    DUVA_NODISCARD static duva_status_t print(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type)
    {
        return duva_bfrops_base_print(types(), output, prefix, src, type);
    }

    static const char *data_type_string(duva_data_type_t type)
    {
        return duva_bfrops_base_data_type_string(types(), type);
    }

    // The module record of the version named `version`.
    static constexpr duva_bfrops_module_t module(const char *version)
    {
        return {version,
                init,
                finalize,
                pack,
                unpack,
                copy,
                print,
                duva_bfrops_base_copy_payload,
                duva_bfrops_base_value_xfer,
                duva_bfrops_base_value_load,
                duva_bfrops_base_value_unload,
                duva_bfrops_base_value_cmp,
                data_type_string};
    }
};

// The open, close, query and module hand-out of Component, whose module is
// *Module and whose table starts with InitialSize slots. Debug is the line
// written when the module is handed out.
template <duva_bfrops_base_component_t *Component, duva_bfrops_module_t *Module, int InitialSize,
          const char *Debug>
struct TableComponent {
    static int open()
    {
        DUVA_CONSTRUCT(&Component->types, duva_pointer_array_t);
        duva_pointer_array_init(&Component->types, InitialSize, INT32_MAX, 16);
        return DUVA_SUCCESS;
    }

    static int close()
    {
        DUVA_DESTRUCT(&Component->types);
        return DUVA_SUCCESS;
    }

    static int query(duva_mca_base_module_t **module, int *priority)
    {
        *priority = Component->priority;
        *module = reinterpret_cast<duva_mca_base_module_t *>(Module);
        return DUVA_SUCCESS;
    }

    static duva_bfrops_module_t *assign_module()
    {
        DUVA_BFROPS_DEBUG(10, "%s", Debug);
        return Module;
    }
};

// The two records of the older versions, DUVA_MODEX and DUVA_INFO_ARRAY,
// with Version naming the module in their debug lines ("duva3").
template <const char *Version> struct OldRecords {
    DUVA_NODISCARD static duva_status_t unpack_modex(duva_pointer_array_t *regtypes,
                                                     duva_buffer_t *buffer, void *dest,
                                                     int32_t *num_vals, duva_data_type_t type)
    {
        return duva_bfrops_base_unpack_modex(Version, regtypes, buffer, dest, num_vals, type);
    }

    DUVA_NODISCARD static duva_status_t unpack_info_array(duva_pointer_array_t *regtypes,
                                                          duva_buffer_t *buffer, void *dest,
                                                          int32_t *num_vals, duva_data_type_t type)
    {
        return duva_bfrops_base_unpack_info_array(Version, regtypes, buffer, dest, num_vals, type);
    }

    // Fills a table with the base functions of codes 1 to last_code, the
    // two older records then with their own.
    DUVA_NODISCARD static duva_status_t register_types(duva_pointer_array_t *regtypes,
                                                       duva_data_type_t last_code)
    {
        const duva_bfrop_type_desc_t modex = {DUVA_MODEX, duva_bfrops_base_pack_modex, unpack_modex,
                                              duva_bfrops_base_copy_modex,
                                              duva_bfrops_base_print_modex};
        const duva_bfrop_type_desc_t info_array = {
            DUVA_INFO_ARRAY, duva_bfrops_base_pack_info_array, unpack_info_array,
            duva_bfrops_base_copy_info_array, duva_bfrops_base_print_info_array};
        for (duva_data_type_t code = DUVA_BOOL; code <= last_code; ++code) {
            if (DUVA_MODEX == code || DUVA_INFO_ARRAY == code) {
                continue;
            }
            duva_status_t rc =
                duva_bfrops_base_register_type(regtypes, duva_bfrops_base_std_type(code));
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        duva_status_t rc = duva_bfrops_base_register_type(regtypes, &modex);
        if (DUVA_SUCCESS == rc) {
            rc = duva_bfrops_base_register_type(regtypes, &info_array);
        }
        return rc;
    }
};

} // namespace duva::bfrops

/* The component record mca_bfrops_<V>_component of wire version V, whose
 * module is duva_bfrops_<P>_module: its PRIORITY, the SLOTS its type table
 * starts with and the NOTE written when its module is handed out. */
#define DUVA_BFROPS_TABLE_COMPONENT(V, P, PRIORITY, SLOTS, NOTE)                                   \
    namespace                                                                                      \
    {                                                                                              \
    constexpr char V##_assign_line[] = NOTE;                                                       \
    using V##_component =                                                                          \
        duva::bfrops::TableComponent<&mca_bfrops_##V##_component, &duva_bfrops_##P##_module,       \
                                     SLOTS, V##_assign_line>;                                      \
    }                                                                                              \
    extern "C" {                                                                                   \
    duva_bfrops_base_component_t mca_bfrops_##V##_component = {                                    \
        DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, V, V##_component::open,                      \
                                     V##_component::close, V##_component::query, nullptr),         \
        PRIORITY,                                                                                  \
        {},                                                                                        \
        V##_component::assign_module};                                                             \
    }

/* The module duva_bfrops_<P>_module of wire version V, named "V", over the
 * type table of mca_bfrops_<V>_component, which FILL fills on first use. */
#define DUVA_BFROPS_TABLE_MODULE(V, P, FILL)                                                       \
    namespace                                                                                      \
    {                                                                                              \
    constinit duva::bfrops::LazyTable V##_types(&mca_bfrops_##V##_component.types, FILL);          \
    }                                                                                              \
    extern "C" {                                                                                   \
    constinit duva_bfrops_module_t duva_bfrops_##P##_module =                                      \
        duva::bfrops::TableModule<&V##_types>::module(#V);                                         \
    }

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_TABLE_MODULE_H */
