// Topology XML and cpuset texts as peers send them: the first byte picks
// what the rest is. 0: a cpuset list read by the cpuset unpacker; 1: a
// topology's XML read by the topology unpacker (followed by its support
// flags); 2: a "hwloc:" cpuset string; 3: two locality strings (split at the
// first NUL) compared. Nothing may crash, leak or be read out of bounds.
#include <hwloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bfrops_fuzz_common.h"
#include "hwloc/duva_hwloc.h"

using namespace duva_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string ctext = text.c_str(); // up to the first NUL
    // A process holds its own topology while it runs, which keeps hwloc's
    // XML plug-in (and libxml2) loaded; without one hwloc unloads them after
    // each topology, and what libxml2 keeps in its globals then shows as
    // leaked.
    static hwloc_topology_t own = [] {
        hwloc_topology_t t = nullptr;
        hwloc_topology_init(&t);
        hwloc_topology_set_synthetic(t, "pu:1");
        hwloc_topology_load(t);
        return t;
    }();
    (void) own;
    duva_bfrops_module_t *mod = bfrops_module(Wire::v41);
    duva_psquash = duva_flex128_module;
    switch (data[0] % 4) {
    case 0:
    case 1: {
        duva_buffer_t *buf = buffer_with(DUVA_BFROP_BUFFER_NON_DESC, nullptr, 0);
        const char *s = ctext.c_str();
        (void) mod->pack(buf, &s, 1, DUVA_STRING);
        uint8_t flags[32] = {};
        (void) mod->pack(buf, flags, 32, DUVA_BYTE);
        int32_t n = 1;
        if (0 == data[0] % 4) {
            duva_cpuset_t c{};
            if (DUVA_SUCCESS == mod->unpack(buf, &c, &n, DUVA_PROC_CPUSET)) {
                free(duva_hwloc_print_cpuset(&c));
                duva_bfrops_base_destruct_element(&c, DUVA_PROC_CPUSET);
            }
        } else {
            duva_topology_t t{};
            if (DUVA_SUCCESS == mod->unpack(buf, &t, &n, DUVA_TOPO)) {
                duva_bfrops_base_destruct_element(&t, DUVA_TOPO);
            }
        }
        DUVA_RELEASE(buf);
        break;
    }
    case 2: {
        duva_cpuset_t c{};
        if (DUVA_SUCCESS == duva_hwloc_parse_cpuset_string(ctext.c_str(), &c)) {
            char *back = nullptr;
            (void) duva_hwloc_generate_cpuset_string(&c, &back);
            free(back);
            duva_hwloc_destruct_cpuset(&c);
            free(c.source);
        }
        break;
    }
    default: {
        const std::string second = text.size() > ctext.size() ? text.substr(ctext.size() + 1) : "";
        duva_locality_t loc = 0;
        (void) duva_hwloc_get_relative_locality(ctext.c_str(), second.c_str(), &loc);
        break;
    }
    }
    return 0;
}
