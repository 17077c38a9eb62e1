/*
 * The owned fields of each record, described once.
 *
 * A record's description lists the fields that own memory (texts, argument
 * vectors, counted byte areas and element arrays, values) and the bounded
 * text fields a copy must terminate; the deep copy and the destruct of an
 * element walk it instead of spelling the record out again. A record whose
 * plain fields all travel with it is copied whole first (`whole`); one that
 * keeps only its listed fields (a modex keeps its blob) is not.
 *
 * A type with no description here (values, kvals, buffers, data arrays, data
 * buffers, processor sets, topologies) has its own routine in the copy and
 * destruct tables.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_RECORDS_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_RECORDS_H

#ifndef __cplusplus
#error "bfrops_base_records.h is C++ only"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mca/bfrops/bfrops_types.h"

namespace duva::bfrops
{

enum class FieldKind : uint8_t {
    kText,    // char *, duplicated
    kArgv,    // char **, a NULL-terminated vector
    kBytes,   // a pointer and its size_t byte count
    kWords,   // a pointer and its size_t count of 32-bit words
    kArray,   // a pointer and its size_t count of elements of `type`
    kValue,   // a duva_value_t held in the record
    kBounded, // a fixed text field of `size` bytes, kept terminated
    kDropped, // `size` bytes a copy does not carry (cleared)
};

struct Field {
    FieldKind kind;
    uint16_t off;                       // offset of the field (the pointer, for counted ones)
    uint16_t count_off = 0;             // offset of the size_t count of a counted field
    uint16_t size = 0;                  // bytes of a bounded or dropped field
    duva_data_type_t type = DUVA_UNDEF; // element type of an array
};

struct RecordDesc {
    size_t size = 0;   // sizeof the record
    bool whole = true; // plain fields are copied with it
    std::span<const Field> fields;
};

namespace record_detail
{
constexpr Field text(size_t off)
{
    return {FieldKind::kText, static_cast<uint16_t>(off)};
}
constexpr Field argv(size_t off)
{
    return {FieldKind::kArgv, static_cast<uint16_t>(off)};
}
constexpr Field bytes(size_t off, size_t count_off)
{
    return {FieldKind::kBytes, static_cast<uint16_t>(off), static_cast<uint16_t>(count_off)};
}
constexpr Field words(size_t off, size_t count_off)
{
    return {FieldKind::kWords, static_cast<uint16_t>(off), static_cast<uint16_t>(count_off)};
}
constexpr Field array(size_t off, size_t count_off, duva_data_type_t type)
{
    return {FieldKind::kArray, static_cast<uint16_t>(off), static_cast<uint16_t>(count_off), 0,
            type};
}
constexpr Field value(size_t off)
{
    return {FieldKind::kValue, static_cast<uint16_t>(off)};
}
constexpr Field bounded(size_t off, size_t size)
{
    return {FieldKind::kBounded, static_cast<uint16_t>(off), 0, static_cast<uint16_t>(size)};
}
constexpr Field dropped(size_t off, size_t size)
{
    return {FieldKind::kDropped, static_cast<uint16_t>(off), 0, static_cast<uint16_t>(size)};
}

// clang-format off
#define DUVA_OFF(rec, field) offsetof(rec, field)
constexpr Field kText[] = {text(0)};
constexpr Field kNspace[] = {bounded(0, sizeof(duva_nspace_t))};
constexpr Field kProc[] = {bounded(DUVA_OFF(duva_proc_t, nspace), sizeof(duva_nspace_t))};
constexpr Field kApp[] = {
    text(DUVA_OFF(duva_app_t, cmd)), argv(DUVA_OFF(duva_app_t, argv)),
    argv(DUVA_OFF(duva_app_t, env)), text(DUVA_OFF(duva_app_t, cwd)),
    array(DUVA_OFF(duva_app_t, info), DUVA_OFF(duva_app_t, ninfo), DUVA_INFO)};
constexpr Field kInfo[] = {bounded(DUVA_OFF(duva_info_t, key), sizeof(duva_key_t)),
                           value(DUVA_OFF(duva_info_t, value))};
constexpr Field kPdata[] = {bounded(DUVA_OFF(duva_pdata_t, proc.nspace), sizeof(duva_nspace_t)),
                            bounded(DUVA_OFF(duva_pdata_t, key), sizeof(duva_key_t)),
                            value(DUVA_OFF(duva_pdata_t, value))};
constexpr Field kByteObject[] = {
    bytes(DUVA_OFF(duva_byte_object_t, bytes), DUVA_OFF(duva_byte_object_t, size))};
constexpr Field kModex[] = {
    bytes(DUVA_OFF(duva_modex_data_t, blob), DUVA_OFF(duva_modex_data_t, size))};
constexpr Field kProcInfo[] = {
    bounded(DUVA_OFF(duva_proc_info_t, proc.nspace), sizeof(duva_nspace_t)),
    text(DUVA_OFF(duva_proc_info_t, hostname)), text(DUVA_OFF(duva_proc_info_t, executable_name))};
constexpr Field kQuery[] = {
    argv(DUVA_OFF(duva_query_t, keys)),
    array(DUVA_OFF(duva_query_t, qualifiers), DUVA_OFF(duva_query_t, nqual), DUVA_INFO)};
constexpr Field kInfoArray[] = {
    array(DUVA_OFF(duva_info_array_t, array), DUVA_OFF(duva_info_array_t, size), DUVA_INFO)};
constexpr Field kEnvar[] = {text(DUVA_OFF(duva_envar_t, envar)),
                            text(DUVA_OFF(duva_envar_t, value))};
constexpr Field kCoord[] = {words(DUVA_OFF(duva_coord_t, coord), DUVA_OFF(duva_coord_t, dims))};
constexpr Field kRegattr[] = {text(DUVA_OFF(duva_regattr_t, name)),
                              bounded(DUVA_OFF(duva_regattr_t, string), sizeof(duva_key_t)),
                              argv(DUVA_OFF(duva_regattr_t, description))};
constexpr Field kGeometry[] = {
    text(DUVA_OFF(duva_geometry_t, uuid)), text(DUVA_OFF(duva_geometry_t, osname)),
    array(DUVA_OFF(duva_geometry_t, coordinates), DUVA_OFF(duva_geometry_t, ncoords),
          DUVA_COORD)};
constexpr Field kDeviceDist[] = {text(DUVA_OFF(duva_device_distance_t, uuid)),
                                 text(DUVA_OFF(duva_device_distance_t, osname))};
constexpr Field kEndpoint[] = {
    text(DUVA_OFF(duva_endpoint_t, uuid)), text(DUVA_OFF(duva_endpoint_t, osname)),
    bytes(DUVA_OFF(duva_endpoint_t, endpt.bytes), DUVA_OFF(duva_endpoint_t, endpt.size))};
/* The CPU share does not travel, so a copy does not carry it either. */
constexpr Field kProcStats[] = {
    text(DUVA_OFF(duva_proc_stats_t, node)),
    bounded(DUVA_OFF(duva_proc_stats_t, proc.nspace), sizeof(duva_nspace_t)),
    text(DUVA_OFF(duva_proc_stats_t, cmd)),
    dropped(DUVA_OFF(duva_proc_stats_t, percent_cpu), sizeof(float))};
constexpr Field kDiskStats[] = {text(DUVA_OFF(duva_disk_stats_t, disk))};
constexpr Field kNetStats[] = {text(DUVA_OFF(duva_net_stats_t, net_interface))};
constexpr Field kNodeStats[] = {
    text(DUVA_OFF(duva_node_stats_t, node)),
    array(DUVA_OFF(duva_node_stats_t, diskstats), DUVA_OFF(duva_node_stats_t, ndiskstats),
          DUVA_DISK_STATS),
    array(DUVA_OFF(duva_node_stats_t, netstats), DUVA_OFF(duva_node_stats_t, nnetstats),
          DUVA_NET_STATS)};
#undef DUVA_OFF
// clang-format on

/* Counted fields hold their count in a size_t. */
static_assert(sizeof(duva_app_t::ninfo) == sizeof(size_t) &&
              sizeof(duva_byte_object_t::size) == sizeof(size_t) &&
              sizeof(duva_modex_data_t::size) == sizeof(size_t) &&
              sizeof(duva_query_t::nqual) == sizeof(size_t) &&
              sizeof(duva_info_array_t::size) == sizeof(size_t) &&
              sizeof(duva_coord_t::dims) == sizeof(size_t) &&
              sizeof(duva_geometry_t::ncoords) == sizeof(size_t) &&
              sizeof(duva_node_stats_t::ndiskstats) == sizeof(size_t) &&
              sizeof(duva_node_stats_t::nnetstats) == sizeof(size_t));

template <class T> constexpr RecordDesc desc(std::span<const Field> fields, bool whole = true)
{
    return RecordDesc{sizeof(T), whole, fields};
}

constexpr std::array<RecordDesc, DUVA_DATA_TYPE_MAX + 1> kRecords = [] {
    std::array<RecordDesc, DUVA_DATA_TYPE_MAX + 1> t{};
    t[DUVA_STRING] = desc<char *>(kText);
    t[DUVA_REGEX] = desc<char *>(kText);
    t[DUVA_PROC] = desc<duva_proc_t>(kProc);
    t[DUVA_PROC_NSPACE] = desc<duva_nspace_t>(kNspace);
    t[DUVA_APP] = desc<duva_app_t>(kApp);
    t[DUVA_INFO] = desc<duva_info_t>(kInfo);
    t[DUVA_PDATA] = desc<duva_pdata_t>(kPdata);
    t[DUVA_BYTE_OBJECT] = desc<duva_byte_object_t>(kByteObject);
    t[DUVA_COMPRESSED_STRING] = desc<duva_byte_object_t>(kByteObject);
    t[DUVA_COMPRESSED_BYTE_OBJECT] = desc<duva_byte_object_t>(kByteObject);
    t[DUVA_MODEX] = desc<duva_modex_data_t>(kModex, false);
    t[DUVA_PROC_INFO] = desc<duva_proc_info_t>(kProcInfo);
    t[DUVA_QUERY] = desc<duva_query_t>(kQuery);
    t[DUVA_INFO_ARRAY] = desc<duva_info_array_t>(kInfoArray);
    t[DUVA_ENVAR] = desc<duva_envar_t>(kEnvar);
    t[DUVA_COORD] = desc<duva_coord_t>(kCoord);
    t[DUVA_REGATTR] = desc<duva_regattr_t>(kRegattr);
    t[DUVA_GEOMETRY] = desc<duva_geometry_t>(kGeometry);
    t[DUVA_DEVICE_DIST] = desc<duva_device_distance_t>(kDeviceDist);
    t[DUVA_ENDPOINT] = desc<duva_endpoint_t>(kEndpoint);
    t[DUVA_PROC_STATS] = desc<duva_proc_stats_t>(kProcStats);
    t[DUVA_DISK_STATS] = desc<duva_disk_stats_t>(kDiskStats);
    t[DUVA_NET_STATS] = desc<duva_net_stats_t>(kNetStats);
    t[DUVA_NODE_STATS] = desc<duva_node_stats_t>(kNodeStats);
    return t;
}();
} // namespace record_detail

/* The description of a type's record; an empty one (size 0) for a type
 * without one. */
constexpr RecordDesc record_desc(duva_data_type_t type)
{
    return (type <= DUVA_DATA_TYPE_MAX) ? record_detail::kRecords[type] : RecordDesc{};
}

/* True when the record owns memory its destruct releases. */
constexpr bool record_owns(const RecordDesc &d)
{
    for (const Field &f : d.fields) {
        if (FieldKind::kBounded != f.kind && FieldKind::kDropped != f.kind) {
            return true;
        }
    }
    return false;
}

/* A per-type routine table indexed by code, from rows {type, routine}: the
 * rows list only the types that have the routine; the others get none. */
template <class Row, class Fn, size_t N> constexpr auto by_code(const Row (&rows)[N], Fn Row::*fn)
{
    std::array<Fn, DUVA_DATA_TYPE_MAX + 1> t{};
    for (const Row &r : rows) {
        t[r.type] = r.*fn;
    }
    return t;
}

/* The routine of a type in such a table, or none. */
template <class Fn, size_t N>
constexpr Fn routine_of(const std::array<Fn, N> &table, duva_data_type_t type)
{
    return (type < N) ? table[type] : nullptr;
}

/* Deep copy of a described record into cleared storage; on failure the
 * caller destructs what was built. */
duva_status_t copy_record_fields(const RecordDesc &d, void *dest, const void *src);

/* A new deep copy of a record, as copy_alloc, for the older wire versions:
 * every shortage of memory, the record's own or a field's, reports `nomem`. */
duva_status_t copy_alloc_as(void **dest, const void *src, duva_data_type_t type,
                            duva_status_t nomem);

/* Releases what a described record owns and clears it (a record owning
 * nothing is left as it is). */
void destruct_record_fields(const RecordDesc &d, void *element);

} // namespace duva::bfrops

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_RECORDS_H */
