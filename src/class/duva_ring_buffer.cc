#include "class/duva_ring_buffer.h"

#include <cstdlib>

namespace
{

void ring_buffer_construct(duva_ring_buffer_t *ring)
{
    ring->head = 0;
    ring->tail = -1;
    ring->size = 0;
    ring->addr = nullptr;
}

void ring_buffer_destruct(duva_ring_buffer_t *ring)
{
    free(ring->addr);
    ring->addr = nullptr;
    ring->size = 0;
}

int32_t next_slot(const duva_ring_buffer_t *ring, int32_t i)
{
    return i + 1 == ring->size ? 0 : i + 1;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_ring_buffer_t, duva_object_t, ring_buffer_construct, ring_buffer_destruct);

int duva_ring_buffer_init(duva_ring_buffer_t *ring, int size) noexcept
{
    // A ring without slots would index its empty array on the first push.
    if (nullptr == ring || size < 1) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *slots = static_cast<char **>(calloc(static_cast<size_t>(size), sizeof(char *)));
    if (nullptr == slots) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    free(ring->addr);
    ring->addr = slots;
    ring->size = size;
    ring->head = 0;
    ring->tail = -1;
    return DUVA_SUCCESS;
}

void *duva_ring_buffer_push(duva_ring_buffer_t *ring, void *ptr) noexcept
{
    // An empty slot is how the ring tells free from used, so a NULL entry
    // would later be overwritten without being counted.
    if (nullptr == ring || ring->size < 1 || nullptr == ptr) {
        return nullptr;
    }
    char *evicted = ring->addr[ring->head];
    if (nullptr != evicted) {
        // Full: the oldest entry makes room and the next one becomes oldest.
        ring->tail = next_slot(ring, ring->head);
    }
    ring->addr[ring->head] = static_cast<char *>(ptr);
    if (-1 == ring->tail) {
        ring->tail = ring->head;
    }
    ring->head = next_slot(ring, ring->head);
    return evicted;
}

void *duva_ring_buffer_pop(duva_ring_buffer_t *ring) noexcept
{
    if (nullptr == ring || -1 == ring->tail) {
        return nullptr;
    }
    char *entry = ring->addr[ring->tail];
    ring->addr[ring->tail] = nullptr;
    ring->tail = next_slot(ring, ring->tail);
    if (ring->tail == ring->head) {
        ring->tail = -1;
    }
    return entry;
}

void *duva_ring_buffer_poke(duva_ring_buffer_t *ring, int i) noexcept
{
    if (nullptr == ring || -1 == ring->tail || i >= ring->size) {
        return nullptr;
    }
    if (i < 0) {
        return ring->addr[0 == ring->head ? ring->size - 1 : ring->head - 1];
    }
    int32_t slot = ring->tail + i;
    if (slot >= ring->size) {
        slot -= ring->size;
    }
    return ring->addr[slot];
}

} // extern "C"
