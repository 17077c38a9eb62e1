// The rendezvous-file text: its line split, the contact text of its first
// line, its version line, its process-id line and its owner line, and the
// server description the listing builds from it (twice, the second time as
// a duplicate); and any input as a contact text of its own.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "include/duva_globals_internal.h"
#include "mca/ptl/base/ptl_base_uri.h"

namespace
{

void parse_contact(const char *text)
{
    char *nspace = nullptr;
    char *addr = nullptr;
    duva_rank_t rank;
    if (DUVA_SUCCESS == duva_ptl_base_parse_uri(text, &nspace, &rank, &addr)) {
        free(nspace);
        free(addr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    if (duva_ptl_base_split_rendezvous(text, &lines)) {
        parse_contact(lines[0].c_str());
        duva_peer_t peer = {};
        duva_ptl_base_set_peer_version(&peer, 1 < lines.size() ? lines[1].c_str() : nullptr);
        pid_t pid;
        if (2 < lines.size() && duva_ptl_base_parse_pid_line(lines[2], &pid) && 0 >= pid) {
            abort(); // a process id is above 0
        }
        uid_t uid;
        if (3 < lines.size()) {
            (void) duva_ptl_base_parse_owner_line(lines[3], &uid);
        }
        duva_list_t servers;
        DUVA_CONSTRUCT(&servers, duva_list_t);
        duva_ptl_base_describe_server(lines, &servers);
        duva_ptl_base_describe_server(lines, &servers);
        if (1 < duva_list_get_size(&servers)) {
            abort(); // one description per namespace and rank
        }
        duva::records::release_and_destruct_list(&servers);
    }
    const std::string whole(text.substr(0, text.find('\0')));
    parse_contact(whole.c_str());
    return 0;
}
