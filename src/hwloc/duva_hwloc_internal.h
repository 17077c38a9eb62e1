/*
 * Helpers shared by the topology module's sources. C++ only.
 */
#ifndef DUVA_HWLOC_DUVA_HWLOC_INTERNAL_H
#define DUVA_HWLOC_DUVA_HWLOC_INTERNAL_H

#ifndef __cplusplus
#error "duva_hwloc_internal.h is C++ only"
#endif

#include <hwloc.h>

#include <cstddef>
#include <string>

#include "hwloc/duva_hwloc.h"

namespace duva::hwloc
{

/* A cpuset list text ("0-3,8") checked before hwloc reads it: digits,
 * commas and ranges only, every index at most DUVA_HWLOC_MAX_CPU_INDEX, at
 * most 64 KiB long. An open range ("4-") is accepted as hwloc's "to the
 * end". True when the text may be handed to hwloc. */
bool list_text_ok(const char *text, size_t len);

/* A topology's XML text checked before hwloc loads it. hwloc's loader
 * trusts what its own writer produces. The text must be one well-formed
 * XML document as libxml2 reads it (a text cut short anywhere is refused);
 * then every object element is read for its attribute names, since an
 * object with a cpuset but no complete cpuset (or a nodeset but no complete
 * nodeset) makes hwloc dereference a missing bitmap. True when the text may
 * be handed to hwloc. The caller bounds len first (max_xml_size). */
bool xml_text_ok(const char *xml, size_t len);

/* The longest topology XML text taken from a peer or the job data, in
 * bytes (the hwloc_max_xml_size parameter); a longer one is refused before
 * it is read. */
size_t max_xml_size();

/* A new bitmap read from a checked list text; none when refused. */
hwloc_bitmap_t parse_list(const char *text, size_t len);

/* The tree text of an object and its children (see print_hwloc_obj). */
bool print_hwloc_obj(std::string &out, const std::string &prefix, hwloc_topology_t topo,
                     hwloc_obj_t obj);

/* The module's state that the calculations read. */
hwloc_topology_t process_topology();

/* The value of the test_cpuset parameter; none when unset. */
const char *test_cpuset();

} // namespace duva::hwloc

#endif
