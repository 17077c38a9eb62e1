// The frames stand-in hosts send each other, read from arbitrary bytes:
// decoding never reads beyond the bytes, a decoded message encodes back to
// exactly the frame it came from, and a stream of frames is taken apart
// frame by frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    while (!bytes.empty()) {
        duva_host::Message m;
        size_t used = 0;
        const duva_host::Decoded d = duva_host::decode(bytes, &m, &used);
        if (duva_host::Decoded::message != d) {
            break;
        }
        if (used == 0 || used > bytes.size() || duva_host::encode(m) != bytes.substr(0, used)) {
            abort();
        }
        bytes.remove_prefix(used);
    }
    return 0;
}
