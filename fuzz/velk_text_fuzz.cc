// Texts the runtime environment's components read from peers and from the
// kernel: a contact text (a peer's), the IPv4 routing table and the IPv6
// address table (files). The bytes are taken as each in turn: nothing may
// read beyond them, crash or leak, and an accepted contact text gives a
// name and a list.
#include <net/if.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_scratch_dir.h"
#include "velk/core/if.h"
#include "velk/core/route_lookup.h"
#include "velk/core/text.h"
#include "velk/mca/rml/base/base.h"
#include "velk/mca/velkif/base/base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzScratchDir dir("velk-text-fuzz");
    static const std::string table = dir.path() + "/table";
    const std::string text(reinterpret_cast<const char *>(data), size);

    // Errors are reported on standard error; the replay need not show them.
    static FILE *quiet = freopen("/dev/null", "w", stderr);
    (void) quiet;

    velk_process_name_t name;
    char **uris = nullptr;
    if (0 == velk_rml_base_parse_uris(text.c_str(), &name, &uris)) {
        velk_argv_free(uris);
    }

    FILE *f = fopen(table.c_str(), "w");
    if (nullptr == f) {
        abort();
    }
    if (0 < size) {
        fwrite(data, 1, size, f);
    }
    fclose(f);

    velk_route_table_path = table.c_str();
    int gateway = 0;
    const int lo = static_cast<int>(if_nametoindex("lo"));
    (void) velk_reachable_netlink_rt_lookup(0x0A000001u, 0x0A000002u, lo, &gateway);

    // The IPv6 table as the interface component reads it.
    velk_velkif_linux_ipv6_path = table.c_str();
    VELK_CONSTRUCT(&velk_if_list, velk_list_t);
    (void) velk_velkif_linux_ipv6_component.mca_open_component();
    velk_list_release_items(&velk_if_list);
    VELK_DESTRUCT(&velk_if_list);
    return 0;
}
