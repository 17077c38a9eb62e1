/*
 * What the fabric and GPU components share. Each carries environment
 * variables from the node that prepares a launch to the job's processes:
 * allocate harvests the matching variables of the server's own environment
 * into a blob (a buffer of DUVA_ENVAR values, compressed when that helps)
 * added to the launch data under "duva.<framework>.<component>.blob";
 * setup_local finds the component's blob in the launch data and unpacks it
 * into the namespace's environment cache. A fabric component may also make
 * a job key, carried in the same blob and stored as the job's credential
 * where it is unpacked.
 *
 * A component opens only where the node's topology shows one of its PCI
 * devices. A component is its description (below), its parameters and a
 * module table that calls these functions; the same component source
 * builds into the library or as a plug-in.
 */
#ifndef DUVA_MCA_PNET_BASE_PNET_BASE_FAMILY_H
#define DUVA_MCA_PNET_BASE_PNET_BASE_FAMILY_H

#include <stdbool.h>
#include <stdint.h>

#include "duva_common.h"
#include "mca/mca.h"
#include "mca/pnet/pnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The variable that carries a job key. */
#define DUVA_PNET_KEY_ENVAR "ZENA_MCA_nuvo_precondition_transports"

/* One PCI device the component serves: vendor and class. */
typedef struct {
    uint16_t vendor;
    uint16_t klass;
} duva_pnet_device_t;

typedef struct duva_pnet_family_t {
    /* The description, fixed by the component. */
    const char *framework;         /* "pnet" or "pgpu" */
    const char *name;              /* the component's name */
    duva_pnet_device_t devices[2]; /* tried in order; vendor 0 ends the list */
    bool keys;                     /* makes job keys */
    bool static_ports;             /* has the static-port parameters */
    /* collect_inventory answers DUVA_ERR_NOT_SUPPORTED without a topology */
    bool inventory_needs_topology;
    const char *default_include; /* default of include_envars */
    /* Parameter storage and what is split from it. */
    char *include_text;
    char *exclude_text;
    char **include;
    char **exclude;
    char *ipv4_text;
    char *ipv6_text;
    char **ipv4_ports;
    char **ipv6_ports;
} duva_pnet_family_t;

/* Registers the component's parameters and splits them. Returns 0. */
DUVA_INTERNAL_EXPORT int
duva_pnet_family_register(duva_pnet_family_t *family,
                          const duva_mca_base_component_t *component) DUVA_NOEXCEPT;
/* 0 when the node's topology shows one of the family's devices; otherwise
 * the component is not to be used. */
DUVA_INTERNAL_EXPORT int duva_pnet_family_open(duva_pnet_family_t *family) DUVA_NOEXCEPT;
/* Frees what register split. Returns 0. */
DUVA_INTERNAL_EXPORT int duva_pnet_family_close(duva_pnet_family_t *family) DUVA_NOEXCEPT;

/* The module operations. allocate: DUVA_ERR_TAKE_NEXT_OPTION without info;
 * otherwise one blob entry appended to ilist and 0, or the failure with
 * nothing added. setup_local: 0 when the launch data holds no blob of the
 * component; otherwise the unpack status (the end of the bytes is
 * success); variables read before a failure stay in the cache. */
DUVA_INTERNAL_EXPORT duva_status_t duva_pnet_family_allocate(duva_pnet_family_t *family,
                                                             duva_namespace_t *nptr,
                                                             const duva_info_t info[], size_t ninfo,
                                                             duva_list_t *ilist) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t duva_pnet_family_setup_local(duva_pnet_family_t *family,
                                                                duva_nspace_env_cache_t *cache,
                                                                const duva_info_t info[],
                                                                size_t ninfo) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t
duva_pnet_family_collect_inventory(duva_pnet_family_t *family, const duva_info_t directives[],
                                   size_t ndirs, duva_list_t *inventory) DUVA_NOEXCEPT;

/* Job keys. The key is 16 random bytes rendered as four 32-bit words in
 * hexadecimal, "%08x%08x-%08x%08x" (33 characters); a zero word becomes a
 * fixed non-zero one. */

/* Fills out with n random bytes: from getrandom when try_getrandom is
 * set, else (or when that fails) from the device file. False when neither
 * gives them all: there is then no key rather than a guessable one. */
bool duva_pnet_random_bytes(uint8_t *out, size_t n, bool try_getrandom,
                            const char *device) DUVA_NOEXCEPT;
/* Where keys take their bytes; the system's random source (getrandom, then
 * "/dev/urandom") unless a test installs another. */
extern bool (*duva_pnet_key_source)(uint8_t out[16]);
/* The text of a key of those bytes (a new text the caller frees); NULL
 * without memory. */
char *duva_pnet_render_key(const uint8_t bytes[16]) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

namespace duva::pnet
{

/* A family component's parts: its open, close and parameter registration,
 * and its module, each calling the shared functions above with Family. */
template <duva_pnet_family_t *Family, const duva_mca_base_component_t *Component>
struct FamilyComponent {
    static int open() noexcept { return duva_pnet_family_open(Family); }
    static int close() noexcept { return duva_pnet_family_close(Family); }
    static int register_params() noexcept { return duva_pnet_family_register(Family, Component); }

    static duva_status_t allocate(duva_namespace_t *nptr, const duva_info_t info[], size_t ninfo,
                                  duva_list_t *ilist) noexcept
    {
        return duva_pnet_family_allocate(Family, nptr, info, ninfo, ilist);
    }
    static duva_status_t setup_local(duva_nspace_env_cache_t *cache, const duva_info_t info[],
                                     size_t ninfo) noexcept
    {
        return duva_pnet_family_setup_local(Family, cache, info, ninfo);
    }
    static duva_status_t collect_inventory(const duva_info_t directives[], size_t ndirs,
                                           duva_list_t *inventory) noexcept
    {
        return duva_pnet_family_collect_inventory(Family, directives, ndirs, inventory);
    }
    /* Delivered inventory is taken without a look. */
    static duva_status_t deliver_inventory(const duva_info_t *, size_t, const duva_info_t *,
                                           size_t) noexcept
    {
        return DUVA_SUCCESS;
    }

    /* The module (a pnet or pgpu module record) named name, whose setup
     * slot is SetupLocal; the slots a family does not fill stay empty. */
    template <typename Module, auto SetupLocal> static constexpr Module module(const char *name)
    {
        Module m{};
        m.name = name;
        m.allocate = allocate;
        m.*SetupLocal = setup_local;
        m.collect_inventory = collect_inventory;
        m.deliver_inventory = deliver_inventory;
        return m;
    }
};

} // namespace duva::pnet

/* Defines the record of the family component COMPONENT of FRAMEWORK (pnet or
 * pgpu), described by FAMILY, whose query offers MODULE at PRIORITY. */
#define DUVA_PNET_FAMILY_COMPONENT(FRAMEWORK, COMPONENT, FAMILY, MODULE, PRIORITY)                 \
    namespace                                                                                      \
    {                                                                                              \
    using FamilyParts =                                                                            \
        duva::pnet::FamilyComponent<&FAMILY, &mca_##FRAMEWORK##_##COMPONENT##_component>;          \
    }                                                                                              \
    DUVA_MCA_MODULE_COMPONENT(FRAMEWORK, 1, COMPONENT, MODULE, PRIORITY, FamilyParts::open,        \
                              FamilyParts::close, FamilyParts::register_params)
#endif

#endif /* DUVA_MCA_PNET_BASE_PNET_BASE_FAMILY_H */
