/*
 * One row per data-type code: its width in memory, whether an element owns
 * memory, whether a value holds it behind an owned pointer, whether it is a
 * fixed-width integer (and signed), and how the two older wire versions
 * carry it where their form differs from the code's own: the code "v12"
 * writes in its tags and the width "v12" and "v20" give it on the wire when
 * that differs from the width in memory.
 *
 * Every width switch of the encoding reads this table; the run conversions
 * below are its only users of the integer columns.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_TYPE_TABLE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_TYPE_TABLE_H

#ifndef __cplusplus
#error "bfrops_base_type_table.h is C++ only"
#endif

#include <sys/time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "mca/bfrops/bfrops_types.h"

namespace duva::bfrops
{

enum class Int : uint8_t { kNone, kSigned, kUnsigned };

struct TypeRow {
    duva_data_type_t code = DUVA_UNDEF;
    uint16_t width = 0;                     // bytes of one element in memory
    bool owns = false;                      // an element owns memory its destruct releases
    bool behind_ptr = false;                // a value holds it behind an owned pointer
    Int integer = Int::kNone;               // a fixed-width integer code
    duva_data_type_t v12_code = DUVA_UNDEF; // the code in v12 tags, when other
    uint8_t v12_width = 0;                  // bytes on the v12 wire, when other than width
    uint8_t v20_width = 0;                  // bytes on the v20 wire, when other than width
};

namespace table_detail
{
constexpr TypeRow plain(duva_data_type_t code, size_t width)
{
    return TypeRow{code, static_cast<uint16_t>(width)};
}
constexpr TypeRow integer(duva_data_type_t code, size_t width, Int sign)
{
    TypeRow r = plain(code, width);
    r.integer = sign;
    return r;
}
constexpr TypeRow owning(duva_data_type_t code, size_t width, bool behind_ptr = false)
{
    TypeRow r = plain(code, width);
    r.owns = true;
    r.behind_ptr = behind_ptr;
    return r;
}
/* A record a value holds behind an owned pointer, owning nothing itself. */
constexpr TypeRow boxed(duva_data_type_t code, size_t width)
{
    TypeRow r = plain(code, width);
    r.behind_ptr = true;
    return r;
}
constexpr TypeRow v12(TypeRow r, duva_data_type_t code, uint8_t width = 0)
{
    r.v12_code = code;
    r.v12_width = width;
    return r;
}
constexpr TypeRow v20(TypeRow r, uint8_t width)
{
    r.v20_width = width;
    return r;
}

/* The rows, in code order. The v12 codes: status and rank travel as int,
 * codes 22 to 30 one higher, the data and info arrays as 22. */
constexpr TypeRow kRows[] = {
    plain(DUVA_BOOL, sizeof(bool)),
    plain(DUVA_BYTE, 1),
    owning(DUVA_STRING, sizeof(char *)),
    integer(DUVA_SIZE, sizeof(size_t), Int::kNone),
    integer(DUVA_PID, sizeof(pid_t), Int::kNone),
    integer(DUVA_INT, sizeof(int), Int::kNone),
    integer(DUVA_INT8, 1, Int::kSigned),
    integer(DUVA_INT16, 2, Int::kSigned),
    integer(DUVA_INT32, 4, Int::kSigned),
    integer(DUVA_INT64, 8, Int::kSigned),
    integer(DUVA_UINT, sizeof(unsigned int), Int::kNone),
    integer(DUVA_UINT8, 1, Int::kUnsigned),
    integer(DUVA_UINT16, 2, Int::kUnsigned),
    integer(DUVA_UINT32, 4, Int::kUnsigned),
    integer(DUVA_UINT64, 8, Int::kUnsigned),
    plain(DUVA_FLOAT, sizeof(float)),
    plain(DUVA_DOUBLE, sizeof(double)),
    plain(DUVA_TIMEVAL, sizeof(struct timeval)),
    plain(DUVA_TIME, sizeof(time_t)),
    v12(plain(DUVA_STATUS, sizeof(duva_status_t)), DUVA_INT),
    owning(DUVA_VALUE, sizeof(duva_value_t)),
    v12(boxed(DUVA_PROC, sizeof(duva_proc_t)), 23),
    v12(owning(DUVA_APP, sizeof(duva_app_t)), 24),
    v12(owning(DUVA_INFO, sizeof(duva_info_t)), 25),
    v12(owning(DUVA_PDATA, sizeof(duva_pdata_t)), 26),
    v12(owning(DUVA_BUFFER, sizeof(duva_buffer_t)), 27),
    v12(owning(DUVA_BYTE_OBJECT, sizeof(duva_byte_object_t)), 28),
    v12(owning(DUVA_KVAL, sizeof(duva_kval_t)), 29),
    v12(owning(DUVA_MODEX, sizeof(duva_modex_data_t)), 30),
    v12(plain(DUVA_PERSIST, sizeof(duva_persistence_t)), 31, 4),
    plain(DUVA_POINTER, sizeof(void *)),
    v12(plain(DUVA_SCOPE, sizeof(duva_scope_t)), DUVA_SCOPE, 4),
    v12(plain(DUVA_DATA_RANGE, sizeof(duva_data_range_t)), DUVA_DATA_RANGE, 4),
    v20(v12(plain(DUVA_COMMAND, 1), DUVA_COMMAND, 4), 4),
    plain(DUVA_INFO_DIRECTIVES, sizeof(duva_info_directives_t)),
    v12(plain(DUVA_DATA_TYPE, sizeof(duva_data_type_t)), DUVA_DATA_TYPE, 4),
    plain(DUVA_PROC_STATE, sizeof(duva_proc_state_t)),
    owning(DUVA_PROC_INFO, sizeof(duva_proc_info_t), true),
    v12(owning(DUVA_DATA_ARRAY, sizeof(duva_data_array_t), true), 22),
    v12(plain(DUVA_PROC_RANK, sizeof(duva_rank_t)), DUVA_INT),
    owning(DUVA_QUERY, sizeof(duva_query_t)),
    owning(DUVA_COMPRESSED_STRING, sizeof(duva_byte_object_t)),
    plain(DUVA_ALLOC_DIRECTIVE, sizeof(duva_alloc_directive_t)),
    v12(owning(DUVA_INFO_ARRAY, sizeof(duva_info_array_t)), 22),
    plain(DUVA_IOF_CHANNEL, sizeof(duva_iof_channel_t)),
    owning(DUVA_ENVAR, sizeof(duva_envar_t)),
    owning(DUVA_COORD, sizeof(duva_coord_t), true),
    owning(DUVA_REGATTR, sizeof(duva_regattr_t), true),
    owning(DUVA_REGEX, sizeof(char *)),
    plain(DUVA_JOB_STATE, sizeof(duva_job_state_t)),
    plain(DUVA_LINK_STATE, sizeof(duva_link_state_t)),
    owning(DUVA_PROC_CPUSET, sizeof(duva_cpuset_t), true),
    owning(DUVA_GEOMETRY, sizeof(duva_geometry_t), true),
    owning(DUVA_DEVICE_DIST, sizeof(duva_device_distance_t), true),
    owning(DUVA_ENDPOINT, sizeof(duva_endpoint_t), true),
    owning(DUVA_TOPO, sizeof(duva_topology_t), true),
    plain(DUVA_DEVTYPE, sizeof(duva_device_type_t)),
    plain(DUVA_LOCTYPE, sizeof(duva_locality_t)),
    owning(DUVA_COMPRESSED_BYTE_OBJECT, sizeof(duva_byte_object_t)),
    boxed(DUVA_PROC_NSPACE, sizeof(duva_nspace_t)),
    owning(DUVA_PROC_STATS, sizeof(duva_proc_stats_t), true),
    owning(DUVA_DISK_STATS, sizeof(duva_disk_stats_t), true),
    owning(DUVA_NET_STATS, sizeof(duva_net_stats_t), true),
    owning(DUVA_NODE_STATS, sizeof(duva_node_stats_t), true),
    owning(DUVA_DATA_BUFFER, sizeof(duva_data_buffer_t), true),
    plain(DUVA_STOR_MEDIUM, sizeof(duva_storage_medium_t)),
    plain(DUVA_STOR_ACCESS, sizeof(duva_storage_accessibility_t)),
    plain(DUVA_STOR_PERSIST, sizeof(duva_storage_persistence_t)),
    plain(DUVA_STOR_ACCESS_TYPE, sizeof(duva_storage_access_type_t)),
};

constexpr std::array<TypeRow, DUVA_DATA_TYPE_MAX + 1> kByCode = [] {
    std::array<TypeRow, DUVA_DATA_TYPE_MAX + 1> t{};
    for (const TypeRow &r : kRows) {
        t[r.code] = r;
    }
    return t;
}();
} // namespace table_detail

/* The row of a code; an empty row (width 0) for codes without one. */
constexpr TypeRow type_row(duva_data_type_t type)
{
    return (type <= DUVA_DATA_TYPE_MAX) ? table_detail::kByCode[type] : TypeRow{};
}

/* Width in memory of a fixed-width integer code (INT8 to INT64, UINT8 to
 * UINT64); 0 for every other code. */
constexpr size_t fixed_int_width(duva_data_type_t type)
{
    const TypeRow r = type_row(type);
    return (Int::kNone == r.integer) ? 0 : r.width;
}

/* The in-memory width of a code that v12 carries as a 32-bit integer; 0 for
 * the others. */
constexpr size_t v12_narrow_width(duva_data_type_t type)
{
    const TypeRow r = type_row(type);
    return (4 == r.v12_width && r.width < 4) ? r.width : 0;
}

namespace table_detail
{
template <class Src, class Dst> void convert_run(const void *src, void *dest, size_t n)
{
    const char *in = static_cast<const char *>(src);
    char *out = static_cast<char *>(dest);
    for (size_t i = 0; i < n; ++i) {
        Src s;
        memcpy(&s, in + i * sizeof(Src), sizeof(Src));
        /* Signed sources extend their sign, unsigned ones zero-extend; a
         * narrower destination keeps the low-order bits. */
        using Wide = std::conditional_t<std::is_signed_v<Src>, int64_t, uint64_t>;
        Dst d = static_cast<Dst>(static_cast<uint64_t>(static_cast<Wide>(s)));
        memcpy(out + i * sizeof(Dst), &d, sizeof(Dst));
    }
}

template <class Dst>
void convert_run_to(const void *src, duva_data_type_t from, void *dest, size_t n)
{
    switch (from) {
    case DUVA_INT8:
        return convert_run<int8_t, Dst>(src, dest, n);
    case DUVA_INT16:
        return convert_run<int16_t, Dst>(src, dest, n);
    case DUVA_INT32:
        return convert_run<int32_t, Dst>(src, dest, n);
    case DUVA_UINT8:
        return convert_run<uint8_t, Dst>(src, dest, n);
    case DUVA_UINT16:
        return convert_run<uint16_t, Dst>(src, dest, n);
    case DUVA_UINT32:
        return convert_run<uint32_t, Dst>(src, dest, n);
    default:
        return convert_run<uint64_t, Dst>(src, dest, n);
    }
}
} // namespace table_detail

/*
 * Converts a run of n integers of the fixed-width code `from` into a run of
 * dest_width-byte integers (8, or 4 keeping the low 32 bits), one loop over
 * the run with the element type known: no call and no switch per element.
 */
inline void convert_int_run(const void *src, duva_data_type_t from, void *dest, size_t dest_width,
                            size_t n)
{
    if (8 == dest_width) {
        table_detail::convert_run_to<uint64_t>(src, from, dest, n);
    } else {
        table_detail::convert_run_to<uint32_t>(src, from, dest, n);
    }
}

} // namespace duva::bfrops

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_TYPE_TABLE_H */
