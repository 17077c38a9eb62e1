/*
 * The encoding handlers of the cpuset and topology data types. A cpuset
 * travels as one string (hwloc's list form, or a null string); a topology
 * as its version-2 XML string followed by its discovery, CPU-binding and
 * memory-binding support flags as runs of 6, 11 and 15 bytes (a missing
 * topology as a null string alone). Items go through the type table of the
 * wire version in use, so their own encodings follow that version.
 *
 * The encoding reaches these handlers through the two rows of its type
 * table that duva_hwloc_register_record_hooks fills.
 */
#include <hwloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "hwloc/duva_hwloc.h"
#include "hwloc/duva_hwloc_internal.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/bfrops_record_hooks.h"
#include "util/alloc_seam.h"
#include "util/cxx_guard.h"

namespace
{

/* The support records travel as one byte per flag in hwloc's field order;
 * their sizes are part of the wire form, so a different hwloc layout must
 * not build. */
constexpr int kDiscoveryFlags = 6;
constexpr int kCpubindFlags = 11;
constexpr int kMembindFlags = 15;
static_assert(sizeof(struct hwloc_topology_discovery_support) == kDiscoveryFlags,
              "hwloc's discovery support record is 6 one-byte flags");
static_assert(sizeof(struct hwloc_topology_cpubind_support) == kCpubindFlags,
              "hwloc's CPU-binding support record is 11 one-byte flags");
static_assert(sizeof(struct hwloc_topology_membind_support) == kMembindFlags,
              "hwloc's memory-binding support record is 15 one-byte flags");

duva_status_t pack_item(duva_pointer_array_t *regtypes, duva_buffer_t *buf, const void *src,
                        int32_t n, duva_data_type_t type)
{
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_pack_fn) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return info->odti_pack_fn(regtypes, buf, src, n, type);
}

duva_status_t unpack_item(duva_pointer_array_t *regtypes, duva_buffer_t *buf, void *dest, int32_t n,
                          duva_data_type_t type)
{
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_unpack_fn) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    int32_t m = n;
    duva_status_t rc = info->odti_unpack_fn(regtypes, buf, dest, &m, type);
    if (DUVA_SUCCESS == rc && m != n) {
        /* Fewer flags than the record holds. */
        return DUVA_ERROR;
    }
    return rc;
}

duva_status_t pack_null_string(duva_pointer_array_t *regtypes, duva_buffer_t *buf)
{
    const char *none = nullptr;
    return pack_item(regtypes, buf, &none, 1, DUVA_STRING);
}

/* The three support records of a topology; hwloc hands them out read-only,
 * but they belong to the topology and the unpacker fills them. */
struct Supports {
    unsigned char *discovery;
    unsigned char *cpubind;
    unsigned char *membind;
};

Supports supports_of(hwloc_topology_t topo)
{
    const struct hwloc_topology_support *s = hwloc_topology_get_support(topo);
    return Supports{reinterpret_cast<unsigned char *>(s->discovery),
                    reinterpret_cast<unsigned char *>(s->cpubind),
                    reinterpret_cast<unsigned char *>(s->membind)};
}

// Frees the hwloc object an hwloc-made record holds and the record's source
// text; a record another library made is left to that library.
template <typename Record, typename Handle>
void destruct_record(Record *src, void *Record::*handle, void (*destroy)(Handle)) noexcept
{
    if (nullptr == src || !duva_hwloc_source_is_hwloc(src->source) || nullptr == src->*handle) {
        return;
    }
    destroy(static_cast<Handle>(src->*handle));
    src->*handle = nullptr;
    free(src->source);
    src->source = nullptr;
}

// Gives dest the hwloc object obj (which may be none) and the source text
// "hwloc"; without the text, obj is destroyed and DUVA_ERR_NOMEM returned.
template <typename Record, typename Handle>
duva_status_t adopt(Record *dest, void *Record::*handle, Handle obj, void (*destroy)(Handle))
{
    char *source = duva_strdup("hwloc");
    if (nullptr == source) {
        if (nullptr != obj) {
            destroy(obj);
        }
        return DUVA_ERR_NOMEM;
    }
    dest->*handle = obj;
    dest->source = source;
    return DUVA_SUCCESS;
}

duva_status_t adopt_cpuset(duva_cpuset_t *dest, hwloc_bitmap_t bitmap)
{
    return adopt(dest, &duva_cpuset_t::bitmap, bitmap, hwloc_bitmap_free);
}

duva_status_t adopt_topology(duva_topology_t *dest, hwloc_topology_t topo)
{
    return adopt(dest, &duva_topology_t::topology, topo, hwloc_topology_destroy);
}

// Releases an array of hwloc-made records: each element's destructor, then
// the array. Arrays whose first element another library made are left to
// that library.
template <typename Record> void release_records(Record *ptr, size_t sz) noexcept
{
    if (nullptr == ptr || 0 == sz || !duva_hwloc_source_is_hwloc(ptr[0].source)) {
        return;
    }
    for (size_t n = 0; n < sz; ++n) {
        if constexpr (std::is_same_v<Record, duva_cpuset_t>) {
            duva_hwloc_destruct_cpuset(&ptr[n]);
        } else {
            duva_hwloc_destruct_topology(&ptr[n]);
        }
    }
    free(ptr);
}

} // namespace

extern "C" {

bool duva_hwloc_source_is_hwloc(const char *source) noexcept
{
    return nullptr != source && 0 == strncasecmp(source, "hwloc", 5);
}

/* ---- Cpusets ---- */

duva_status_t duva_hwloc_pack_cpuset(duva_buffer_t *buf, const duva_cpuset_t *src,
                                     duva_pointer_array_t *regtypes) noexcept
{
    if (nullptr == src) {
        (void) pack_null_string(regtypes, buf);
        return DUVA_SUCCESS;
    }
    if (nullptr != src->source && !duva_hwloc_source_is_hwloc(src->source)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr == src->bitmap) {
        return pack_null_string(regtypes, buf);
    }
    char *text = nullptr;
    if (0 > hwloc_bitmap_list_asprintf(&text, static_cast<hwloc_const_bitmap_t>(src->bitmap)) ||
        nullptr == text) {
        free(text);
        return DUVA_ERROR;
    }
    duva_status_t rc = pack_item(regtypes, buf, &text, 1, DUVA_STRING);
    free(text);
    return rc;
}

duva_status_t duva_hwloc_unpack_cpuset(duva_buffer_t *buf, duva_cpuset_t *dest,
                                       duva_pointer_array_t *regtypes) noexcept
{
    char *text = nullptr;
    duva_status_t rc = unpack_item(regtypes, buf, &text, 1, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    hwloc_bitmap_t bitmap = nullptr;
    if (nullptr != text) {
        /* The text comes from a peer: an unreadable or oversize list is
         * refused rather than handed to hwloc to allocate. */
        bitmap = duva::hwloc::parse_list(text, strlen(text));
        free(text);
        if (nullptr == bitmap) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
    }
    return adopt_cpuset(dest, bitmap);
}

duva_status_t duva_hwloc_copy_cpuset(duva_cpuset_t *dest, const duva_cpuset_t *src) noexcept
{
    if (nullptr == src || !duva_hwloc_source_is_hwloc(src->source)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr == src->bitmap) {
        return DUVA_ERR_BAD_PARAM;
    }
    hwloc_bitmap_t copy = hwloc_bitmap_dup(static_cast<hwloc_const_bitmap_t>(src->bitmap));
    return (nullptr == copy) ? DUVA_ERR_NOMEM : adopt_cpuset(dest, copy);
}

char *duva_hwloc_print_cpuset(const duva_cpuset_t *src) noexcept
{
    if (nullptr == src || !duva_hwloc_source_is_hwloc(src->source) || nullptr == src->bitmap) {
        return nullptr;
    }
    char *text = nullptr;
    if (0 > hwloc_bitmap_list_asprintf(&text, static_cast<hwloc_const_bitmap_t>(src->bitmap))) {
        free(text);
        return nullptr;
    }
    return text;
}

void duva_hwloc_destruct_cpuset(duva_cpuset_t *src) noexcept
{
    destruct_record(src, &duva_cpuset_t::bitmap, hwloc_bitmap_free);
}

void duva_hwloc_release_cpuset(duva_cpuset_t *ptr, size_t sz) noexcept
{
    release_records(ptr, sz);
}

/* ---- Topologies ---- */

duva_status_t duva_hwloc_pack_topology(duva_buffer_t *buf, const duva_topology_t *src,
                                       duva_pointer_array_t *regtypes) noexcept
{
    if (nullptr == src) {
        (void) pack_null_string(regtypes, buf);
        return DUVA_SUCCESS;
    }
    if (nullptr != src->source && !duva_hwloc_source_is_hwloc(src->source)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr == src->topology) {
        /* A record without a topology travels as a missing one: the null
         * string alone (hwloc cannot export nothing). */
        return pack_null_string(regtypes, buf);
    }
    auto topo = static_cast<hwloc_topology_t>(src->topology);
    char *xml = nullptr;
    int len = 0;
    if (0 != hwloc_topology_export_xmlbuffer(topo, &xml, &len, 0)) {
        return DUVA_ERROR;
    }
    duva_status_t rc = pack_item(regtypes, buf, &xml, 1, DUVA_STRING);
    hwloc_free_xmlbuffer(topo, xml);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    Supports s = supports_of(topo);
    rc = pack_item(regtypes, buf, s.discovery, kDiscoveryFlags, DUVA_BYTE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = pack_item(regtypes, buf, s.cpubind, kCpubindFlags, DUVA_BYTE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return pack_item(regtypes, buf, s.membind, kMembindFlags, DUVA_BYTE);
}

duva_status_t duva_hwloc_unpack_topology(duva_buffer_t *buf, duva_topology_t *dest,
                                         duva_pointer_array_t *regtypes) noexcept
{
    char *xml = nullptr;
    duva_status_t rc = unpack_item(regtypes, buf, &xml, 1, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == xml) {
        return adopt_topology(dest, nullptr);
    }
    size_t len = strlen(xml);
    if (0 == len || duva::hwloc::max_xml_size() < len || !duva::hwloc::xml_text_ok(xml, len)) {
        free(xml);
        return DUVA_ERROR;
    }
    hwloc_topology_t topo = nullptr;
    if (0 != hwloc_topology_init(&topo)) {
        free(xml);
        return DUVA_ERROR;
    }
    int failed = hwloc_topology_set_xmlbuffer(topo, xml, static_cast<int>(len));
    free(xml);
    if (0 == failed) {
        failed = hwloc_topology_set_io_types_filter(topo, HWLOC_TYPE_FILTER_KEEP_IMPORTANT);
    }
    if (0 == failed) {
        failed = hwloc_topology_set_flags(topo, HWLOC_TOPOLOGY_FLAG_INCLUDE_DISALLOWED |
                                                    HWLOC_TOPOLOGY_FLAG_IS_THISSYSTEM);
    }
    if (0 == failed) {
        failed = hwloc_topology_load(topo);
    }
    if (0 != failed) {
        hwloc_topology_destroy(topo);
        return DUVA_ERROR;
    }
    /* The support of the node that packed it, not of this one. Flags cut
     * short end the read as any other data cut short does. */
    Supports s = supports_of(topo);
    rc = unpack_item(regtypes, buf, s.discovery, kDiscoveryFlags, DUVA_BYTE);
    if (DUVA_SUCCESS == rc) {
        rc = unpack_item(regtypes, buf, s.cpubind, kCpubindFlags, DUVA_BYTE);
    }
    if (DUVA_SUCCESS == rc) {
        rc = unpack_item(regtypes, buf, s.membind, kMembindFlags, DUVA_BYTE);
    }
    if (DUVA_SUCCESS != rc) {
        hwloc_topology_destroy(topo);
        return rc;
    }
    return adopt_topology(dest, topo);
}

duva_status_t duva_hwloc_copy_topology(duva_topology_t *dest, const duva_topology_t *src) noexcept
{
    if (nullptr == src || !duva_hwloc_source_is_hwloc(src->source)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    hwloc_topology_t copy = nullptr;
    if (nullptr != src->topology &&
        0 != hwloc_topology_dup(&copy, static_cast<hwloc_topology_t>(src->topology))) {
        return DUVA_ERROR;
    }
    return adopt_topology(dest, copy);
}

char *duva_hwloc_print_topology(const duva_topology_t *src) noexcept
{
    if (nullptr == src || !duva_hwloc_source_is_hwloc(src->source) || nullptr == src->topology) {
        return nullptr;
    }
    auto topo = static_cast<hwloc_topology_t>(src->topology);
    char *result = nullptr;
    (void) duva::cxx_guard([&]() -> duva_status_t {
        std::string out;
        if (duva::hwloc::print_hwloc_obj(out, std::string(), topo, hwloc_get_root_obj(topo))) {
            result = duva_strdup(out.c_str());
        }
        return DUVA_SUCCESS;
    });
    return result;
}

void duva_hwloc_destruct_topology(duva_topology_t *src) noexcept
{
    destruct_record(src, &duva_topology_t::topology, hwloc_topology_destroy);
}

void duva_hwloc_release_topology(duva_topology_t *src, size_t sz) noexcept
{
    release_records(src, sz);
}

} // extern "C"

namespace
{

/* The rows of the encoding's type table: the handlers above behind the
 * untyped signatures the table holds. */

bool made_here(const void *rec) noexcept
{
    /* Both records begin with their source text. */
    return duva_hwloc_source_is_hwloc(*static_cast<char *const *>(rec));
}

void release_cpuset(void *rec) noexcept
{
    auto *c = static_cast<duva_cpuset_t *>(rec);
    duva_hwloc_destruct_cpuset(c);
    free(c->source);
    c->source = nullptr;
}

/* The process's own topology is never destroyed through a record that
 * merely points at it. */
void release_topology(void *rec) noexcept
{
    auto *t = static_cast<duva_topology_t *>(rec);
    if (nullptr != t->topology && t->topology == duva_globals.topology.topology) {
        t->topology = nullptr;
    }
    duva_hwloc_destruct_topology(t);
    free(t->source);
    t->source = nullptr;
}

template <class Record, auto Pack, auto Unpack, auto Copy, auto Print>
constexpr duva_bfrops_record_hooks_t hooks_of(void (*release)(void *))
{
    return {
        .pack =
            [](duva_buffer_t *buf, const void *src, duva_pointer_array_t *regtypes) noexcept {
                return Pack(buf, static_cast<const Record *>(src), regtypes);
            },
        .unpack =
            [](duva_buffer_t *buf, void *dest, duva_pointer_array_t *regtypes) noexcept {
                return Unpack(buf, static_cast<Record *>(dest), regtypes);
            },
        .copy =
            [](void *dest, const void *src) noexcept {
                return Copy(static_cast<Record *>(dest), static_cast<const Record *>(src));
            },
        .print = [](const void *src) noexcept { return Print(static_cast<const Record *>(src)); },
        .made_here = made_here,
        .release = release,
    };
}

constexpr duva_bfrops_record_hooks_t kCpusetRow =
    hooks_of<duva_cpuset_t, duva_hwloc_pack_cpuset, duva_hwloc_unpack_cpuset,
             duva_hwloc_copy_cpuset, duva_hwloc_print_cpuset>(release_cpuset);
constexpr duva_bfrops_record_hooks_t kTopologyRow =
    hooks_of<duva_topology_t, duva_hwloc_pack_topology, duva_hwloc_unpack_topology,
             duva_hwloc_copy_topology, duva_hwloc_print_topology>(release_topology);

} // namespace

extern "C" void duva_hwloc_register_record_hooks(void) noexcept
{
    // Both codes have a row, so neither registration can be refused.
    (void) duva_bfrops_base_register_record_hooks(DUVA_PROC_CPUSET, &kCpusetRow);
    (void) duva_bfrops_base_register_record_hooks(DUVA_TOPO, &kTopologyRow);
}

namespace duva::hwloc
{

/*
 * One object's lines: "Type: <verbose type> Number of child objects: <n>",
 * then tab-indented below it its name, its attributes, its cpuset and, for
 * the machine, the binding support; then every child one tab deeper.
 */
bool print_hwloc_obj(std::string &out, const std::string &prefix, hwloc_topology_t topo,
                     hwloc_obj_t obj)
{
    const std::string sep = "\n" + prefix + "\t";
    char text[2048];
    hwloc_obj_type_snprintf(text, 1024, obj, 1);
    std::string line = prefix + "Type: " + text +
                       " Number of child objects: " + std::to_string(obj->arity) + sep +
                       "Name=" + (nullptr != obj->name ? obj->name : "NULL");
    text[0] = '\0';
    hwloc_obj_attr_snprintf(text, 1024, obj, sep.c_str(), 1);
    if ('\0' != text[0]) {
        line += sep + text;
    }
    if (nullptr != obj->cpuset) {
        text[0] = '\0';
        hwloc_bitmap_snprintf(text, sizeof(text), obj->cpuset);
        line += sep + "Cpuset:  " + text;
    }
    if (HWLOC_OBJ_MACHINE == obj->type) {
        const struct hwloc_topology_support *s = hwloc_topology_get_support(topo);
        auto yes = [](unsigned char f) { return f ? "TRUE" : "FALSE"; };
        line += sep + "Bind CPU proc:   " + yes(s->cpubind->set_thisproc_cpubind);
        line += sep + "Bind CPU thread: " + yes(s->cpubind->set_thisthread_cpubind);
        line += sep + "Bind MEM proc:   " + yes(s->membind->set_thisproc_membind);
        line += sep + "Bind MEM thread: " + yes(s->membind->set_thisthread_membind);
    }
    out += line + "\n";
    const std::string child_prefix = prefix + "\t";
    for (unsigned i = 0; i < obj->arity; ++i) {
        if (!print_hwloc_obj(out, child_prefix, topo, obj->children[i])) {
            return false;
        }
    }
    return true;
}

} // namespace duva::hwloc
