// The frames stand-in hosts send each other, read from arbitrary bytes:
// decoding never reads beyond the bytes, a decoded message encodes back to
// exactly the frame it came from, and a stream of frames is taken apart
// frame by frame. The payloads of requests, replies, events and
// direct-modex requests are read as the hosts read them (host_payload.h),
// with the library initialised as a server once, and what a process wrote
// of an output frame's lines is taken as the first node takes it: whatever
// the bytes, reading them must not crash, read beyond them, allocate by a
// count they cannot hold, or leak; what was read packs again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "duva_server.h"
#include "fuzz_scratch_dir.h"
#include "host_payload.h"
#include "host_wire.h"

namespace
{

// The server the payloads are read under: started on first use, in a
// directory of its own, and finalized when the process exits.
class Library
{
  public:
    explicit Library(const FuzzScratchDir &dir)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0)) {
            abort();
        }
    }
    ~Library() { (void) DUVa_server_finalize(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
};

void start_library()
{
    static const FuzzScratchDir dir("duva-fuzz-host-wire");
    static const Library library(dir);
}

void read_payload(const duva_host::Message &m)
{
    using duva_host::MsgType;
    if (MsgType::request == m.type) {
        duva_host::NodeRequest req;
        if (duva_host::unpack_request(m.b, m.data, &req) &&
            duva_host::pack_request(m.b, req.proc, req.keys.data(), req.info.data(),
                                    req.info.size())
                .empty()) {
            abort();
        }
    } else if (MsgType::reply == m.type) {
        // A reply holds a lookup's records or a spawned job's number.
        duva_host::NodeRecords recs;
        if (duva_host::unpack_records(m.data, &recs) &&
            duva_host::pack_records(recs.recs.data(), recs.recs.size()).empty()) {
            abort();
        }
        uint32_t number = 0;
        if (duva_host::unpack_number(m.data, &number) && duva_host::pack_number(number).empty()) {
            abort();
        }
    } else if (MsgType::output == m.type) {
        // What the first node hands its server of a process's lines.
        const duva_host::OutputWord w = duva_host::unpack_output_word(m.a);
        if (m.data.size() < duva_host::written_of(m.data, w).size()) {
            abort();
        }
    } else if (MsgType::dmodex_req == m.type) {
        duva_host::NodeAttributes attrs;
        if (duva_host::unpack_attributes(m.data, &attrs) &&
            duva_host::pack_attributes(attrs.info.data(), attrs.info.size()).empty()) {
            abort();
        }
    } else if (MsgType::event == m.type) {
        duva_host::NodeEvent ev;
        if (duva_host::unpack_event(m.data, &ev) &&
            duva_host::pack_event(ev.code, ev.source, ev.range, ev.info.data(), ev.info.size())
                .empty()) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_library();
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
        read_payload(m);
        bytes.remove_prefix(used);
    }
    return 0;
}
