// The framing of the runtime environment's messages, as a listener reads a
// peer's stream: the bytes are fed in two pieces and every frame's hello is
// parsed.
#include <stddef.h>
#include <stdint.h>

#include "velk/core/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    velk_frame_reader reader;
    size_t cut = (0 < size) ? data[0] % (size + 1) : 0;
    auto fn = [](uint32_t tag, const uint8_t *payload, size_t len) {
        velk_process_name_t name;
        if (VELK_FRAME_TAG_HELLO == tag) {
            (void) velk_frame_parse_hello(payload, len, &name);
        }
    };
    if (reader.feed(data, cut, fn)) {
        (void) reader.feed(data + cut, size - cut, fn);
    }
    return 0;
}
