/*
 * The tables of data-type codes: their names and the base functions that
 * the wire versions register for them (their widths and ownership are in
 * bfrops_base_type_table.h).
 */
#include <array>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_lazy_table.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"

namespace
{

// One slot more than the highest code, so that a code is its own index, DUVA_DATA_TYPE_MAX
// included. The look-ups below compare against it before they index.
constexpr size_t kCodes = DUVA_DATA_TYPE_MAX + 1;

// Built at compile time, one name per code. The array starts zeroed, so a code the map does not
// list keeps a null name, and slot 0 is emptied again after the map has run.
constexpr std::array<const char *, kCodes> kTypeNames = [] {
    std::array<const char *, kCodes> t{};
// The name is a string literal, so its pointer stays valid for the life of the program and nobody
// frees it.
#define DUVA_TYPE_NAME_ENTRY_(name, code) t[code] = #name;
    DUVA_DATA_TYPE_MAP(DUVA_TYPE_NAME_ENTRY_)
#undef DUVA_TYPE_NAME_ENTRY_
    t[0] = nullptr;
    return t;
}();

/* Shorthands for the rows of the standard table. */
#define STD_ROW(code, p, u, c, pr)                                                                 \
    duva_bfrop_type_desc_t                                                                         \
    {                                                                                              \
        code, duva_bfrops_base_pack_##p, duva_bfrops_base_unpack_##u, c,                           \
            duva_bfrops_base_print_##pr                                                            \
    }
// For types copied by the shared std_copy. Pack, unpack and print are named separately because
// they can differ: DUVA_UINT8 travels through the byte functions but prints as uint8, and
// DUVA_SIZE packs with sizet and unpacks with size.
#define SCALAR(code, p, u, pr) STD_ROW(code, p, u, duva_bfrops_base_std_copy, pr)
// For types that need a copy function of their own. Codes may share one, as the compressed strings
// and byte objects share bo.
#define RECORD(code, p, u, c, pr) STD_ROW(code, p, u, duva_bfrops_base_copy_##c, pr)

/* The base functions of every code the base handles. */
const duva_bfrop_type_desc_t kStdTypes[] = {
    SCALAR(DUVA_BOOL, bool, bool, bool),
    SCALAR(DUVA_BYTE, byte, byte, byte),
    RECORD(DUVA_STRING, string, string, string, string),
    SCALAR(DUVA_SIZE, sizet, size, size),
    SCALAR(DUVA_PID, pid, pid, pid),
    SCALAR(DUVA_INT, int, int, int),
    SCALAR(DUVA_INT8, byte, byte, int8),
    SCALAR(DUVA_INT16, int16, int16, int16),
    SCALAR(DUVA_INT32, int32, int32, int32),
    SCALAR(DUVA_INT64, int64, int64, int64),
    SCALAR(DUVA_UINT, int, int, uint),
    SCALAR(DUVA_UINT8, byte, byte, uint8),
    SCALAR(DUVA_UINT16, int16, int16, uint16),
    SCALAR(DUVA_UINT32, int32, int32, uint32),
    SCALAR(DUVA_UINT64, int64, int64, uint64),
    SCALAR(DUVA_FLOAT, float, float, float),
    SCALAR(DUVA_DOUBLE, double, double, double),
    SCALAR(DUVA_TIMEVAL, timeval, timeval, timeval),
    SCALAR(DUVA_TIME, time, time, time),
    SCALAR(DUVA_STATUS, status, status, status),
    RECORD(DUVA_VALUE, value, value, value, value),
    RECORD(DUVA_PROC, proc, proc, proc, proc),
    RECORD(DUVA_APP, app, app, app, app),
    RECORD(DUVA_INFO, info, info, info, info),
    RECORD(DUVA_PDATA, pdata, pdata, pdata, pdata),
    RECORD(DUVA_BUFFER, buf, buf, buf, buf),
    RECORD(DUVA_BYTE_OBJECT, bo, bo, bo, bo),
    RECORD(DUVA_KVAL, kval, kval, kval, kval),
    SCALAR(DUVA_PERSIST, persist, persist, persist),
    SCALAR(DUVA_POINTER, ptr, ptr, ptr),
    SCALAR(DUVA_SCOPE, scope, scope, scope),
    SCALAR(DUVA_DATA_RANGE, range, range, range),
    SCALAR(DUVA_COMMAND, cmd, cmd, cmd),
    SCALAR(DUVA_INFO_DIRECTIVES, info_directives, info_directives, info_directives),
    SCALAR(DUVA_DATA_TYPE, datatype, datatype, datatype),
    SCALAR(DUVA_PROC_STATE, pstate, pstate, pstate),
    RECORD(DUVA_PROC_INFO, pinfo, pinfo, pinfo, pinfo),
    RECORD(DUVA_DATA_ARRAY, darray, darray, darray, darray),
    SCALAR(DUVA_PROC_RANK, rank, rank, rank),
    RECORD(DUVA_QUERY, query, query, query, query),
    RECORD(DUVA_COMPRESSED_STRING, bo, bo, bo, bo),
    SCALAR(DUVA_ALLOC_DIRECTIVE, alloc_directive, alloc_directive, alloc_directive),
    SCALAR(DUVA_IOF_CHANNEL, iof_channel, iof_channel, iof_channel),
    RECORD(DUVA_ENVAR, envar, envar, envar, envar),
    RECORD(DUVA_COORD, coord, coord, coord, coord),
    RECORD(DUVA_REGATTR, regattr, regattr, regattr, regattr),
    RECORD(DUVA_REGEX, regex, regex, regex, regex),
    SCALAR(DUVA_JOB_STATE, jobstate, jobstate, jobstate),
    SCALAR(DUVA_LINK_STATE, linkstate, linkstate, linkstate),
    RECORD(DUVA_PROC_CPUSET, cpuset, cpuset, cpuset, cpuset),
    RECORD(DUVA_GEOMETRY, geometry, geometry, geometry, geometry),
    RECORD(DUVA_DEVICE_DIST, devdist, devdist, devdist, devdist),
    RECORD(DUVA_ENDPOINT, endpoint, endpoint, endpoint, endpoint),
    RECORD(DUVA_TOPO, topology, topology, topology, topology),
    SCALAR(DUVA_DEVTYPE, devtype, devtype, devtype),
    SCALAR(DUVA_LOCTYPE, locality, locality, locality),
    RECORD(DUVA_COMPRESSED_BYTE_OBJECT, bo, bo, bo, bo),
    RECORD(DUVA_PROC_NSPACE, proc_nspace, nspace, nspace, nspace),
    RECORD(DUVA_PROC_STATS, proc_stats, proc_stats, proc_stats, proc_stats),
    RECORD(DUVA_DISK_STATS, disk_stats, disk_stats, disk_stats, disk_stats),
    RECORD(DUVA_NET_STATS, net_stats, net_stats, net_stats, net_stats),
    RECORD(DUVA_NODE_STATS, node_stats, node_stats, node_stats, node_stats),
    RECORD(DUVA_DATA_BUFFER, data_buffer, data_buffer, data_buffer, data_buffer),
    SCALAR(DUVA_STOR_MEDIUM, stor_medium, stor_medium, stor_medium),
    SCALAR(DUVA_STOR_ACCESS, stor_access, stor_access, stor_access),
    SCALAR(DUVA_STOR_PERSIST, stor_persist, stor_persist, stor_persist),
    SCALAR(DUVA_STOR_ACCESS_TYPE, stor_access_type, stor_access_type, stor_access_type),
};

#undef STD_ROW
#undef SCALAR
#undef RECORD

// Finds a row by its code without a search. It points into kStdTypes, so it has to be defined
// after that table. A code without a row there, such as DUVA_MODEX, stays null.
const std::array<const duva_bfrop_type_desc_t *, kCodes> kStdIndex = [] {
    std::array<const duva_bfrop_type_desc_t *, kCodes> t{};
    // The loop variable must be a reference: the address of a copy would dangle once the loop
    // moved on.
    for (const duva_bfrop_type_desc_t &d : kStdTypes) {
        // The code is not range-checked here, so a new row needs a code of at most
        // DUVA_DATA_TYPE_MAX. If two rows had the same code, the later one would win.
        t[d.type] = &d;
    }
    return t;
}();

} // namespace

namespace duva::bfrops
{

// The in-memory width of one element, not its size on the wire. Unpacking a data array multiplies
// it by the count to allocate the elements.
size_t element_size(duva_data_type_t type)
{
    return type_row(type).width;
}

// When true, a value keeps the datum in a separately allocated record and stores its address in
// data.ptr. Otherwise the datum belongs in the union itself.
bool value_holds_pointer(duva_data_type_t type)
{
    return type_row(type).behind_ptr;
}

// Guards writes into a value's union: unpacking a payload refuses a type that fails this test,
// since a wider record would overrun the union.
bool value_type_travels_inline(duva_data_type_t type)
{
    switch (type) {
    case DUVA_VALUE:
    case DUVA_APP:
    case DUVA_INFO:
    case DUVA_PDATA:
    case DUVA_BUFFER:
    case DUVA_KVAL:
    case DUVA_MODEX:
    case DUVA_QUERY:
    case DUVA_INFO_ARRAY:
        // These codes are refused whatever their width, so even one small enough for the union is
        // not placed there.
        return false;
    default:
        return !value_holds_pointer(type) && element_size(type) <= sizeof(duva_value_t::data);
    }
}

} // namespace duva::bfrops

extern "C" {

// Returns null both for a code out of range and for one without a name, so callers need a
// fallback, as registration has.
const char *duva_bfrops_base_type_name(duva_data_type_t type) noexcept
{
    return (type < kCodes) ? kTypeNames[type] : nullptr;
}

// Null means no base functions for this code. Registration answers a null descriptor with
// DUVA_ERR_BAD_PARAM, so the result can be passed on unchecked.
const duva_bfrop_type_desc_t *duva_bfrops_base_std_type(duva_data_type_t type) noexcept
{
    return (type < kCodes) ? kStdIndex[type] : nullptr;
}

// Puts a new entry into the slot of the descriptor's code, replacing and releasing an earlier one.
// The table then holds the reference that duva_bfrops_base_release_types drops.
duva_status_t duva_bfrops_base_register_type(duva_pointer_array_t *regtypes,
                                             const duva_bfrop_type_desc_t *desc) noexcept
{
    if (nullptr == regtypes || nullptr == desc) {
        return DUVA_ERR_BAD_PARAM;
    }
    const char *name = duva_bfrops_base_type_name(desc->type);
    duva_bfrop_type_info_t *info = DUVA_NEW(duva_bfrop_type_info_t);
    if (nullptr == info) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    info->odti_type = desc->type;
    info->odti_name = (nullptr == name) ? "UNKNOWN" : name;
    info->odti_pack_fn = desc->pack;
    info->odti_unpack_fn = desc->unpack;
    info->odti_copy_fn = desc->copy;
    info->odti_print_fn = desc->print;
    // The old entry is fetched before the slot is overwritten, which would lose its pointer, but
    // released only once the new one is in place. On failure the new entry is released instead.
    void *old = duva_pointer_array_get_item(regtypes, desc->type);
    if (DUVA_SUCCESS != duva_pointer_array_set_item(regtypes, desc->type, info)) {
        DUVA_RELEASE(info);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (nullptr != old) {
        DUVA_RELEASE(old);
    }
    return DUVA_SUCCESS;
}

// Empties the table but keeps the array itself, so it can be filled again. A second call finds
// nothing to release.
void duva_bfrops_base_release_types(duva_pointer_array_t *regtypes) noexcept
{
    if (nullptr == regtypes) {
        return;
    }
    for (int32_t i = 0; i < regtypes->size; ++i) {
        void *info = duva_pointer_array_get_item(regtypes, i);
        if (nullptr != info) {
            DUVA_RELEASE(info);
            // Without this the slot would keep a pointer to a released entry, which a later
            // registration would release once more.
            duva_pointer_array_set_item(regtypes, i, nullptr);
        }
    }
}

} // extern "C"

namespace duva::bfrops
{

// Only permits a later fill and registers nothing yet. A table already armed or filled keeps its
// state.
duva_status_t LazyTable::arm() noexcept
{
    std::lock_guard<std::mutex> hold(lock_);
    if (kIdle == state_.load(std::memory_order_relaxed)) {
        state_.store(kArmed, std::memory_order_relaxed);
    }
    return DUVA_SUCCESS;
}

// After this, fill_now() returns DUVA_ERR_NOT_FOUND until arm() is called again.
void LazyTable::release() noexcept
{
    std::lock_guard<std::mutex> hold(lock_);
    duva_bfrops_base_release_types(table_);
    state_.store(kIdle, std::memory_order_release);
}

// Fills an armed table once. If two threads call together, the second waits for the lock, then
// finds kFilled and returns without filling again.
duva_status_t LazyTable::fill_now() noexcept
{
    std::lock_guard<std::mutex> hold(lock_);
    // A relaxed load is enough because the state changes under this same lock.
    switch (state_.load(std::memory_order_relaxed)) {
    case kFilled:
        return DUVA_SUCCESS;
    case kIdle:
        return DUVA_ERR_NOT_FOUND;
    default:
        break;
    }
    duva_status_t rc = fill_(table_);
    if (DUVA_SUCCESS != rc) {
        // Drops the rows registered before the failure. The state stays kArmed, so the next call
        // tries again from an empty table.
        duva_bfrops_base_release_types(table_);
        return rc;
    }
    // Stored after the rows are in place and with release order, so a thread that sees kFilled
    // through an acquire load also sees the rows.
    state_.store(kFilled, std::memory_order_release);
    return DUVA_SUCCESS;
}

} // namespace duva::bfrops
