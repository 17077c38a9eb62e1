/*
 * Owns the state behind the pnet framework and ties its open, close and select to the shared
 * active_frame helper. Opening adds the environment caches and the fabric tracker list to what the
 * helper does, and closing gives both back.
 */
#include <cstdlib>

#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pnet/base/base.h"
#include "mca/pnet/base/pnet_base_envcache.h"
#include "mca/pnet/base/static_components.h"

namespace
{

void fabric_destruct(duva_pnet_fabric_t *f)
{
    free(f->name);
    f->name = nullptr;
}

void fabric_construct(duva_pnet_fabric_t *f)
{
    // A null name lets a tracker be released before its name is copied, since the destructor's
    // free accepts null.
    f->name = nullptr;
    f->index = 0;
    f->module = nullptr;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_pnet_base_active_module_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_pnet_fabric_t, duva_list_item_t, fabric_construct, fabric_destruct);

// Value-initialized, so opened reads false and the shared functions turn back before touching the
// lists or caches.
duva_pnet_globals_t duva_pnet_globals = {};

} // extern "C"

namespace
{

constexpr auto frame = duva::mca::active_frame<duva_pnet_base_active_module_t>(
    duva_pnet_base_framework, duva_pnet_globals, &duva_pnet_globals_t::opened, "pnet",
    &duva_pnet_base_active_module_t_class, duva::mca::init_slot_of<duva_pnet_module_t>);

int duva_pnet_open(duva_mca_base_open_flag_t flags) noexcept
{
    return frame.open(flags, [] {
        const int rc = duva::pnet::make_caches(&duva_pnet_globals.caches);
        // The list is constructed only once the caches exist; a failure is returned with fabrics
        // untouched.
        if (DUVA_SUCCESS == rc) {
            DUVA_CONSTRUCT(&duva_pnet_globals.fabrics, duva_list_t);
        }
        return rc;
    });
}

int duva_pnet_close() noexcept
{
    return frame.close([] {
        // This releases the trackers, so a fabric's module field must not be followed after close.
        duva_list_release_and_destruct(&duva_pnet_globals.fabrics);
        return duva::pnet::delete_caches(&duva_pnet_globals.caches);
    });
}

} // namespace

extern "C" {

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pnet, "DUVa Network Operations", nullptr, duva_pnet_open,
                                duva_pnet_close, mca_pnet_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pnet_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
