// Interface tuples ("10.0.0.0/8", "192.168") and address texts on
// arbitrary text: the tuple reader, the numeric-address test, and the list
// of private IPv4 networks the network utilities are set up with: nothing
// may read beyond the text, crash or leak.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/if.h"
#include "util/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = std::string(reinterpret_cast<const char *>(data), size).c_str();

    uint32_t net = 0;
    uint32_t mask = 0;
    (void) duva_iftupletoaddr(text.c_str(), &net, &mask);
    (void) duva_iftupletoaddr(text.c_str(), nullptr, &mask);
    (void) duva_iftupletoaddr(text.c_str(), &net, nullptr);

    (void) duva_net_isaddr(text.c_str());

    // The private-network list a parameter may set.
    std::string list = text;
    duva_net_private_ipv4 = list.data();
    if (DUVA_SUCCESS == duva_net_init()) {
        struct sockaddr_in a {
        };
        a.sin_family = AF_INET;
        for (const char *addr : {"10.1.2.3", "192.168.0.1", "8.8.8.8", "127.0.0.1"}) {
            inet_pton(AF_INET, addr, &a.sin_addr);
            (void) duva_net_addr_isipv4public(reinterpret_cast<struct sockaddr *>(&a));
        }
        struct sockaddr_in b = a;
        (void) duva_net_samenetwork(reinterpret_cast<struct sockaddr *>(&a),
                                    reinterpret_cast<struct sockaddr *>(&b), 0);
    }
    duva_net_finalize();
    duva_net_private_ipv4 = nullptr;
    return 0;
}
