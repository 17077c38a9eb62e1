/*
 * The rows of the data types whose records another module handles.
 */
#include "mca/bfrops/bfrops_record_hooks.h"

#include <atomic>

namespace
{

/* Filled at start-up and read by every thread that encodes: atomic, so a
 * late registration (a second initialisation) is not a data race. */
std::atomic<const duva_bfrops_record_hooks_t *> cpuset_row{nullptr};
std::atomic<const duva_bfrops_record_hooks_t *> topology_row{nullptr};

std::atomic<const duva_bfrops_record_hooks_t *> *row(duva_data_type_t type)
{
    switch (type) {
    case DUVA_PROC_CPUSET:
        return &cpuset_row;
    case DUVA_TOPO:
        return &topology_row;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

duva_status_t
duva_bfrops_base_register_record_hooks(duva_data_type_t type,
                                       const duva_bfrops_record_hooks_t *hooks) noexcept
{
    auto *r = row(type);
    if (nullptr == r) {
        return DUVA_ERR_BAD_PARAM;
    }
    r->store(hooks, std::memory_order_release);
    return DUVA_SUCCESS;
}

const duva_bfrops_record_hooks_t *duva_bfrops_base_record_hooks(duva_data_type_t type) noexcept
{
    auto *r = row(type);
    return (nullptr == r) ? nullptr : r->load(std::memory_order_acquire);
}

} // extern "C"
