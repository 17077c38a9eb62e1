/*
 * The topology calculations: cpuset texts both ways, the locality string of
 * a cpuset and the relative locality of two such strings, the binding
 * cpuset of the caller, device distances and the PCI vendor test.
 */
#include <hwloc.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hwloc/duva_hwloc.h"
#include "hwloc/duva_hwloc_internal.h"
#include "include/duva_globals.h"
#include "util/alloc_seam.h"
#include "util/cxx_guard.h"
#include "util/output.h"

namespace
{

// Longest list text accepted, in characters: 65536 passes the length test in list_text_ok, 65537
// is refused before any of it is scanned.
constexpr size_t kMaxListText = 64 * 1024;

// Deleter that frees a temporary bitmap on every way out of a scope, an exception included.
// Bitmaps handed to a caller stay raw pointers instead, because ownership leaves the function.
struct BitmapFree {
    void operator()(hwloc_bitmap_s *b) const { hwloc_bitmap_free(b); }
};
using Bitmap = std::unique_ptr<hwloc_bitmap_s, BitmapFree>;

/* The process's topology for the calculations that use it. */
hwloc_topology_t own_topology()
{
    // May be null when no topology has been set up, so callers test the result before passing it
    // to hwloc.
    return static_cast<hwloc_topology_t>(duva_globals.topology.topology);
}

/* The list form of a bitmap, or empty when hwloc cannot render it. */
bool list_of(hwloc_const_bitmap_t b, std::string &out)
{
    // hwloc allocates the text with malloc, hence the plain free on both paths. The list form
    // writes the set {0,1,2,3,8} as "0-3,8", and a set without an upper end as an open range such
    // as "4-".
    char *text = nullptr;
    if (0 > hwloc_bitmap_list_asprintf(&text, b) || nullptr == text) {
        free(text);
        return false;
    }
    out = text;
    free(text);
    return true;
}

} // namespace

namespace duva::hwloc
{

// Decides by grammar alone whether a list may go on to hwloc; parse_list relies on it for every
// text. It works on the length given and needs no terminating null. "0-3,8" and "4-" pass; "1,,2",
// "1," and "1-2-3" are refused.
bool list_text_ok(const char *text, size_t len)
{
    if (nullptr == text || kMaxListText < len) {
        return false;
    }
    /* Grammar: item (',' item)*, item = number | number '-' [number]. An
     * empty text is the empty set. */
    size_t i = 0;
    while (i < len) {
        // One pass per item: bound 0 reads the number, and bound 1 runs only when a '-' follows
        // it. For "3-5" the first pass stops at '-', steps over it and continues, and the second
        // reads 5.
        for (int bound = 0; bound < 2; ++bound) {
            if (i >= len || !isdigit(static_cast<unsigned char>(text[i]))) {
                if (1 == bound && (i >= len || ',' == text[i])) {
                    break; /* an open range */
                }
                return false;
            }
            unsigned long v = 0;
            while (i < len && isdigit(static_cast<unsigned char>(text[i]))) {
                v = v * 10 + static_cast<unsigned long>(text[i] - '0');
                // Testing after every digit keeps v small enough that the next multiplication by
                // ten cannot overflow, however many digits follow. 1048576 is the largest index
                // that passes; 1048577 is refused.
                if (DUVA_HWLOC_MAX_CPU_INDEX < v) {
                    return false;
                }
                ++i;
            }
            if (0 == bound && i < len && '-' == text[i]) {
                ++i;
                continue;
            }
            break;
        }
        if (i < len) {
            // After an item only a comma may follow, and it must have something behind it, so a
            // trailing comma is refused here. A doubled comma is caught by the digit test at the
            // start of the next item.
            if (',' != text[i] || i + 1 >= len) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

namespace
{

/* The attributes of one element start tag, from just after its name up to
 * its closing '>'; i is left after the tag. False when the tag is cut
 * short or an attribute has no quoted value. */
template <typename Visit> bool read_attributes(std::string_view x, size_t &i, Visit visit)
{
    // Each round of the loop either returns or moves i past one complete name="value" pair, so the
    // scan always ends. visit receives the attribute's name only; the value is skipped unread.
    auto space = [](char c) { return ' ' == c || '\t' == c || '\n' == c || '\r' == c; };
    while (true) {
        while (i < x.size() && space(x[i])) {
            ++i;
        }
        if (i >= x.size()) {
            return false;
        }
        // On success i rests on the '>' or on the '/' of "/>", not beyond it. That suits the
        // caller, which only searches onward from i for the next tag.
        if ('>' == x[i] || ('/' == x[i] && i + 1 < x.size() && '>' == x[i + 1])) {
            return true;
        }
        const size_t name = i;
        while (i < x.size() && '=' != x[i] && '>' != x[i] && !space(x[i])) {
            ++i;
        }
        const std::string_view attr = x.substr(name, i - name);
        while (i < x.size() && space(x[i])) {
            ++i;
        }
        if (i >= x.size() || '=' != x[i]) {
            return false;
        }
        ++i;
        while (i < x.size() && space(x[i])) {
            ++i;
        }
        if (i >= x.size() || ('"' != x[i] && '\'' != x[i])) {
            return false;
        }
        // The value ends at the same kind of quote that opened it, so a '>' or the other kind of
        // quote inside a value does not end the tag early.
        const size_t end = x.find(x[i], i + 1);
        if (std::string_view::npos == end) {
            return false;
        }
        visit(attr);
        i = end + 1;
    }
}

// A real function that does nothing is needed because libxml2 takes a null generic handler as a
// request for its default one, which prints to stderr.
void no_xml_error_line(void *, const char *, ...) {}

/* True when libxml2 reads the text as one well-formed document. hwloc's
 * own XML reader is written for what its writer produces and dereferences
 * missing pieces of anything else (a start tag cut inside an attribute
 * value brings it down), so a text from elsewhere goes through a parser
 * made for any input first. Nothing is fetched (no network, no external
 * DTD) and entities are not substituted; libxml2's default limits on
 * depth and node sizes hold. */
bool well_formed(const char *xml, size_t len)
{
    // xmlReadMemory takes the size as an int; a longer text would be cut or turn negative in the
    // cast below.
    if (len > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    // Once per process, before any thread parses.
    static const bool ready = [] {
        xmlInitParser();
        return true;
    }();
    (void) ready;
    // A refusal is the caller's to report: libxml2's own error lines (some
    // of which, such as encoding errors, ignore the parse options) go
    // nowhere. Its handlers are per thread, so this thread's are set for
    // the parse and put back after it.
    const xmlGenericErrorFunc generic = xmlGenericError;
    void *const generic_ctx = xmlGenericErrorContext;
    const xmlStructuredErrorFunc structured = xmlStructuredError;
    void *const structured_ctx = xmlStructuredErrorContext;
    xmlSetGenericErrorFunc(nullptr, no_xml_error_line);
    xmlSetStructuredErrorFunc(nullptr, [](void *, xmlErrorPtr) {});
    xmlDocPtr doc = xmlReadMemory(xml, static_cast<int>(len), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The two handlers go back before the result is looked at, so the refusal path restores them
    // too. Note that the setters take the context first and the handler second.
    xmlSetGenericErrorFunc(generic_ctx, generic);
    xmlSetStructuredErrorFunc(structured_ctx, structured);
    if (nullptr == doc) {
        return false;
    }
    xmlFreeDoc(doc);
    return true;
}

} // namespace

// Gate for topology XML in two stages: libxml2 must accept the whole text, then each "<object"
// start tag must carry cpuset and complete_cpuset together or not at all, and likewise nodeset and
// complete_nodeset. A tag with cpuset="0x1" but no complete_cpuset makes the whole text refused.
// Values are not examined.
bool xml_text_ok(const char *xml, size_t len)
{
    if (nullptr == xml || !well_formed(xml, len)) {
        return false;
    }
    const std::string_view x(xml, len);
    constexpr std::string_view tag = "<object";
    for (size_t at = x.find(tag); std::string_view::npos != at; at = x.find(tag, at)) {
        size_t i = at + tag.size();
        // The character after "<object" must end the name. For a longer name such as "<objects"
        // the search resumes behind the matched part, so the loop moves forward and does not find
        // the same place again.
        if (i < x.size() && '>' != x[i] && '/' != x[i] && ' ' != x[i] && '\t' != x[i] &&
            '\n' != x[i] && '\r' != x[i]) {
            at = i; /* another element whose name starts the same way */
            continue;
        }
        bool cpuset = false, complete_cpuset = false, nodeset = false, complete_nodeset = false;
        const bool closed = read_attributes(x, i, [&](std::string_view attr) {
            cpuset |= ("cpuset" == attr);
            complete_cpuset |= ("complete_cpuset" == attr);
            nodeset |= ("nodeset" == attr);
            complete_nodeset |= ("complete_nodeset" == attr);
        });
        if (!closed || cpuset != complete_cpuset || nodeset != complete_nodeset) {
            return false;
        }
        at = i;
    }
    return true;
}

// Turns a list text into a new bitmap, which the caller must release with hwloc_bitmap_free or
// hand on. Null stands for both a refused text and a failed allocation, so callers cannot tell the
// two apart.
hwloc_bitmap_t parse_list(const char *text, size_t len)
{
    if (!list_text_ok(text, len)) {
        return nullptr;
    }
    // hwloc reads up to a terminating null, while the caller's text is bounded by len, so a
    // terminated copy is made. The copy may throw, hence the guard.
    std::string copy;
    if (DUVA_SUCCESS != duva::cxx_guard([&] {
            copy.assign(text, len);
            return DUVA_SUCCESS;
        })) {
        return nullptr;
    }
    hwloc_bitmap_t b = hwloc_bitmap_alloc();
    if (nullptr == b) {
        return nullptr;
    }
    // A fresh bitmap is already the empty set, so an empty text needs no parsing and gives an
    // empty bitmap rather than null.
    if (!copy.empty() && 0 != hwloc_bitmap_list_sscanf(b, copy.c_str())) {
        hwloc_bitmap_free(b);
        return nullptr;
    }
    return b;
}

// Gives code outside this file's unnamed namespace the same topology handle the calculations use.
// The handle is borrowed: it must not be destroyed by the caller, and it may be null.
hwloc_topology_t process_topology()
{
    return own_topology();
}

} // namespace duva::hwloc

extern "C" {

// Writes a cpuset as its source, a colon and the list form: processors 0 to 3 and 8 become
// "hwloc:0-3,8". duva_hwloc_parse_cpuset_string reads this form back. The output is null whenever
// an error is returned, provided the output pointer itself was given. A cpuset of another source
// is declined rather than treated as an error.
duva_status_t duva_hwloc_generate_cpuset_string(const duva_cpuset_t *cpuset,
                                                char **cpuset_string) noexcept
{
    if (nullptr == cpuset_string) {
        return DUVA_ERR_BAD_PARAM;
    }
    *cpuset_string = nullptr;
    if (nullptr == cpuset || nullptr == cpuset->bitmap) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_hwloc_source_is_hwloc(cpuset->source)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    return duva::cxx_guard([&]() -> duva_status_t {
        std::string list;
        if (!list_of(static_cast<hwloc_const_bitmap_t>(cpuset->bitmap), list)) {
            return DUVA_ERR_NOMEM;
        }
        *cpuset_string = duva_strdup(("hwloc:" + list).c_str());
        return (nullptr == *cpuset_string) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    });
}

// Reverse of duva_hwloc_generate_cpuset_string. A text without a colon is a bad parameter, while
// one whose source is not hwloc is left to another handler. On success the cpuset owns both the
// source string and the bitmap. Earlier values in it are overwritten without being freed, so pass
// one that holds nothing.
duva_status_t duva_hwloc_parse_cpuset_string(const char *cpuset_string,
                                             duva_cpuset_t *cpuset) noexcept
{
    if (nullptr == cpuset_string || nullptr == cpuset) {
        return DUVA_ERR_BAD_PARAM;
    }
    const char *colon = strchr(cpuset_string, ':');
    if (nullptr == colon) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_hwloc_source_is_hwloc(cpuset_string) || colon - cpuset_string < 5) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    /* The text may come from a peer: a list that is not one, or that names
     * processors beyond any machine, is refused. */
    hwloc_bitmap_t b = duva::hwloc::parse_list(colon + 1, strlen(colon + 1));
    if (nullptr == b) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Both allocations succeed before either field is written, so a failure leaves the caller's
    // cpuset exactly as it was.
    char *source = duva_strdup("hwloc");
    if (nullptr == source) {
        hwloc_bitmap_free(b);
        return DUVA_ERR_NOMEM;
    }
    cpuset->source = source;
    cpuset->bitmap = b;
    return DUVA_SUCCESS;
}

// Lists, for each kind of object in the topology, the logical indexes of the objects that overlap
// the cpuset. Each entry is a two-letter tag followed directly by a list, with entries joined by
// colons: "SK0:L30:CR0-1:HT0-3:NM0" has package 0, L3 cache 0, cores 0-1, hardware threads 0-3 and
// NUMA node 0.
duva_status_t duva_hwloc_generate_locality_string(const duva_cpuset_t *cpuset,
                                                  char **locality) noexcept
{
    if (nullptr == locality) {
        return DUVA_ERR_BAD_PARAM;
    }
    *locality = nullptr;
    if (nullptr == cpuset || !duva_hwloc_source_is_hwloc(cpuset->source)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    auto bitmap = static_cast<hwloc_const_bitmap_t>(cpuset->bitmap);
    hwloc_topology_t topo = own_topology();
    // A full bitmap means no restriction, so it says nothing about locality. This case and a
    // missing topology return success with a null string, which callers must be ready for.
    if (nullptr == bitmap || hwloc_bitmap_isfull(bitmap) || nullptr == topo) {
        return DUVA_SUCCESS;
    }
    return duva::cxx_guard([&]() -> duva_status_t {
        Bitmap marks(hwloc_bitmap_alloc());
        if (!marks) {
            return DUVA_ERR_NOMEM;
        }
        std::string out;
        auto add_level = [&](int depth, const char *tag) -> bool {
            // The marks bitmap is shared by all levels, so it must be cleared first or indexes
            // from the previous level would leak into this one.
            hwloc_bitmap_zero(marks.get());
            unsigned n = hwloc_get_nbobjs_by_depth(topo, depth);
            for (unsigned i = 0; i < n; ++i) {
                hwloc_obj_t obj = hwloc_get_obj_by_depth(topo, depth, i);
                if (nullptr != obj && nullptr != obj->cpuset &&
                    hwloc_bitmap_intersects(obj->cpuset, bitmap)) {
                    // Logical indexes are hwloc's own numbering within a level and can differ from
                    // the operating system's processor numbers. The lists can therefore be
                    // compared only between processes seeing the same topology.
                    hwloc_bitmap_set(marks.get(), obj->logical_index);
                }
            }
            if (hwloc_bitmap_iszero(marks.get())) {
                return true;
            }
            std::string list;
            if (!list_of(marks.get(), list)) {
                return false;
            }
            out += tag + list + ":";
            return true;
        };
        int depth = hwloc_topology_get_depth(topo);
        // Depth 0 is the root, which every process on the node shares, so the walk starts below
        // it. Levels without a tag, such as groups, are passed over.
        for (int d = 1; d < depth; ++d) {
            const char *tag = nullptr;
            switch (hwloc_get_depth_type(topo, d)) {
            case HWLOC_OBJ_PACKAGE:
                tag = "SK";
                break;
            case HWLOC_OBJ_CORE:
                tag = "CR";
                break;
            case HWLOC_OBJ_PU:
                tag = "HT";
                break;
            case HWLOC_OBJ_L1CACHE:
                tag = "L1";
                break;
            case HWLOC_OBJ_L2CACHE:
                tag = "L2";
                break;
            case HWLOC_OBJ_L3CACHE:
                tag = "L3";
                break;
            case HWLOC_OBJ_NUMANODE:
                tag = "NM";
                break;
            default:
                break;
            }
            if (nullptr != tag && !add_level(d, tag)) {
                return DUVA_ERR_NOMEM;
            }
        }
        // In hwloc 2 the NUMA nodes sit at a special depth outside the main levels, so the loop
        // above does not reach them and they need their own call.
        if (!add_level(HWLOC_TYPE_DEPTH_NUMANODE, "NM")) {
            return DUVA_ERR_NOMEM;
        }
        if (out.empty()) {
            return DUVA_SUCCESS;
        }
        // Each entry ends with a colon; this removes the last one.
        out.pop_back();
        *locality = duva_strdup(out.c_str());
        return (nullptr == *locality) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    });
}

// Compares two locality strings entry by entry and sets one bit for each level where their lists
// overlap. With "hwloc:SK0:CR0-1" and "hwloc:SK0:CR2-3" the packages meet and the cores do not,
// giving SHARE_NODE | SHARE_PACKAGE, 0x4020. Both strings need the "hwloc:" prefix, in any case;
// the tags behind it are matched in upper case only.
duva_status_t duva_hwloc_get_relative_locality(const char *locality1, const char *locality2,
                                               duva_locality_t *loc) noexcept
{
    if (nullptr == locality1 || nullptr == locality2 || nullptr == loc) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (0 != strncasecmp(locality1, "hwloc:", 6) || 0 != strncasecmp(locality2, "hwloc:", 6)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    return duva::cxx_guard([&]() -> duva_status_t {
        auto split = [](const char *s) {
            std::vector<std::string> out;
            std::string cur;
            for (; '\0' != *s; ++s) {
                if (':' == *s) {
                    // Empty pieces are dropped, so doubled or trailing colons do no harm.
                    if (!cur.empty()) {
                        out.push_back(cur);
                    }
                    cur.clear();
                } else {
                    cur += *s;
                }
            }
            if (!cur.empty()) {
                out.push_back(cur);
            }
            return out;
        };
        const std::vector<std::string> first = split(locality1 + 6);
        const std::vector<std::string> second = split(locality2 + 6);
        // Sharing the node is the starting point, not something tested: the caller must pass
        // strings of processes on the same node.
        duva_locality_t mask = DUVA_LOCALITY_SHARE_NODE;
        duva_status_t rc = DUVA_SUCCESS;
        for (const std::string &e1 : first) {
            if (e1.size() < 2) {
                continue;
            }
            const std::string tag = e1.substr(0, 2);
            const std::string *e2 = nullptr;
            // The first entry of the second string with the same tag is used; later ones with that
            // tag are ignored. A level found in one string only adds no bit.
            for (const std::string &e : second) {
                if (e.size() >= 2 && 0 == e.compare(0, 2, tag)) {
                    e2 = &e;
                    break;
                }
            }
            if (nullptr == e2) {
                continue;
            }
            /* Lists from peers: an unreadable one shares nothing. */
            Bitmap b1(duva::hwloc::parse_list(e1.c_str() + 2, e1.size() - 2));
            Bitmap b2(duva::hwloc::parse_list(e2->c_str() + 2, e2->size() - 2));
            if (!b1 || !b2 || !hwloc_bitmap_intersects(b1.get(), b2.get())) {
                continue;
            }
            if ("NM" == tag) {
                mask |= DUVA_LOCALITY_SHARE_NUMA;
            } else if ("SK" == tag) {
                mask |= DUVA_LOCALITY_SHARE_PACKAGE;
            } else if ("L3" == tag) {
                mask |= DUVA_LOCALITY_SHARE_L3CACHE;
            } else if ("L2" == tag) {
                mask |= DUVA_LOCALITY_SHARE_L2CACHE;
            } else if ("L1" == tag) {
                mask |= DUVA_LOCALITY_SHARE_L1CACHE;
            } else if ("CR" == tag) {
                mask |= DUVA_LOCALITY_SHARE_CORE;
            } else if ("HT" == tag) {
                mask |= DUVA_LOCALITY_SHARE_HWTHREAD;
            } else {
                // Reached only when both strings carry the unknown tag with overlapping lists. The
                // loop goes on, so the caller gets the bits of the known levels along with
                // DUVA_ERROR.
                duva_output(0, "UNRECOGNIZED LOCALITY %s", e1.c_str());
                rc = DUVA_ERROR;
            }
        }
        *loc = mask;
        return rc;
    });
}

// Fills in the processors the caller is bound to, as a process or as a single thread. A null
// source is set to "hwloc", and a source naming something else is declined. The new bitmap belongs
// to the cpuset; an earlier one is replaced without being freed.
duva_status_t duva_hwloc_get_cpuset(duva_cpuset_t *cpuset, int binding) noexcept
{
    if (nullptr == cpuset) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr != cpuset->source && !duva_hwloc_source_is_hwloc(cpuset->source)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    if (DUVA_CPUBIND_PROCESS != binding && DUVA_CPUBIND_THREAD != binding) {
        return DUVA_ERR_BAD_PARAM;
    }
    hwloc_bitmap_t b = hwloc_bitmap_alloc();
    if (nullptr == b) {
        return DUVA_ERR_NOMEM;
    }
    int failed;
    // A test cpuset, when there is one, takes the place of the real binding and works without a
    // topology. It is read in hwloc's mask form, such as "0x0000000f" for processors 0 to 3, not
    // in the list form used elsewhere here.
    if (const char *test = duva::hwloc::test_cpuset(); nullptr != test) {
        failed = hwloc_bitmap_sscanf(b, test);
    } else if (nullptr != own_topology()) {
        failed = hwloc_get_cpubind(own_topology(), b,
                                   DUVA_CPUBIND_PROCESS == binding ? HWLOC_CPUBIND_PROCESS
                                                                   : HWLOC_CPUBIND_THREAD);
    } else {
        failed = -1;
    }
    // An unreadable test text, a failed query and a missing topology all end here: the bitmap
    // becomes null and the source stays as it was.
    if (0 != failed) {
        hwloc_bitmap_free(b);
        cpuset->bitmap = nullptr;
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    if (nullptr == cpuset->source) {
        cpuset->source = duva_strdup("hwloc");
        if (nullptr == cpuset->source) {
            hwloc_bitmap_free(b);
            return DUVA_ERR_NOMEM;
        }
    }
    cpuset->bitmap = b;
    return DUVA_SUCCESS;
}

// Succeeds when one PCI device in the given topology has both the vendor and the class asked for;
// a vendor match on one device and a class match on another do not count. No topology, no PCI
// devices and no match all give DUVA_ERR_NOT_AVAILABLE.
duva_status_t duva_hwloc_check_vendor(duva_topology_t *topo, unsigned short vendorID,
                                      unsigned short classID) noexcept
{
    if (nullptr == topo || !duva_hwloc_source_is_hwloc(topo->source)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    auto t = static_cast<hwloc_topology_t>(topo->topology);
    if (nullptr == t) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    hwloc_obj_t obj = hwloc_get_obj_by_type(t, HWLOC_OBJ_PCI_DEVICE, 0);
    if (nullptr == obj) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    const int depth = obj->depth;
    // Cousins are the objects of one depth across the whole topology, so following them from the
    // first PCI device visits the others whichever bridge they sit behind.
    for (; nullptr != obj && obj->depth == depth; obj = obj->next_cousin) {
        if (obj->attr->pcidev.vendor_id == vendorID && obj->attr->pcidev.class_id == classID) {
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_NOT_AVAILABLE;
}

} // extern "C"
