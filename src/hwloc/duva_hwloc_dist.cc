/*
 * Distances from a process to the node's devices: for every GPU, network
 * and OpenFabrics OS device of the topology (as the caller's filter
 * selects), a UUID, the OS name, the device type and the distance in
 * topology levels from the process's anchor object.
 */
#include <hwloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "hwloc/duva_hwloc.h"
#include "hwloc/duva_hwloc_internal.h"
#include "include/duva_globals.h"
#include "util/alloc_seam.h"
#include "util/cxx_guard.h"
#include "util/output.h"

namespace
{

struct DeviceRow {
    hwloc_obj_osdev_type_t hwtype;
    duva_device_type_t devtype;
    const char *name;
};

/* In hwloc's OS-device type order. Block, DMA and coprocessor devices are
 * never reported. */
constexpr DeviceRow kRows[] = {
    {HWLOC_OBJ_OSDEV_BLOCK, DUVA_DEVTYPE_BLOCK, "BLOCK"},
    {HWLOC_OBJ_OSDEV_GPU, DUVA_DEVTYPE_GPU, "GPU"},
    {HWLOC_OBJ_OSDEV_NETWORK, DUVA_DEVTYPE_NETWORK, "NETWORK"},
    {HWLOC_OBJ_OSDEV_OPENFABRICS, DUVA_DEVTYPE_OPENFABRICS, "OPENFABRICS"},
    {HWLOC_OBJ_OSDEV_DMA, DUVA_DEVTYPE_DMA, "DMA"},
    {HWLOC_OBJ_OSDEV_COPROC, DUVA_DEVTYPE_COPROC, "COPROCESSOR"},
};

struct Item {
    std::string uuid;
    std::string osname;
    duva_device_type_t type = 0;
    uint16_t mindist = 0xFFFF;
    uint16_t maxdist = 0;
};

const char *info_value(hwloc_obj_t obj, const char *name)
{
    for (unsigned i = 0; i < obj->infos_count; ++i) {
        if (nullptr != obj->infos[i].name && 0 == strcasecmp(obj->infos[i].name, name)) {
            return obj->infos[i].value;
        }
    }
    return nullptr;
}

size_t count_colons(const char *s)
{
    size_t n = 0;
    for (; '\0' != *s; ++s) {
        n += (':' == *s);
    }
    return n;
}

/* The UUID of a device, empty when the device is not reported. */
std::string uuid_of(const DeviceRow &row, hwloc_obj_t dev)
{
    const char *name = (nullptr != dev->name) ? dev->name : "";
    switch (row.hwtype) {
    case HWLOC_OBJ_OSDEV_GPU:
        if (0 == strncasecmp(name, "card", 4)) {
            return std::string();
        }
        return std::string("gpu://") +
               (nullptr != duva_globals.hostname ? duva_globals.hostname : "") + "::" + name;
    case HWLOC_OBJ_OSDEV_NETWORK: {
        /* A device without a usable address cannot be named; it is left
         * out rather than ending the whole calculation. */
        const char *addr = info_value(dev, "Address");
        if (nullptr == addr || nullptr == strchr(addr, ':')) {
            return std::string();
        }
        size_t colons = count_colons(addr);
        if (5 == colons) {
            return std::string("ipv4://") + addr;
        }
        if (19 == colons) {
            return std::string("ipv6://") + addr;
        }
        return std::string();
    }
    case HWLOC_OBJ_OSDEV_OPENFABRICS: {
        const char *node = info_value(dev, "NodeGUID");
        const char *sys = info_value(dev, "SysImageGUID");
        if (nullptr == node || nullptr == sys) {
            return std::string();
        }
        return std::string("fab://") + node + "::" + sys;
    }
    default:
        return std::string();
    }
}

/* What the caller's directives ask for: the device types (all six
 * without directives) and, when any are named, the wanted device ids. */
struct Filter {
    duva_device_type_t mask = 0x3F;
    std::vector<std::string> ids;

    Filter(const duva_info_t info[], size_t ninfo)
    {
        if (nullptr == info) {
            return;
        }
        mask = 0;
        for (size_t n = 0; n < ninfo; ++n) {
            if (0 == strncmp(info[n].key, DUVA_DEVICE_TYPE, DUVA_MAX_KEYLEN)) {
                mask |= info[n].value.data.devtype;
            } else if (0 == strncmp(info[n].key, DUVA_DEVICE_ID, DUVA_MAX_KEYLEN) &&
                       DUVA_STRING == info[n].value.type && nullptr != info[n].value.data.string) {
                ids.emplace_back(info[n].value.data.string);
            }
        }
    }

    /* Block, DMA and coprocessor devices are never reported. */
    bool reports(const DeviceRow &row) const
    {
        return 0 != (row.devtype & mask) && HWLOC_OBJ_OSDEV_BLOCK != row.hwtype &&
               HWLOC_OBJ_OSDEV_DMA != row.hwtype && HWLOC_OBJ_OSDEV_COPROC != row.hwtype;
    }

    /* Without named ids every device is wanted; otherwise one named by its
     * OS name or its UUID. */
    bool wants(const Item &item) const
    {
        if (ids.empty()) {
            return true;
        }
        for (const std::string &id : ids) {
            if (0 == strcasecmp(id.c_str(), item.osname.c_str()) ||
                0 == strcasecmp(id.c_str(), item.uuid.c_str())) {
                return true;
            }
        }
        return false;
    }
};

/* Where the process sits in the topology and what a distance is measured
 * from. */
struct Anchor {
    hwloc_topology_t topo;
    int tdepth;
    hwloc_obj_t obj = nullptr; // the deepest first object holding the whole cpuset
    bool any_pu = false;       // a PU intersects the process cpuset
};

hwloc_obj_t find_anchor(hwloc_topology_t t, int tdepth, hwloc_const_bitmap_t procset)
{
    hwloc_obj_t anchor = nullptr;
    for (int d = 1; d < tdepth; ++d) {
        hwloc_obj_t found = nullptr;
        unsigned n = hwloc_get_nbobjs_by_depth(t, d);
        for (unsigned i = 0; i < n && nullptr == found; ++i) {
            hwloc_obj_t obj = hwloc_get_obj_by_depth(t, d, i);
            if (nullptr != obj->cpuset && hwloc_bitmap_isincluded(procset, obj->cpuset)) {
                found = obj;
            }
        }
        if (nullptr == found) {
            break;
        }
        anchor = found;
    }
    return anchor;
}

/* Every PU that intersects the process cpuset sees the same distance, so
 * one such PU decides whether a distance is set. */
bool touches_any_pu(hwloc_topology_t t, hwloc_const_bitmap_t procset)
{
    for (hwloc_obj_t pu = hwloc_get_obj_by_type(t, HWLOC_OBJ_PU, 0); nullptr != pu;
         pu = pu->next_cousin) {
        if (nullptr != pu->cpuset && hwloc_bitmap_intersects(pu->cpuset, procset)) {
            return true;
        }
    }
    return false;
}

/* Topology levels between the anchor and the first ancestor of dev that
 * has a cpuset. */
duva_status_t distance_to(const Anchor &at, hwloc_obj_t dev, int *distance)
{
    hwloc_obj_t device = dev->parent;
    while (nullptr != device && nullptr == device->cpuset) {
        device = device->parent;
    }
    if (nullptr == device) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (device == at.obj) {
        *distance = at.tdepth - at.obj->depth;
        return DUVA_SUCCESS;
    }
    hwloc_obj_t common = hwloc_get_common_ancestor_obj(at.topo, at.obj, device);
    if (nullptr == common) {
        return DUVA_ERROR;
    }
    *distance = (0 == common->depth) ? at.tdepth + at.obj->depth : at.tdepth - common->depth;
    return DUVA_SUCCESS;
}

/* The devices of one row's OS-device type that the filter wants, with
 * their distances. */
duva_status_t collect_row(const Anchor &at, const Filter &filter, const DeviceRow &row,
                          std::vector<Item> &items)
{
    hwloc_obj_t first = hwloc_get_obj_by_type(at.topo, HWLOC_OBJ_OS_DEVICE, 0);
    for (hwloc_obj_t dev = first; nullptr != dev && dev->depth == first->depth;
         dev = dev->next_cousin) {
        if (dev->attr->osdev.type != row.hwtype) {
            continue;
        }
        Item item;
        item.type = row.devtype;
        item.uuid = uuid_of(row, dev);
        if (item.uuid.empty()) {
            duva_output_verbose(5, duva_hwloc_output,
                                "hwloc:compute_distances skipping %s device %s", row.name,
                                nullptr != dev->name ? dev->name : "NULL");
            continue;
        }
        item.osname = (nullptr != dev->name) ? dev->name : "";
        if (!filter.wants(item)) {
            continue;
        }
        int distance = 0;
        duva_status_t rc = distance_to(at, dev, &distance);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (at.any_pu) {
            item.mindist = static_cast<uint16_t>(distance);
            item.maxdist = static_cast<uint16_t>(distance);
        }
        items.push_back(std::move(item));
    }
    return DUVA_SUCCESS;
}

/* The caller's array of the items, every text its own copy. */
duva_status_t hand_out(const std::vector<Item> &items, duva_device_distance_t **dist, size_t *ndist)
{
    auto *out = static_cast<duva_device_distance_t *>(
        duva_calloc(items.size(), sizeof(duva_device_distance_t)));
    if (nullptr == out) {
        return DUVA_ERR_NOMEM;
    }
    for (size_t n = 0; n < items.size(); ++n) {
        out[n].uuid = duva_strdup(items[n].uuid.c_str());
        out[n].osname = duva_strdup(items[n].osname.c_str());
        out[n].type = items[n].type;
        out[n].mindist = items[n].mindist;
        out[n].maxdist = items[n].maxdist;
        if (nullptr == out[n].uuid || nullptr == out[n].osname) {
            for (size_t k = 0; k <= n; ++k) {
                free(out[k].uuid);
                free(out[k].osname);
            }
            free(out);
            return DUVA_ERR_NOMEM;
        }
    }
    *dist = out;
    *ndist = items.size();
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t duva_hwloc_compute_distances(duva_topology_t *topo, duva_cpuset_t *cpuset,
                                           duva_info_t info[], size_t ninfo,
                                           duva_device_distance_t **dist, size_t *ndist) noexcept
{
    if (nullptr == topo || nullptr == cpuset || nullptr == dist || nullptr == ndist ||
        nullptr == topo->source || nullptr == cpuset->source) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_hwloc_source_is_hwloc(topo->source) || !duva_hwloc_source_is_hwloc(cpuset->source)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    *dist = nullptr;
    *ndist = 0;
    auto t = static_cast<hwloc_topology_t>(topo->topology);
    auto procset = static_cast<hwloc_const_bitmap_t>(cpuset->bitmap);
    if (nullptr == t || nullptr == procset) {
        return DUVA_ERR_BAD_PARAM;
    }
    return duva::cxx_guard([&]() -> duva_status_t {
        const Filter filter(info, ninfo);
        Anchor at{t, hwloc_topology_get_depth(t)};
        if (at.tdepth < 2) {
            return DUVA_ERR_NOT_AVAILABLE;
        }
        at.obj = find_anchor(t, at.tdepth, procset);
        if (nullptr == at.obj) {
            return DUVA_ERR_NOT_AVAILABLE;
        }
        at.any_pu = touches_any_pu(t, procset);
        std::vector<Item> items;
        for (const DeviceRow &row : kRows) {
            if (!filter.reports(row) ||
                nullptr == hwloc_get_obj_by_type(t, HWLOC_OBJ_OS_DEVICE, 0)) {
                continue;
            }
            duva_status_t rc = collect_row(at, filter, row, items);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        if (items.empty()) {
            return DUVA_ERR_NOT_FOUND;
        }
        return hand_out(items, dist, ndist);
    });
}

} // extern "C"
