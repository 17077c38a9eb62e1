/*
 * Builds frames as byte strings and cuts a received byte stream back into frames. put32 and get32
 * keep one byte order for both directions. The reader carries an unfinished frame in pending_ from
 * one feed to the next; once broken_ is set, later calls take nothing.
 */
#include "velk/core/frame.h"

#include <string.h>

namespace
{

void put32(std::string &out, uint32_t v)
{
    out.push_back(static_cast<char>((v >> 24) & 0xff));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

uint32_t get32(const uint8_t *p)
{
    // Each byte is widened before its shift: promoted to plain int, a first byte of 0x80 or more
    // would overflow when shifted by 24.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

} // namespace

std::string velk_frame_header(uint32_t tag, uint32_t length)
{
    std::string out;
    put32(out, VELK_FRAME_MAGIC);
    put32(out, tag);
    put32(out, length);
    return out;
}

std::string velk_frame_hello(const velk_process_name_t *name)
{
    size_t len = strnlen(name->nspace, sizeof(name->nspace) - 1);
    std::string out = velk_frame_header(VELK_FRAME_TAG_HELLO, static_cast<uint32_t>(4 + len));
    put32(out, name->rank);
    out.append(name->nspace, len);
    return out;
}

bool velk_frame_parse_hello(const uint8_t *payload, size_t size, velk_process_name_t *name)
{
    // Four rank bytes and at least one name byte make 5 the smallest size.
    if (size < 5 || size > 4 + DUVA_MAX_NSLEN) {
        return false;
    }
    if (nullptr != memchr(payload + 4, '\0', size - 4)) {
        return false;
    }
    memset(name, 0, sizeof(*name));
    name->rank = get32(payload);
    memcpy(name->nspace, payload + 4, size - 4);
    return true;
}

bool velk_frame_reader::feed(const uint8_t *bytes, size_t size, const frame_fn &fn)
{
    if (broken_) {
        return false;
    }
    pending_.insert(pending_.end(), bytes, bytes + size);
    size_t off = 0;
    while (pending_.size() - off >= VELK_FRAME_HEADER_SIZE) {
        const uint8_t *h = pending_.data() + off;
        if (VELK_FRAME_MAGIC != get32(h)) {
            broken_ = true;
            break;
        }
        uint32_t tag = get32(h + 4);
        uint32_t length = get32(h + 8);
        if (length > VELK_FRAME_MAX_PAYLOAD) {
            broken_ = true;
            break;
        }
        // With length 5 and 14 bytes left, 14 - 12 = 2 is less than 5, so the frame waits for a
        // later feed.
        if (pending_.size() - off - VELK_FRAME_HEADER_SIZE < length) {
            break;
        }
        // The payload points into pending_: it is valid only during this call, and fn must not
        // feed the same reader.
        fn(tag, h + VELK_FRAME_HEADER_SIZE, length);
        off += VELK_FRAME_HEADER_SIZE + length;
    }
    if (broken_) {
        pending_.clear();
        return false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(off));
    return true;
}
