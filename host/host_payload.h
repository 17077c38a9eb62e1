/*
 * What the stand-in hosts of one job's nodes pack for each other inside
 * their frames (host_wire.h): the requests another node sends the first
 * node (publish, lookup, unpublish, cancel, a spawned job's number), the
 * records a lookup finds, the number given, an event raised beyond a node,
 * and the attributes of a get whose direct-modex request goes to another
 * node. Packed and read with the library's data
 * calls (the library must be initialised); a count above kMaxEntries is
 * refused rather than allocated.
 */
#ifndef DUVA_HOST_HOST_PAYLOAD_H
#define DUVA_HOST_HOST_PAYLOAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "duva.h"

namespace duva_host
{

// The requests another node sends the first node; a cancel names only the
// requester whose held lookups end, and a request for a spawned job's
// number nothing more (its answer is the number, pack_number).
enum : uint32_t {
    kPublishRequest = 1,
    kLookupRequest = 2,
    kUnpublishRequest = 3,
    kCancelRequest = 4,
    kSpawnNumberRequest = 5
};

constexpr size_t kMaxEntries = 64 * 1024;

// A request as read: it owns what the read allocated.
struct NodeRequest {
    uint32_t op = 0;
    duva_proc_t proc{};
    std::vector<char *> keys;      // ended by a null pointer (lookup, unpublish)
    std::vector<duva_info_t> info; // (publish, lookup)
    NodeRequest() = default;
    NodeRequest(const NodeRequest &) = delete;
    NodeRequest &operator=(const NodeRequest &) = delete;
    ~NodeRequest();
};

// An event as read.
struct NodeEvent {
    duva_proc_t source{};
    duva_status_t code = 0;
    duva_data_range_t range = 0;
    std::vector<duva_info_t> info;
    NodeEvent() = default;
    NodeEvent(const NodeEvent &) = delete;
    NodeEvent &operator=(const NodeEvent &) = delete;
    ~NodeEvent();
};

// A get's attributes as read.
struct NodeAttributes {
    std::vector<duva_info_t> info;
    NodeAttributes() = default;
    NodeAttributes(const NodeAttributes &) = delete;
    NodeAttributes &operator=(const NodeAttributes &) = delete;
    ~NodeAttributes();
};

// A lookup's records as read.
struct NodeRecords {
    std::vector<duva_pdata_t> recs;
    NodeRecords() = default;
    NodeRecords(const NodeRecords &) = delete;
    NodeRecords &operator=(const NodeRecords &) = delete;
    ~NodeRecords();
};

// Each pack gives the bytes, empty when packing failed; each unpack false
// when the bytes hold no whole payload of its kind.
std::string pack_request(uint32_t op, const duva_proc_t &proc, char **keys,
                         const duva_info_t info[], size_t ninfo);
bool unpack_request(uint32_t op, const std::string &bytes, NodeRequest *out);
std::string pack_event(duva_status_t code, const duva_proc_t &source, duva_data_range_t range,
                       const duva_info_t info[], size_t ninfo);
bool unpack_event(const std::string &bytes, NodeEvent *out);
std::string pack_attributes(const duva_info_t info[], size_t ninfo);
bool unpack_attributes(const std::string &bytes, NodeAttributes *out);
std::string pack_records(const duva_pdata_t recs[], size_t nrecs);
bool unpack_records(const std::string &bytes, NodeRecords *out);
std::string pack_number(uint32_t number);
bool unpack_number(const std::string &bytes, uint32_t *out);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_PAYLOAD_H */
