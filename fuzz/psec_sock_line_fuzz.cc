// The reader of the kernel's TCP socket tables: any line, as an IPv4 and an
// IPv6 table line.
#include <stddef.h>
#include <stdint.h>

#include "mca/psec/native/psec_native_sockowner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    duva_psec_sock_entry_t entry;
    const char *line = reinterpret_cast<const char *>(data);
    (void) duva_psec_native_parse_sock_line(line, size, false, &entry);
    (void) duva_psec_native_parse_sock_line(line, size, true, &entry);
    return 0;
}
