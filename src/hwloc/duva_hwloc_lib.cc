/*
 * hwloc and libxml2 opened on first use.
 *
 * A client that never touches a topology (most of them: a process that
 * joins a job, exchanges data and leaves) should not pay for these two
 * libraries. Linked in, they bring libxml2's own dependencies (ICU, the C++
 * runtime, lzma, udev) into every process: about a third of a client's
 * instructions before main go to relocating them, and their pages are most
 * of a client's resident memory above a plain C program's.
 *
 * So the library is not linked with them. This file defines, under their
 * own names, the hwloc and libxml2 functions the library calls (also those
 * that hwloc's inline helpers call), each of which opens the real library
 * the first time any of them is called and then calls through to it. The
 * definitions are hidden: they never leave the shared library (the version
 * script keeps them local too) and a program linking the static library
 * exports none of them, so nothing outside the library binds to them.
 *
 * When a library cannot be opened, or lacks one of the functions, the calls
 * that start work with it fail as they would for any other reason (no
 * topology, no bitmap, an XML text refused); the others cannot be reached,
 * since they take an object only a successful call hands out.
 */
#include <dlfcn.h>
#include <hwloc.h>
#include <hwloc/shmem.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <type_traits>

#ifndef DUVA_HWLOC_SONAME
#error "DUVA_HWLOC_SONAME names the hwloc library to open (set by the build)"
#endif
#ifndef DUVA_LIBXML2_SONAME
#error "DUVA_LIBXML2_SONAME names the libxml2 library to open (set by the build)"
#endif

namespace
{

#define DUVA_HWLOC_FUNCTIONS(X)                                                                    \
    X(hwloc_bitmap_alloc)                                                                          \
    X(hwloc_bitmap_dup)                                                                            \
    X(hwloc_bitmap_free)                                                                           \
    X(hwloc_bitmap_intersects)                                                                     \
    X(hwloc_bitmap_isfull)                                                                         \
    X(hwloc_bitmap_isincluded)                                                                     \
    X(hwloc_bitmap_iszero)                                                                         \
    X(hwloc_bitmap_list_asprintf)                                                                  \
    X(hwloc_bitmap_list_sscanf)                                                                    \
    X(hwloc_bitmap_set)                                                                            \
    X(hwloc_bitmap_snprintf)                                                                       \
    X(hwloc_bitmap_sscanf)                                                                         \
    X(hwloc_bitmap_zero)                                                                           \
    X(hwloc_free_xmlbuffer)                                                                        \
    X(hwloc_get_cpubind)                                                                           \
    X(hwloc_get_depth_type)                                                                        \
    X(hwloc_get_nbobjs_by_depth)                                                                   \
    X(hwloc_get_obj_by_depth)                                                                      \
    X(hwloc_get_type_depth)                                                                        \
    X(hwloc_obj_attr_snprintf)                                                                     \
    X(hwloc_obj_type_snprintf)                                                                     \
    X(hwloc_shmem_topology_adopt)                                                                  \
    X(hwloc_shmem_topology_get_length)                                                             \
    X(hwloc_shmem_topology_write)                                                                  \
    X(hwloc_topology_destroy)                                                                      \
    X(hwloc_topology_dup)                                                                          \
    X(hwloc_topology_export_xmlbuffer)                                                             \
    X(hwloc_topology_get_depth)                                                                    \
    X(hwloc_topology_get_support)                                                                  \
    X(hwloc_topology_init)                                                                         \
    X(hwloc_topology_load)                                                                         \
    X(hwloc_topology_set_flags)                                                                    \
    X(hwloc_topology_set_io_types_filter)                                                          \
    X(hwloc_topology_set_xml)                                                                      \
    X(hwloc_topology_set_xmlbuffer)

#define DUVA_LIBXML2_FUNCTIONS(X)                                                                  \
    X(__xmlGenericError)                                                                           \
    X(__xmlGenericErrorContext)                                                                    \
    X(__xmlStructuredError)                                                                        \
    X(__xmlStructuredErrorContext)                                                                 \
    X(xmlFreeDoc)                                                                                  \
    X(xmlInitParser)                                                                               \
    X(xmlReadMemory)                                                                               \
    X(xmlSetGenericErrorFunc)                                                                      \
    X(xmlSetStructuredErrorFunc)

#define DUVA_SLOT(name) decltype(&::name) name;

struct HwlocCalls {
    DUVA_HWLOC_FUNCTIONS(DUVA_SLOT)
};

struct Libxml2Calls {
    DUVA_LIBXML2_FUNCTIONS(DUVA_SLOT)
};

#undef DUVA_SLOT

/* Opens soname and hands fill a binder that sets each slot; false (and the library
 * closed again) when it cannot be opened or lacks a function. */
template <typename Fill> bool open_library(const char *soname, Fill fill)
{
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (nullptr == handle) {
        return false;
    }
    bool complete = true;
    fill([&](auto &slot, const char *name) {
        void *sym = dlsym(handle, name);
        complete = complete && nullptr != sym;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    });
    if (!complete) {
        (void) dlclose(handle);
    }
    return complete;
}

#define DUVA_FILL(name) bind(calls.name, #name);

/* The library's calls, opened by the first caller (the static's
 * initialisation makes the others wait); none when it is not available.
 * It stays open until the process ends. */
const HwlocCalls *hwloc_calls()
{
    static HwlocCalls calls;
    static const bool ready =
        open_library(DUVA_HWLOC_SONAME, [](auto bind) { DUVA_HWLOC_FUNCTIONS(DUVA_FILL) });
    return ready ? &calls : nullptr;
}

const Libxml2Calls *libxml2_calls()
{
    static Libxml2Calls calls;
    static const bool ready =
        open_library(DUVA_LIBXML2_SONAME, [](auto bind) { DUVA_LIBXML2_FUNCTIONS(DUVA_FILL) });
    return ready ? &calls : nullptr;
}

#undef DUVA_FILL

/* What the error handler accessors hand out while libxml2 is not
 * available: slots nobody but the caller reads. */
xmlGenericErrorFunc unused_generic_error = nullptr;
xmlStructuredErrorFunc unused_structured_error = nullptr;
void *unused_error_context = nullptr;

} // namespace

/* Calls name in the opened library with the arguments that follow, or
 * returns failed when the library is not available. */
#define DUVA_HWLOC_CALL(failed, name, ...)                                                         \
    do {                                                                                           \
        const HwlocCalls *calls = hwloc_calls();                                                   \
        if (nullptr == calls) {                                                                    \
            errno = ENOSYS;                                                                        \
            return failed;                                                                         \
        }                                                                                          \
        return calls->name(__VA_ARGS__);                                                           \
    } while (0)

#define DUVA_LIBXML2_CALL(failed, name, ...)                                                       \
    do {                                                                                           \
        const Libxml2Calls *calls = libxml2_calls();                                               \
        if (nullptr == calls) {                                                                    \
            return failed;                                                                         \
        }                                                                                          \
        return calls->name(__VA_ARGS__);                                                           \
    } while (0)

extern "C" {

hwloc_bitmap_t hwloc_bitmap_alloc(void)
{
    DUVA_HWLOC_CALL(nullptr, hwloc_bitmap_alloc);
}

hwloc_bitmap_t hwloc_bitmap_dup(hwloc_const_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(nullptr, hwloc_bitmap_dup, bitmap);
}

void hwloc_bitmap_free(hwloc_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(void(), hwloc_bitmap_free, bitmap);
}

int hwloc_bitmap_intersects(hwloc_const_bitmap_t a, hwloc_const_bitmap_t b)
{
    DUVA_HWLOC_CALL(0, hwloc_bitmap_intersects, a, b);
}

int hwloc_bitmap_isfull(hwloc_const_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(0, hwloc_bitmap_isfull, bitmap);
}

int hwloc_bitmap_isincluded(hwloc_const_bitmap_t sub, hwloc_const_bitmap_t super)
{
    DUVA_HWLOC_CALL(0, hwloc_bitmap_isincluded, sub, super);
}

int hwloc_bitmap_iszero(hwloc_const_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(1, hwloc_bitmap_iszero, bitmap);
}

int hwloc_bitmap_list_asprintf(char **strp, hwloc_const_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(-1, hwloc_bitmap_list_asprintf, strp, bitmap);
}

int hwloc_bitmap_list_sscanf(hwloc_bitmap_t bitmap, const char *__hwloc_restrict string)
{
    DUVA_HWLOC_CALL(-1, hwloc_bitmap_list_sscanf, bitmap, string);
}

int hwloc_bitmap_set(hwloc_bitmap_t bitmap, unsigned id)
{
    DUVA_HWLOC_CALL(-1, hwloc_bitmap_set, bitmap, id);
}

int hwloc_bitmap_snprintf(char *__hwloc_restrict buf, size_t buflen, hwloc_const_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(-1, hwloc_bitmap_snprintf, buf, buflen, bitmap);
}

int hwloc_bitmap_sscanf(hwloc_bitmap_t bitmap, const char *__hwloc_restrict string)
{
    DUVA_HWLOC_CALL(-1, hwloc_bitmap_sscanf, bitmap, string);
}

void hwloc_bitmap_zero(hwloc_bitmap_t bitmap)
{
    DUVA_HWLOC_CALL(void(), hwloc_bitmap_zero, bitmap);
}

void hwloc_free_xmlbuffer(hwloc_topology_t topology, char *xmlbuffer)
{
    DUVA_HWLOC_CALL(void(), hwloc_free_xmlbuffer, topology, xmlbuffer);
}

int hwloc_get_cpubind(hwloc_topology_t topology, hwloc_cpuset_t set, int flags)
{
    DUVA_HWLOC_CALL(-1, hwloc_get_cpubind, topology, set, flags);
}

hwloc_obj_type_t hwloc_get_depth_type(hwloc_topology_t topology, int depth)
{
    DUVA_HWLOC_CALL(static_cast<hwloc_obj_type_t>(-1), hwloc_get_depth_type, topology, depth);
}

unsigned hwloc_get_nbobjs_by_depth(hwloc_topology_t topology, int depth)
{
    DUVA_HWLOC_CALL(0u, hwloc_get_nbobjs_by_depth, topology, depth);
}

hwloc_obj_t hwloc_get_obj_by_depth(hwloc_topology_t topology, int depth, unsigned idx)
{
    DUVA_HWLOC_CALL(nullptr, hwloc_get_obj_by_depth, topology, depth, idx);
}

int hwloc_get_type_depth(hwloc_topology_t topology, hwloc_obj_type_t type)
{
    DUVA_HWLOC_CALL(HWLOC_TYPE_DEPTH_UNKNOWN, hwloc_get_type_depth, topology, type);
}

int hwloc_obj_attr_snprintf(char *__hwloc_restrict string, size_t size, hwloc_obj_t obj,
                            const char *__hwloc_restrict separator, int verbose)
{
    DUVA_HWLOC_CALL(-1, hwloc_obj_attr_snprintf, string, size, obj, separator, verbose);
}

int hwloc_obj_type_snprintf(char *__hwloc_restrict string, size_t size, hwloc_obj_t obj,
                            int verbose)
{
    DUVA_HWLOC_CALL(-1, hwloc_obj_type_snprintf, string, size, obj, verbose);
}

int hwloc_shmem_topology_adopt(hwloc_topology_t *topologyp, int fd, hwloc_uint64_t fileoffset,
                               void *mmap_address, size_t length, unsigned long flags)
{
    DUVA_HWLOC_CALL(-1, hwloc_shmem_topology_adopt, topologyp, fd, fileoffset, mmap_address, length,
                    flags);
}

int hwloc_shmem_topology_get_length(hwloc_topology_t topology, size_t *lengthp, unsigned long flags)
{
    DUVA_HWLOC_CALL(-1, hwloc_shmem_topology_get_length, topology, lengthp, flags);
}

int hwloc_shmem_topology_write(hwloc_topology_t topology, int fd, hwloc_uint64_t fileoffset,
                               void *mmap_address, size_t length, unsigned long flags)
{
    DUVA_HWLOC_CALL(-1, hwloc_shmem_topology_write, topology, fd, fileoffset, mmap_address, length,
                    flags);
}

void hwloc_topology_destroy(hwloc_topology_t topology)
{
    DUVA_HWLOC_CALL(void(), hwloc_topology_destroy, topology);
}

int hwloc_topology_dup(hwloc_topology_t *newtopology, hwloc_topology_t oldtopology)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_dup, newtopology, oldtopology);
}

int hwloc_topology_export_xmlbuffer(hwloc_topology_t topology, char **xmlbuffer, int *buflen,
                                    unsigned long flags)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_export_xmlbuffer, topology, xmlbuffer, buflen, flags);
}

int hwloc_topology_get_depth(hwloc_topology_t __hwloc_restrict topology)
{
    DUVA_HWLOC_CALL(0, hwloc_topology_get_depth, topology);
}

const struct hwloc_topology_support *
hwloc_topology_get_support(hwloc_topology_t __hwloc_restrict topology)
{
    DUVA_HWLOC_CALL(nullptr, hwloc_topology_get_support, topology);
}

int hwloc_topology_init(hwloc_topology_t *topologyp)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_init, topologyp);
}

int hwloc_topology_load(hwloc_topology_t topology)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_load, topology);
}

int hwloc_topology_set_flags(hwloc_topology_t topology, unsigned long flags)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_set_flags, topology, flags);
}

int hwloc_topology_set_io_types_filter(hwloc_topology_t topology, enum hwloc_type_filter_e filter)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_set_io_types_filter, topology, filter);
}

int hwloc_topology_set_xml(hwloc_topology_t __hwloc_restrict topology,
                           const char *__hwloc_restrict xmlpath)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_set_xml, topology, xmlpath);
}

int hwloc_topology_set_xmlbuffer(hwloc_topology_t __hwloc_restrict topology,
                                 const char *__hwloc_restrict buffer, int size)
{
    DUVA_HWLOC_CALL(-1, hwloc_topology_set_xmlbuffer, topology, buffer, size);
}

xmlGenericErrorFunc *__xmlGenericError(void)
{
    DUVA_LIBXML2_CALL(&unused_generic_error, __xmlGenericError);
}

void **__xmlGenericErrorContext(void)
{
    DUVA_LIBXML2_CALL(&unused_error_context, __xmlGenericErrorContext);
}

xmlStructuredErrorFunc *__xmlStructuredError(void)
{
    DUVA_LIBXML2_CALL(&unused_structured_error, __xmlStructuredError);
}

void **__xmlStructuredErrorContext(void)
{
    DUVA_LIBXML2_CALL(&unused_error_context, __xmlStructuredErrorContext);
}

void xmlFreeDoc(xmlDocPtr cur)
{
    DUVA_LIBXML2_CALL(void(), xmlFreeDoc, cur);
}

void xmlInitParser(void)
{
    DUVA_LIBXML2_CALL(void(), xmlInitParser);
}

xmlDocPtr xmlReadMemory(const char *buffer, int size, const char *URL, const char *encoding,
                        int options)
{
    DUVA_LIBXML2_CALL(nullptr, xmlReadMemory, buffer, size, URL, encoding, options);
}

void xmlSetGenericErrorFunc(void *ctx, xmlGenericErrorFunc handler)
{
    DUVA_LIBXML2_CALL(void(), xmlSetGenericErrorFunc, ctx, handler);
}

void xmlSetStructuredErrorFunc(void *ctx, xmlStructuredErrorFunc handler)
{
    DUVA_LIBXML2_CALL(void(), xmlSetStructuredErrorFunc, ctx, handler);
}

} // extern "C"
