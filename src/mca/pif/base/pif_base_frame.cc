/*
 * Owns the interface list and the life of the framework around it. Registration sets up the two
 * parameters, open constructs the list and then lets the components append to it, and close
 * releases the records. One flag keeps open and close paired, so repeated calls do no further
 * work.
 */
#include "mca/pif/base/base.h"

#include <net/if.h>

#include <cstring>

#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/pif/base/static_components.h"

namespace
{

// Gives a new record defined values, because the components set just the fields they know: an IPv6
// record keeps the zero hardware address and MTU from here.
void pif_construct(duva_pif_t *obj)
{
    memset(obj->if_name, 0, sizeof(obj->if_name));
    // Cannot clash with a listed record, whose numbers start at 1.
    obj->if_index = -1;
    obj->if_kernel_index = 0xFFFF;
    obj->af_family = 0;
    obj->if_flags = 0;
    obj->if_speed = 0;
    memset(&obj->if_addr, 0, sizeof(obj->if_addr));
    obj->if_mask = 0;
    obj->if_bandwidth = 0;
    memset(obj->if_mac, 0, sizeof(obj->if_mac));
    obj->ifmtu = 0;
}

bool frame_opened = false;

} // namespace

extern "C" {

// No destructor is needed, as a record holds its data inline.
DUVA_CLASS_INSTANCE(duva_pif_t, duva_list_item_t, pif_construct, nullptr);

duva_list_t duva_if_list;
bool duva_if_do_not_resolve = false;
bool duva_if_retain_loopback = false;

int duva_pif_base_register(duva_mca_base_register_flag_t) noexcept
{
    duva_if_do_not_resolve = false;
    (void) duva_mca_base_framework_var_register(
        &duva_pif_base_framework, "do_not_resolve",
        "If nonzero, do not attempt to resolve interfaces", DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0,
        DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_5, DUVA_MCA_BASE_VAR_SCOPE_ALL_EQ,
        &duva_if_do_not_resolve);
    duva_if_retain_loopback = false;
    (void) duva_mca_base_framework_var_register(
        &duva_pif_base_framework, "retain_loopback", "If nonzero, retain loopback interfaces",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_5,
        DUVA_MCA_BASE_VAR_SCOPE_ALL_EQ, &duva_if_retain_loopback);
    return DUVA_SUCCESS;
}

int duva_pif_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    if (frame_opened) {
        return DUVA_SUCCESS;
    }
    // Set before the components open, so that after a failed open the close still releases the
    // records already added.
    frame_opened = true;
    // Must come before the components open, since they append to this list.
    DUVA_CONSTRUCT(&duva_if_list, duva_list_t);
    return duva_mca_base_framework_components_open(&duva_pif_base_framework, flags);
}

int duva_pif_base_close(void) noexcept
{
    if (!frame_opened) {
        return DUVA_SUCCESS;
    }
    // Cleared first, so a second close returns early and does not destruct the list twice.
    frame_opened = false;
    duva_list_release_and_destruct(&duva_if_list);
    return duva_mca_base_framework_components_close(&duva_pif_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pif, nullptr, duva_pif_base_register, duva_pif_base_open,
                                duva_pif_base_close, mca_pif_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);
}
