/*
 * Owns the weight matrix type and the choice of the module that fills it. Open comes first, then
 * select, which copies the winning module into velk_reachable and starts it; until then its
 * function pointers are null and must not be called. Close undoes this in reverse, and matrices
 * are released separately by whoever holds them.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "velk/core/constants.h"
#include "velk/mca/velkreachable/base/base.h"
#include "velk/mca/velkreachable/netlink/velkreachable_netlink.h"
#include "velk/mca/velkreachable/weighted/velkreachable_weighted.h"

namespace
{

void reachable_construct(velk_reachable_t *r)
{
    r->num_local = 0;
    r->num_remote = 0;
    r->weights = nullptr;
    r->memory = nullptr;
}

// The weights point into memory, so the one free covers the row pointers and the rows.
void reachable_destruct(velk_reachable_t *r)
{
    free(r->memory);
    r->memory = nullptr;
    r->weights = nullptr;
}

const velk_mca_base_component_t *static_components[] = {
    &velk_velkreachable_weighted_component, &velk_velkreachable_netlink_component, nullptr};

} // namespace

VELK_CLASS_INSTANCE(velk_reachable_t, velk_object_t, reachable_construct, reachable_destruct);

velk_reachable_base_module_t velk_reachable = {nullptr, nullptr, nullptr};

velk_mca_base_framework_t velk_velkreachable_base_framework = {
    "velk", "velkreachable", "VELK Reachability Framework", static_components, -1, nullptr};

velk_reachable_t *velk_reachable_allocate(unsigned int num_local, unsigned int num_remote)
{
    // The row pointers first, then the rows; the sizes are checked so that
    // the one allocation cannot wrap.
    const size_t cells = static_cast<size_t>(num_local) * num_remote;
    // Dividing back reveals a product that wrapped; the zero test comes first to keep the division
    // valid.
    if (0 != num_remote && cells / num_remote != num_local) {
        return nullptr;
    }
    const size_t bytes = sizeof(int *) * num_local + sizeof(int) * cells;
    auto *r = VELK_NEW(velk_reachable_t);
    if (nullptr == r) {
        return nullptr;
    }
    // A request for zero bytes may return NULL, which would look like a failure, so an empty
    // matrix still gets one byte. The zero fill makes each pair start as unreachable.
    r->memory = calloc(1, 0 == bytes ? 1 : bytes);
    if (nullptr == r->memory) {
        // The constructor has set memory to null, so the destructor can run on this half-built
        // object.
        VELK_RELEASE(r);
        return nullptr;
    }
    r->num_local = static_cast<int>(num_local);
    r->num_remote = static_cast<int>(num_remote);
    r->weights = static_cast<int **>(r->memory);
    // The rows start right behind the pointers. For 2 by 3 with 8-byte pointers and 4-byte ints,
    // that is 16 + 24 = 40 bytes, and row 1 begins at rows + 3.
    int *rows = reinterpret_cast<int *>(r->weights + num_local);
    for (unsigned int i = 0; i < num_local; ++i) {
        r->weights[i] = rows + static_cast<size_t>(i) * num_remote;
    }
    return r;
}

int velk_reachable_base_open(void)
{
    return velk_mca_base_framework_components_open(&velk_velkreachable_base_framework);
}

int velk_reachable_base_select(void)
{
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    if (VELK_SUCCESS !=
        velk_mca_base_select("velkreachable", velk_velkreachable_base_framework.framework_output,
                             &velk_velkreachable_base_framework, &module, &component)) {
        return VELK_ERR_NOT_FOUND;
    }
    // Undoes the cast made in the component's query; a module must therefore really be a
    // velk_reachable_base_module_t.
    velk_reachable = *reinterpret_cast<velk_reachable_base_module_t *>(module);
    return nullptr == velk_reachable.init ? VELK_SUCCESS : velk_reachable.init();
}

int velk_reachable_base_close(void)
{
    // The module stops while its component is still open. Clearing the copy afterwards keeps a
    // second close from calling fini again.
    if (nullptr != velk_reachable.fini) {
        (void) velk_reachable.fini();
    }
    velk_reachable = {nullptr, nullptr, nullptr};
    return velk_mca_base_framework_components_close(&velk_velkreachable_base_framework);
}
