#include "host_wire.h"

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

uint32_t get(std::string_view bytes, size_t at, size_t width)
{
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    return v;
}

} // namespace

std::string encode(const Message &m)
{
    std::string out;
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
    if (len - kFixed < ntext) {
        return Decoded::corrupt;
    }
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
