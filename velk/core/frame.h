/*
 * The framing of messages between the runtime environment's processes.
 * Every frame is a 12-byte header (magic "VLK1", tag, payload length, each
 * 32 bits big-endian) and the payload. The first frame on a connection is
 * the hello: tag 0xFFFFFFFF, payload the sender's rank (32 bits
 * big-endian) and namespace (1 to 255 bytes, no NUL).
 */
#ifndef VELK_CORE_FRAME_H
#define VELK_CORE_FRAME_H

#include <functional>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "velk/core/constants.h"

#define VELK_FRAME_HEADER_SIZE 12u
#define VELK_FRAME_MAGIC 0x564c4b31u
#define VELK_FRAME_TAG_HELLO 0xFFFFFFFFu
/* The largest payload a frame may announce. */
#define VELK_FRAME_MAX_PAYLOAD (16u * 1024u * 1024u)

/* The 12 header bytes of a frame. */
std::string velk_frame_header(uint32_t tag, uint32_t length);
/* The whole hello frame of name. */
std::string velk_frame_hello(const velk_process_name_t *name);
/* Reads a hello payload; false when it is malformed. */
bool velk_frame_parse_hello(const uint8_t *payload, size_t size, velk_process_name_t *name);

/* Cuts a byte stream into frames. */
class velk_frame_reader
{
  public:
    using frame_fn = std::function<void(uint32_t tag, const uint8_t *payload, size_t size)>;
    /* Takes bytes and calls fn for each whole frame, in order. False when
     * the stream is malformed (bad magic, oversized payload); the reader
     * then takes nothing more. */
    bool feed(const uint8_t *bytes, size_t size, const frame_fn &fn);

  private:
    std::vector<uint8_t> pending_;
    bool broken_ = false;
};

#endif /* VELK_CORE_FRAME_H */
