// The reader of the kernel's socket-diagnostics replies: any bytes, as the
// answer to request number 1.
#include <stddef.h>
#include <stdint.h>

#include "mca/psec/native/psec_native_sockowner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    duva_psec_sock_entry_t entry;
    uint32_t inode = 0;
    int error = 0;
    (void) duva_psec_native_parse_diag_reply(data, size, 1, &entry, &inode, &error);
    return 0;
}
