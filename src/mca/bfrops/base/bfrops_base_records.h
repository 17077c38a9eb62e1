/*
 * The records of the encoding, each described once.
 *
 * A record's description (namespace wire) lists its fields in the order they
 * travel. Pack and unpack walk it with their policies; the copy and the
 * destruct of an element walk the list of owned fields derived from it: the
 * fields that own memory (texts, argument vectors, counted byte areas and
 * element arrays, values), the bounded text fields a copy must terminate and
 * the fields a copy does not carry. A record whose plain fields all travel
 * with it is copied whole first (`whole`); one that keeps only its listed
 * fields (a modex keeps its blob) is not.
 *
 * The other types (kvals, buffers, data arrays, data buffers, processor sets,
 * topologies, and values, whose wire form alone is described here) have
 * their own copy and destruct routines.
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

#include "include/duva_status.h"
#include "mca/bfrops/bfrops_types.h"

namespace duva::bfrops
{

/*
 * The wire form of each record, described once: its fields in the order they
 * travel, each a kind with its offset. Pack and unpack walk this list with a
 * policy (see bfrops_base_pack.cc and bfrops_base_unpack.cc); the walk is
 * expanded at compile time, so that each field's kind costs no branch.
 */
namespace wire
{

/* How unpack starts a scalar field before it is read: cleared, at its
 * largest value (a distance not known yet), or kept as the caller set it (an
 * info's array-end mark, which the directives read later replace). */
enum class Start : uint8_t { kZero, kMax, kKept };

/* One element of Code at Off, through the table's entry for Code (a nested
 * record such as a process goes through its own entry). */
template <size_t Off, duva_data_type_t Code, Start S = Start::kZero> struct Scalar {
};
/* A char * text that may be absent. */
template <size_t Off> struct Text {
};
/* A fixed text field of Size bytes, kept terminated; an absent text is an
 * error unless Optional (then the field is cleared). */
template <size_t Off, size_t Size, bool Optional = false> struct Fixed {
};
/* A NULL-terminated char ** whose count travels first as CountCode; none of
 * its texts may be absent. */
template <size_t Off, duva_data_type_t CountCode> struct Argv {
};
/* A byte area: the pointer at Off, its size_t size at CountOff, the size
 * travelling as DUVA_SIZE and then the bytes. */
template <size_t Off, size_t CountOff> struct Bytes {
};
/* An array of Elem: the pointer at Off, its size_t count at CountOff, the
 * count travelling as DUVA_SIZE and then the elements. */
template <size_t Off, size_t CountOff, duva_data_type_t Elem> struct Array {
};
/* A duva_value_t: its type tag, then its datum. */
template <size_t Off> struct Value {
};
/* Size bytes that do not travel: unpack leaves them as they were and a copy
 * does not carry them. */
template <size_t Off, size_t Size> struct Local {
};

/* How unpack clears an element before reading it: the whole record, or only
 * the fields that travel (a large record read in bulk, such as an info). */
enum class Clear : uint8_t { kWhole, kFields };

template <class T, Clear C, class... F> struct Record {
    using type = T;
    static constexpr Clear clear = C;
    static constexpr bool described = true;
    using List = Record<T, C, F...>;
};

/* The records, one description each; a code without one is not a record
 * described here. */
template <duva_data_type_t Code> struct Of {
    static constexpr bool described = false;
};

#define DUVA_W(rec, field) offsetof(rec, field)
#define DUVA_WS(rec, field) offsetof(rec, field), sizeof(rec::field)
// clang-format off
template <> struct Of<DUVA_VALUE> : Record<duva_value_t, Clear::kWhole, Value<0>> {};
template <> struct Of<DUVA_PROC> : Record<duva_proc_t, Clear::kWhole,
    Fixed<DUVA_WS(duva_proc_t, nspace)>,
    Scalar<DUVA_W(duva_proc_t, rank), DUVA_PROC_RANK>> {};
template <> struct Of<DUVA_PROC_NSPACE> : Record<duva_nspace_t, Clear::kWhole,
    Fixed<0, sizeof(duva_nspace_t), true>> {};
template <> struct Of<DUVA_INFO> : Record<duva_info_t, Clear::kFields,
    Fixed<DUVA_WS(duva_info_t, key)>,
    Scalar<DUVA_W(duva_info_t, flags), DUVA_INFO_DIRECTIVES, Start::kKept>,
    Value<DUVA_W(duva_info_t, value)>> {};
template <> struct Of<DUVA_PDATA> : Record<duva_pdata_t, Clear::kWhole,
    Scalar<DUVA_W(duva_pdata_t, proc), DUVA_PROC>,
    Fixed<DUVA_WS(duva_pdata_t, key)>,
    Value<DUVA_W(duva_pdata_t, value)>> {};
template <> struct Of<DUVA_APP> : Record<duva_app_t, Clear::kWhole,
    Text<DUVA_W(duva_app_t, cmd)>,
    Argv<DUVA_W(duva_app_t, argv), DUVA_INT>,
    Argv<DUVA_W(duva_app_t, env), DUVA_INT32>,
    Text<DUVA_W(duva_app_t, cwd)>,
    Scalar<DUVA_W(duva_app_t, maxprocs), DUVA_INT>,
    Array<DUVA_W(duva_app_t, info), DUVA_W(duva_app_t, ninfo), DUVA_INFO>> {};
template <> struct Of<DUVA_PROC_INFO> : Record<duva_proc_info_t, Clear::kWhole,
    Scalar<DUVA_W(duva_proc_info_t, proc), DUVA_PROC>,
    Text<DUVA_W(duva_proc_info_t, hostname)>,
    Text<DUVA_W(duva_proc_info_t, executable_name)>,
    Scalar<DUVA_W(duva_proc_info_t, pid), DUVA_PID>,
    Scalar<DUVA_W(duva_proc_info_t, state), DUVA_PROC_STATE>> {};
template <> struct Of<DUVA_BYTE_OBJECT> : Record<duva_byte_object_t, Clear::kWhole,
    Bytes<DUVA_W(duva_byte_object_t, bytes), DUVA_W(duva_byte_object_t, size)>> {};
template <> struct Of<DUVA_QUERY> : Record<duva_query_t, Clear::kWhole,
    Argv<DUVA_W(duva_query_t, keys), DUVA_INT32>,
    Array<DUVA_W(duva_query_t, qualifiers), DUVA_W(duva_query_t, nqual), DUVA_INFO>> {};
template <> struct Of<DUVA_ENVAR> : Record<duva_envar_t, Clear::kWhole,
    Text<DUVA_W(duva_envar_t, envar)>,
    Text<DUVA_W(duva_envar_t, value)>,
    Scalar<DUVA_W(duva_envar_t, separator), DUVA_BYTE>> {};
template <> struct Of<DUVA_COORD> : Record<duva_coord_t, Clear::kWhole,
    Scalar<DUVA_W(duva_coord_t, view), DUVA_UINT8>,
    Array<DUVA_W(duva_coord_t, coord), DUVA_W(duva_coord_t, dims), DUVA_UINT32>> {};
template <> struct Of<DUVA_REGATTR> : Record<duva_regattr_t, Clear::kWhole,
    Text<DUVA_W(duva_regattr_t, name)>,
    Fixed<DUVA_WS(duva_regattr_t, string)>,
    Scalar<DUVA_W(duva_regattr_t, type), DUVA_DATA_TYPE>,
    Argv<DUVA_W(duva_regattr_t, description), DUVA_INT32>> {};
template <> struct Of<DUVA_GEOMETRY> : Record<duva_geometry_t, Clear::kWhole,
    Scalar<DUVA_W(duva_geometry_t, fabric), DUVA_SIZE>,
    Text<DUVA_W(duva_geometry_t, uuid)>,
    Text<DUVA_W(duva_geometry_t, osname)>,
    Array<DUVA_W(duva_geometry_t, coordinates), DUVA_W(duva_geometry_t, ncoords), DUVA_COORD>> {};
template <> struct Of<DUVA_DEVICE_DIST> : Record<duva_device_distance_t, Clear::kWhole,
    Text<DUVA_W(duva_device_distance_t, uuid)>,
    Text<DUVA_W(duva_device_distance_t, osname)>,
    Scalar<DUVA_W(duva_device_distance_t, type), DUVA_DEVTYPE>,
    Scalar<DUVA_W(duva_device_distance_t, mindist), DUVA_UINT16, Start::kMax>,
    Scalar<DUVA_W(duva_device_distance_t, maxdist), DUVA_UINT16, Start::kMax>> {};
template <> struct Of<DUVA_ENDPOINT> : Record<duva_endpoint_t, Clear::kWhole,
    Text<DUVA_W(duva_endpoint_t, uuid)>,
    Text<DUVA_W(duva_endpoint_t, osname)>,
    Bytes<DUVA_W(duva_endpoint_t, endpt.bytes), DUVA_W(duva_endpoint_t, endpt.size)>> {};
/* The CPU share does not travel: unpack keeps what the record held, and a
 * copy does not carry it either. */
template <> struct Of<DUVA_PROC_STATS> : Record<duva_proc_stats_t, Clear::kWhole,
    Text<DUVA_W(duva_proc_stats_t, node)>,
    Scalar<DUVA_W(duva_proc_stats_t, proc), DUVA_PROC>,
    Scalar<DUVA_W(duva_proc_stats_t, pid), DUVA_PID>,
    Text<DUVA_W(duva_proc_stats_t, cmd)>,
    Scalar<DUVA_W(duva_proc_stats_t, state), DUVA_BYTE>,
    Scalar<DUVA_W(duva_proc_stats_t, time), DUVA_TIMEVAL>,
    Local<DUVA_WS(duva_proc_stats_t, percent_cpu)>,
    Scalar<DUVA_W(duva_proc_stats_t, priority), DUVA_INT32>,
    Scalar<DUVA_W(duva_proc_stats_t, num_threads), DUVA_INT16>,
    Scalar<DUVA_W(duva_proc_stats_t, pss), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_proc_stats_t, vsize), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_proc_stats_t, rss), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_proc_stats_t, peak_vsize), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_proc_stats_t, processor), DUVA_INT16>,
    Scalar<DUVA_W(duva_proc_stats_t, sample_time), DUVA_TIMEVAL>> {};
template <> struct Of<DUVA_DISK_STATS> : Record<duva_disk_stats_t, Clear::kWhole,
    Text<DUVA_W(duva_disk_stats_t, disk)>,
    Scalar<DUVA_W(duva_disk_stats_t, num_reads_completed), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, num_reads_merged), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, num_sectors_read), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, milliseconds_reading), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, num_writes_completed), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, num_writes_merged), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, num_sectors_written), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, milliseconds_writing), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, num_ios_in_progress), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, milliseconds_io), DUVA_UINT64>,
    Scalar<DUVA_W(duva_disk_stats_t, weighted_milliseconds_io), DUVA_UINT64>> {};
template <> struct Of<DUVA_NET_STATS> : Record<duva_net_stats_t, Clear::kWhole,
    Text<DUVA_W(duva_net_stats_t, net_interface)>,
    Scalar<DUVA_W(duva_net_stats_t, num_bytes_recvd), DUVA_UINT64>,
    Scalar<DUVA_W(duva_net_stats_t, num_packets_recvd), DUVA_UINT64>,
    Scalar<DUVA_W(duva_net_stats_t, num_recv_errs), DUVA_UINT64>,
    Scalar<DUVA_W(duva_net_stats_t, num_bytes_sent), DUVA_UINT64>,
    Scalar<DUVA_W(duva_net_stats_t, num_packets_sent), DUVA_UINT64>,
    Scalar<DUVA_W(duva_net_stats_t, num_send_errs), DUVA_UINT64>> {};
template <> struct Of<DUVA_NODE_STATS> : Record<duva_node_stats_t, Clear::kWhole,
    Text<DUVA_W(duva_node_stats_t, node)>,
    Scalar<DUVA_W(duva_node_stats_t, la), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, la5), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, la15), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, total_mem), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, free_mem), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, buffers), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, cached), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, swap_cached), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, swap_total), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, swap_free), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, mapped), DUVA_FLOAT>,
    Scalar<DUVA_W(duva_node_stats_t, sample_time), DUVA_TIMEVAL>,
    Array<DUVA_W(duva_node_stats_t, diskstats), DUVA_W(duva_node_stats_t, ndiskstats),
          DUVA_DISK_STATS>,
    Array<DUVA_W(duva_node_stats_t, netstats), DUVA_W(duva_node_stats_t, nnetstats),
          DUVA_NET_STATS>> {};
// clang-format on
#undef DUVA_WS
#undef DUVA_W

/* The records whose per-type pack and unpack entries walk their description:
 * X(name, code) for duva_bfrops_base_pack_<name> and _unpack_<name>. */
#define DUVA_BFROPS_WIRE_RECORDS(X)                                                                \
    X(proc, DUVA_PROC)                                                                             \
    X(info, DUVA_INFO)                                                                             \
    X(pdata, DUVA_PDATA)                                                                           \
    X(app, DUVA_APP)                                                                               \
    X(pinfo, DUVA_PROC_INFO)                                                                       \
    X(query, DUVA_QUERY)                                                                           \
    X(envar, DUVA_ENVAR)                                                                           \
    X(coord, DUVA_COORD)                                                                           \
    X(regattr, DUVA_REGATTR)                                                                       \
    X(geometry, DUVA_GEOMETRY)                                                                     \
    X(devdist, DUVA_DEVICE_DIST)                                                                   \
    X(endpoint, DUVA_ENDPOINT)                                                                     \
    X(proc_stats, DUVA_PROC_STATS)                                                                 \
    X(disk_stats, DUVA_DISK_STATS)                                                                 \
    X(net_stats, DUVA_NET_STATS)                                                                   \
    X(node_stats, DUVA_NODE_STATS)

} // namespace wire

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

/* The owned fields a copy and a destruct walk, taken from the wire
 * description: each wire field gives the Field entries of what it owns, a
 * nested record (a process) those of its own description at its place. */
template <class F> struct Owned {
    static constexpr size_t count = 0;
    static constexpr void put(Field *, size_t &, size_t) {}
};
template <size_t Off> struct Owned<wire::Text<Off>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base) { a[i++] = text(base + Off); }
};
template <size_t Off, size_t Size, bool O> struct Owned<wire::Fixed<Off, Size, O>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base)
    {
        a[i++] = bounded(base + Off, Size);
    }
};
template <size_t Off, duva_data_type_t C> struct Owned<wire::Argv<Off, C>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base) { a[i++] = argv(base + Off); }
};
template <size_t Off, size_t CountOff> struct Owned<wire::Bytes<Off, CountOff>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base)
    {
        a[i++] = bytes(base + Off, base + CountOff);
    }
};
template <size_t Off, size_t CountOff, duva_data_type_t E>
struct Owned<wire::Array<Off, CountOff, E>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base)
    {
        a[i++] = (DUVA_UINT32 == E) ? words(base + Off, base + CountOff)
                                    : array(base + Off, base + CountOff, E);
    }
};
template <size_t Off> struct Owned<wire::Value<Off>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base) { a[i++] = value(base + Off); }
};
template <size_t Off, size_t Size> struct Owned<wire::Local<Off, Size>> {
    static constexpr size_t count = 1;
    static constexpr void put(Field *a, size_t &i, size_t base)
    {
        a[i++] = dropped(base + Off, Size);
    }
};
template <class R> struct OwnedOf;
template <class T, wire::Clear C, class... F> struct OwnedOf<wire::Record<T, C, F...>> {
    static constexpr size_t count = (Owned<F>::count + ... + 0);
    static constexpr void put(Field *a, size_t &i, size_t base)
    {
        (Owned<F>::put(a, i, base), ...);
    }
};
template <size_t Off, duva_data_type_t Code, wire::Start S>
requires(wire::Of<Code>::described) struct Owned<wire::Scalar<Off, Code, S>> {
    using Nested = OwnedOf<typename wire::Of<Code>::List>;
    static constexpr size_t count = Nested::count;
    static constexpr void put(Field *a, size_t &i, size_t base) { Nested::put(a, i, base + Off); }
};

template <duva_data_type_t Code> struct OwnedFields {
    using List = OwnedOf<typename wire::Of<Code>::List>;
    static constexpr std::array<Field, List::count> fields = [] {
        std::array<Field, List::count> a{};
        size_t i = 0;
        List::put(a.data(), i, 0);
        return a;
    }();
};

constexpr Field kText[] = {text(0)};
constexpr Field kModex[] = {
    bytes(offsetof(duva_modex_data_t, blob), offsetof(duva_modex_data_t, size))};
constexpr Field kInfoArray[] = {
    array(offsetof(duva_info_array_t, array), offsetof(duva_info_array_t, size), DUVA_INFO)};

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

/* The copy description of a record described for the wire. */
template <duva_data_type_t Code> constexpr RecordDesc described()
{
    using T = typename wire::Of<Code>::type;
    return RecordDesc{sizeof(T), true, OwnedFields<Code>::fields};
}

constexpr std::array<RecordDesc, DUVA_DATA_TYPE_MAX + 1> kRecords = [] {
    std::array<RecordDesc, DUVA_DATA_TYPE_MAX + 1> t{};
    t[DUVA_STRING] = desc<char *>(kText);
    t[DUVA_REGEX] = desc<char *>(kText);
    t[DUVA_MODEX] = desc<duva_modex_data_t>(kModex, false);
    t[DUVA_INFO_ARRAY] = desc<duva_info_array_t>(kInfoArray);
    for (duva_data_type_t code :
         {DUVA_BYTE_OBJECT, DUVA_COMPRESSED_STRING, DUVA_COMPRESSED_BYTE_OBJECT}) {
        t[code] = described<DUVA_BYTE_OBJECT>();
    }
    t[DUVA_PROC] = described<DUVA_PROC>();
    t[DUVA_PROC_NSPACE] = described<DUVA_PROC_NSPACE>();
    t[DUVA_APP] = described<DUVA_APP>();
    t[DUVA_INFO] = described<DUVA_INFO>();
    t[DUVA_PDATA] = described<DUVA_PDATA>();
    t[DUVA_PROC_INFO] = described<DUVA_PROC_INFO>();
    t[DUVA_QUERY] = described<DUVA_QUERY>();
    t[DUVA_ENVAR] = described<DUVA_ENVAR>();
    t[DUVA_COORD] = described<DUVA_COORD>();
    t[DUVA_REGATTR] = described<DUVA_REGATTR>();
    t[DUVA_GEOMETRY] = described<DUVA_GEOMETRY>();
    t[DUVA_DEVICE_DIST] = described<DUVA_DEVICE_DIST>();
    t[DUVA_ENDPOINT] = described<DUVA_ENDPOINT>();
    t[DUVA_PROC_STATS] = described<DUVA_PROC_STATS>();
    t[DUVA_DISK_STATS] = described<DUVA_DISK_STATS>();
    t[DUVA_NET_STATS] = described<DUVA_NET_STATS>();
    t[DUVA_NODE_STATS] = described<DUVA_NODE_STATS>();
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
DUVA_NODISCARD duva_status_t copy_record_fields(const RecordDesc &d, void *dest, const void *src);

/* A new deep copy of a record, as copy_alloc, for the older wire versions:
 * every shortage of memory, the record's own or a field's, reports `nomem`. */
DUVA_NODISCARD duva_status_t copy_alloc_as(void **dest, const void *src, duva_data_type_t type,
                                           duva_status_t nomem);

/* Releases what a described record owns and clears it (a record owning
 * nothing is left as it is). */
void destruct_record_fields(const RecordDesc &d, void *element);

} // namespace duva::bfrops

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_RECORDS_H */
