/*
 * The values the wire-version tests pack, shared by the client program that
 * packs them with DUVa_Data_pack and the test that packs them with each
 * wire version itself. Each is of a type whose form differs between the
 * versions or that only some of them carry, so that the list as a whole
 * packs differently in every version. Both print what a value packed to
 * with hex().
 */
#ifndef DUVA_TEST_HOST_WIRE_SAMPLES_H
#define DUVA_TEST_HOST_WIRE_SAMPLES_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "duva.h"

namespace wire_samples
{

// Calls fn(name, value, type) for each value in a fixed order.
template <typename Fn> void each(Fn &&fn)
{
    int an_int = 7;
    fn("int", &an_int, DUVA_INT);
    size_t a_size = 7;
    fn("size", &a_size, DUVA_SIZE);
    duva_rank_t a_rank = 3;
    fn("rank", &a_rank, DUVA_PROC_RANK);
    char text[] = "wire";
    char *a_string = text;
    fn("string", &a_string, DUVA_STRING);
    duva_info_t an_info;
    memset(&an_info, 0, sizeof(an_info));
    snprintf(an_info.key, sizeof(an_info.key), "%s", "k");
    an_info.value.type = DUVA_UINT8;
    an_info.value.data.uint8 = 5;
    fn("info", &an_info, DUVA_INFO);
    char name[] = "A";
    char setting[] = "b";
    duva_envar_t an_envar = {name, setting, ':'};
    fn("envar", &an_envar, DUVA_ENVAR);
    duva_link_state_t a_link_state = 1;
    fn("linkstate", &a_link_state, DUVA_LINK_STATE);
    duva_nspace_t an_nspace = "ns";
    fn("nspace", &an_nspace, DUVA_PROC_NSPACE);
}

// The bytes as lower-case hex, two digits each; "-" when there are none.
inline std::string hex(const char *bytes, size_t n)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(bytes[i]));
        text += two;
    }
    return text.empty() ? "-" : text;
}

} // namespace wire_samples

#endif /* DUVA_TEST_HOST_WIRE_SAMPLES_H */
