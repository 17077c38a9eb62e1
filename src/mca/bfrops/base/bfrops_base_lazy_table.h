/*
 * A wire version's type table, filled on its first use instead of when the
 * version is selected. Every process selects all the versions it was built
 * with but speaks one or two of them, and filling the others' tables cost
 * each process their records at start-up and again at its end.
 *
 * The module's init arms the table, its finalize empties and disarms it;
 * every slot of the module reaches the table through get(), which fills an
 * armed table once, whichever thread comes first. A table that is not
 * armed (the module not initialised, or finalised) is left as it is.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_LAZY_TABLE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_LAZY_TABLE_H

#ifndef __cplusplus
#error "bfrops_base_lazy_table.h is C++ only"
#endif

#include <atomic>
#include <cstdint>
#include <mutex>

#include "class/duva_pointer_array.h"
#include "include/duva_status.h"

namespace duva::bfrops
{

class LazyTable
{
  public:
    // Registers a version's types in the table it is given.
    using Fill = duva_status_t (*)(duva_pointer_array_t *table);

    constexpr LazyTable(duva_pointer_array_t *table, Fill fill) : table_(table), fill_(fill) {}
    LazyTable(const LazyTable &) = delete;
    LazyTable &operator=(const LazyTable &) = delete;

    // The table, filled first when it is armed and not filled yet. A fill
    // that fails leaves the table empty and armed, so a later use tries
    // again; the caller then finds no type registered.
    duva_pointer_array_t *get() noexcept
    {
        if (kFilled != state_.load(std::memory_order_acquire)) {
            (void) fill_now();
        }
        return table_;
    }

    // The module's init: the table fills on first use from now on.
    duva_status_t arm() noexcept;

    // The module's finalize: releases the registered types and disarms.
    void release() noexcept;

    // Fills an armed table now; success when it is filled.
    duva_status_t fill_now() noexcept;

  private:
    enum : uint8_t { kIdle, kArmed, kFilled };
    duva_pointer_array_t *table_;
    Fill fill_;
    std::atomic<uint8_t> state_{kIdle};
    std::mutex lock_;
};

} // namespace duva::bfrops

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_LAZY_TABLE_H */
