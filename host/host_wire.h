/*
 * The messages stand-in hosts acting as the nodes of one job send each
 * other over TCP. Every message is one frame: a 4-byte length (of what
 * follows it) and then, all integers in network byte order,
 *   type (1 byte), sending node (2), addressed node (2, 0xFFFF: every
 *   node), two numbers a and b (4 each), the length of a text (4), the
 *   text, and the data: the rest of the frame.
 * What a and b, the text and the data hold depends on the type (MsgType).
 */
#ifndef DUVA_HOST_HOST_WIRE_H
#define DUVA_HOST_HOST_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace duva_host
{

enum class MsgType : uint8_t {
    hello = 1,  // a: number of nodes, b: number of processes, data: none, or the proof
                // that answers the first node's challenge (host_auth.h) (to the first node)
    welcome,    // text: the job's namespace (from the first node)
    refuse,     // text: why the first node turns a node away
    fence,      // a: round of this participant set, b: the node's status, text: the set,
                // data: the node's blob
    dmodex_req, // a: request id, b: rank, text: namespace, data: the asking get's attributes
                // (host_payload.h; none: no key, the default wait)
    dmodex_rep, // a: request id, b: status, data: the process's data
    done,       // a: exit status of the sending node's job
    finish,     // a: worst exit status of every node (from the first node)
    gone,       // a: a node whose host was lost (from the first node)
    stop,       // a: the exit status of the reason: the job is being ended on every node
    absent,     // the sending node's processes have all ended or finalized: it joins no
                // collective any more
    event,      // data: an event the sending node's server raised beyond its node (source,
                // code, range and attributes, packed), for every other node's server
    request,    // a: request id, b: operation, data: its packed arguments (to the first node)
    reply,      // a: request id, b: status, data: the packed answer (from the first node)
    group,      // a: round of this key, b: status, text: the key, data: a flag byte (1: a
                // context identifier is asked for) and the node's endpoint data (to the
                // first node)
    grouped,    // a: round, b: status, text: the key, data: the context identifier (8 bytes,
                // 0: none) and every node's endpoint data (from the first node)
    output,     // a: the descriptor (1: standard output, 2: standard error) and how the lines
                // were printed (OutputWord), b: the rank of the process that wrote them, text:
                // its namespace (empty: the host's own lines), data: whole lines the sending
                // node's processes or host wrote there, to be printed as they are (to the
                // first node)
    dmodex_end, // a: request id: nobody waits for the answer to that dmodex_req any more (to
                // the node it asked)
    challenge,  // data: random bytes a joining host proves its hello over (from the first
                // node, to a connection that said hello)
    received,   // a: the id of a request whose reply took keys to be read once, b: 1 when the
                // answer reached its requester, 0 when its keys were given back: the first node
                // need not put them back should the sending node be lost (to the first node)
};
// The last type: a frame of a higher one is corrupt.
constexpr MsgType kLastMsgType = MsgType::received;

constexpr uint16_t kEveryNode = 0xFFFF;
// Frames longer than this are refused as corrupt.
constexpr size_t kMaxFrame = 256u * 1024 * 1024;
// The longest hello frame, with its proof: what the first node reads of a
// connection before its hello. A longer one is no hello.
constexpr size_t kMaxHelloFrame = 4 + 17 + 64;

struct Message {
    MsgType type = MsgType::hello;
    uint16_t from = 0;
    uint16_t to = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    std::string text;
    std::string data;
};

// The a of an output frame: the descriptor in bits 0 to 7 and, for a
// process's lines, 1 in bit 8 when the host ended the last line (the
// process wrote no end there) and the length of the tag each line begins
// with in bits 16 to 31.
struct OutputWord {
    int fd = 1;
    size_t tag_len = 0;
    bool host_ended = false;
};
// False when the tag's length does not fit.
bool pack_output_word(const OutputWord &w, uint32_t *a);
OutputWord unpack_output_word(uint32_t a);
// What the process wrote of the lines it was printed as w says: each line
// without its first tag_len bytes (a shorter line gives nothing), the last
// without its end when the host ended it.
std::string written_of(std::string_view lines, const OutputWord &w);

// The frame of m.
std::string encode(const Message &m);

enum class Decoded { message, incomplete, corrupt };

// Reads the frame at the front of bytes: a message (with *used set to its
// length), incomplete (more bytes are needed), or corrupt (a length out of
// bounds or an unknown type; the connection cannot go on).
Decoded decode(std::string_view bytes, Message *m, size_t *used);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_WIRE_H */
