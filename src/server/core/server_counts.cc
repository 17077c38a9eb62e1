/*
 * Turns the size of a request into an upper limit on the element counts it announces. admit_count
 * reads a count through unpack_one and passes it to check_count, which divides the unread bytes by
 * what least_encoded_size measured, packing zeroed elements with the peer's own module.
 * Measurements are kept in a per-thread table, so later requests of the same encoding skip the
 * packing.
 */
#include "server/core/server_counts.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "mca/bfrops/bfrops.h"
#include "util/report.h"

namespace duva_server_data
{

namespace
{

// The bytes of n zeroed elements of type packed by mod in a buffer of the
// given type; 0 when they cannot be packed.
size_t packed_zeroes(duva_bfrops_module_t *mod, uint8_t buffer_type, duva_data_type_t type,
                     int32_t n)
{
    // Both arrays hold two elements, so n must not exceed 2.
    duva_info_t info[2];
    duva_proc_t procs[2];
    memset(info, 0, sizeof(info));
    memset(procs, 0, sizeof(procs));
    const void *src =
        (DUVA_INFO == type) ? static_cast<const void *>(info) : static_cast<const void *>(procs);
    duva_buffer_t b;
    DUVA_CONSTRUCT(&b, duva_buffer_t);
    b.type = buffer_type;
    const size_t bytes = (DUVA_SUCCESS == mod->pack(&b, src, n, type)) ? b.bytes_used : 0;
    DUVA_DESTRUCT(&b);
    return bytes;
}

// The first three fields together are the key. bytes is at least 1, which lets check_count divide
// by it.
struct Measured {
    const duva_bfrops_module_t *mod;
    uint8_t buffer_type;
    duva_data_type_t type;
    size_t bytes;
};

// Few wire versions and types meet one server: a small table per thread.
thread_local std::array<Measured, 16> measured{};
thread_local size_t nmeasured = 0;

} // namespace

size_t least_encoded_size(duva_peer_t *peer, duva_data_type_t type)
{
    if (nullptr == peer || nullptr == peer->nptr || nullptr == duva_peer_bfrops(peer) ||
        (DUVA_INFO != type && DUVA_PROC != type)) {
        return 1;
    }
    duva_bfrops_module_t *mod = duva_peer_bfrops(peer);
    const uint8_t buffer_type = duva_peer_buffer_type(peer);
    for (size_t n = 0; n < nmeasured; ++n) {
        const Measured &m = measured[n];
        if (m.mod == mod && m.buffer_type == buffer_type && m.type == type) {
            return m.bytes;
        }
    }
    // Two elements less one: what the count in front of them takes is left
    // out.
    const size_t one = packed_zeroes(mod, buffer_type, type, 1);
    const size_t two = packed_zeroes(mod, buffer_type, type, 2);
    // If one element packs to 12 bytes and two to 20, the result is 8.
    const size_t bytes = (0 < one && one < two) ? two - one : 1;
    // With the table full, further combinations are still answered but measured again on each
    // call.
    if (nmeasured < measured.size()) {
        measured[nmeasured++] = {mod, buffer_type, type, bytes};
    }
    return bytes;
}

duva_status_t check_count(duva_peer_t *peer, const duva_buffer_t *msg, size_t count,
                          duva_data_type_t type)
{
    if (0 == count) {
        return DUVA_SUCCESS;
    }
    if (nullptr == msg || static_cast<size_t>(INT32_MAX) < count) {
        return DUVA_ERR_BAD_PARAM;
    }
    const size_t left = static_cast<size_t>(msg->pack_ptr - msg->unpack_ptr);
    // Dividing avoids the overflow that count times size could cause: 100 unread bytes at 8 each
    // admit 12 elements, not 13.
    if (count > left / least_encoded_size(peer, type)) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_INFO == type) {
        // The budget counts the whole message, not just its unread part. 256 records pass
        // regardless; 300 need a message of at least 75 times sizeof(duva_info_t).
        const size_t budget = kRequestInfoBytesPerWireByte * msg->bytes_used;
        if (kRequestInfoFloor < count && budget / sizeof(duva_info_t) < count) {
            return DUVA_ERR_BAD_PARAM;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t unpack_one(duva_peer_t *peer, duva_buffer_t *msg, void *dest, duva_data_type_t type)
{
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, msg, dest, &cnt, type);
    return DUVA_REPORTED(rc);
}

duva_status_t admit_count(duva_peer_t *peer, duva_buffer_t *msg, duva_data_type_t type)
{
    char *const mark = msg->unpack_ptr;
    size_t count = 0;
    const duva_status_t rc = unpack_one(peer, msg, &count, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_SUCCESS != check_count(peer, msg, count, type)) {
        return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
    }
    // Rewinds so that the counted read that follows finds the count again.
    msg->unpack_ptr = mark;
    return DUVA_SUCCESS;
}

} // namespace duva_server_data
