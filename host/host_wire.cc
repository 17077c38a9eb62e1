/*
 * Turns messages into length-prefixed big-endian frames and back, for a byte stream that may
 * deliver a frame in pieces. encode and decode must agree on the field order and widths, since the
 * fixed offsets decode reads follow from the order encode appends. Separate helpers pack the
 * details of printed output into one 32-bit number and use them to recover the process's own text.
 */
#include "host_wire.h"

#include <algorithm>

namespace duva_host
{

namespace
{

// type, from, to, a, b, text length
constexpr size_t kFixed = 1 + 2 + 2 + 4 + 4 + 4;

void put16(std::string *out, uint16_t v)
{
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string *out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The caller must have checked that at + width lies within bytes. The cast to uint8_t keeps a byte
// such as 0xFF from being sign-extended over the higher bits.
uint32_t get(std::string_view bytes, size_t at, size_t width)
{
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    return v;
}

} // namespace

// For example, fd 1, host_ended and tag_len 5 give 0x00050101. On false, *a is left untouched.
bool pack_output_word(const OutputWord &w, uint32_t *a)
{
    if (w.fd < 0 || 0xFF < w.fd || 0xFFFF < w.tag_len) {
        return false;
    }
    *a = static_cast<uint32_t>(w.fd) | (w.host_ended ? 0x100u : 0u) |
         (static_cast<uint32_t>(w.tag_len) << 16);
    return true;
}

OutputWord unpack_output_word(uint32_t a)
{
    OutputWord w;
    w.fd = static_cast<int>(a & 0xFF);
    w.host_ended = 0 != (a & 0x100);
    w.tag_len = a >> 16;
    return w;
}

std::string written_of(std::string_view lines, const OutputWord &w)
{
    std::string out;
    out.reserve(lines.size());
    while (!lines.empty()) {
        const size_t nl = lines.find('\n');
        const size_t len = (std::string_view::npos == nl) ? lines.size() : nl + 1;
        const std::string_view line = lines.substr(0, len);
        // The clamp matters because substr throws when its start is past the end.
        out.append(line.substr(std::min(w.tag_len, line.size())));
        lines.remove_prefix(len);
    }
    if (w.host_ended && !out.empty() && '\n' == out.back()) {
        out.pop_back();
    }
    return out;
}

std::string encode(const Message &m)
{
    std::string out;
    // Excludes the prefix itself: 3 bytes of text and 5 of data give 25, in a string of 29.
    const size_t len = kFixed + m.text.size() + m.data.size();
    out.reserve(4 + len);
    put32(&out, static_cast<uint32_t>(len));
    out.push_back(static_cast<char>(m.type));
    put16(&out, m.from);
    put16(&out, m.to);
    put32(&out, m.a);
    put32(&out, m.b);
    put32(&out, static_cast<uint32_t>(m.text.size()));
    out += m.text;
    out += m.data;
    return out;
}

Decoded decode(std::string_view bytes, Message *m, size_t *used)
{
    if (bytes.size() < 4) {
        return Decoded::incomplete;
    }
    const size_t len = get(bytes, 0, 4);
    if (len < kFixed || kMaxFrame < len) {
        return Decoded::corrupt;
    }
    if (bytes.size() - 4 < len) {
        return Decoded::incomplete;
    }
    const std::string_view frame = bytes.substr(4, len);
    const uint8_t type = static_cast<uint8_t>(frame[0]);
    if (type < static_cast<uint8_t>(MsgType::hello) || static_cast<uint8_t>(kLastMsgType) < type) {
        return Decoded::corrupt;
    }
    const size_t ntext = get(frame, 13, 4);
    // What remains after the text is data, so this bound also keeps both substr calls below in
    // range.
    if (len - kFixed < ntext) {
        return Decoded::corrupt;
    }
    // Written only after every check, so incomplete or corrupt input leaves *m and *used
    // unchanged.
    m->type = static_cast<MsgType>(type);
    m->from = static_cast<uint16_t>(get(frame, 1, 2));
    m->to = static_cast<uint16_t>(get(frame, 3, 2));
    m->a = get(frame, 5, 4);
    m->b = get(frame, 9, 4);
    m->text.assign(frame.substr(kFixed, ntext));
    m->data.assign(frame.substr(kFixed + ntext));
    *used = 4 + len;
    return Decoded::message;
}

} // namespace duva_host
