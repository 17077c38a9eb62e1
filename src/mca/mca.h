/*
 * The component record: the fixed header every component of every framework
 * begins with, whether it is linked into the library or exported by a
 * plug-in under the name "mca_<framework>_<component>_component".
 *
 * The layout is the contract between the library and plug-ins built apart
 * from it, so it is spelt out byte for byte and checked at compile time: the
 * record is 260 bytes long (4-byte alignment) and the framework's own data
 * follows it directly. A framework defines its component type as
 *
 *     typedef struct {
 *         duva_mca_base_component_t base;
 *         int32_t priority;            (offset 260)
 *     } duva_pdl_base_component_t;
 *
 * Plain C, usable from C and C++ components alike.
 */
#ifndef DUVA_MCA_MCA_H
#define DUVA_MCA_MCA_H

#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version of the component record; only 2.1 is accepted. */
#define DUVA_MCA_BASE_VERSION_MAJOR 2
#define DUVA_MCA_BASE_VERSION_MINOR 1
#define DUVA_MCA_BASE_VERSION_RELEASE 0

/* Field sizes, terminator included. */
#define DUVA_MCA_BASE_MAX_PROJECT_NAME_LEN 15
#define DUVA_MCA_BASE_MAX_TYPE_NAME_LEN 31
#define DUVA_MCA_BASE_MAX_COMPONENT_NAME_LEN 63

/* Version the library's own components carry. */
#define DUVA_MCA_PROJECT_MAJOR_VERSION 5
#define DUVA_MCA_PROJECT_MINOR_VERSION 0
#define DUVA_MCA_PROJECT_RELEASE_VERSION 0

/* Component flags: bit value 2 marks a checkpoint-ready component. */
#define DUVA_MCA_BASE_METADATA_PARAM_NONE 0x0u
#define DUVA_MCA_BASE_METADATA_PARAM_CHECKPOINT 0x2u

/* What a component's query hands back; each framework defines the real
 * table, so the base only ever passes a pointer to it along. */
typedef struct duva_mca_base_module_t duva_mca_base_module_t;

typedef int (*duva_mca_base_open_component_fn_t)(void);
typedef int (*duva_mca_base_close_component_fn_t)(void);
typedef int (*duva_mca_base_query_component_fn_t)(duva_mca_base_module_t **module, int *priority);
typedef int (*duva_mca_base_register_component_params_fn_t)(void);

/* 4-byte packing keeps the record at 260 bytes, so that framework data
 * begins at offset 260 as plug-ins expect. The function references still sit
 * at 8-byte offsets. */
#pragma pack(push, 4)
typedef struct duva_mca_base_component_t {
    int32_t duva_mca_major_version;   /* 0: interface major, 2 */
    int32_t duva_mca_minor_version;   /* 4: interface minor, 1 */
    int32_t duva_mca_release_version; /* 8: interface release, 0 */
    char duva_mca_project_name[DUVA_MCA_BASE_MAX_PROJECT_NAME_LEN + 1]; /* 12 */
    int32_t duva_mca_project_major_version;                             /* 28 */
    int32_t duva_mca_project_minor_version;
    int32_t duva_mca_project_release_version;
    char duva_mca_type_name[DUVA_MCA_BASE_MAX_TYPE_NAME_LEN + 1]; /* 40: framework */
    int32_t duva_mca_type_major_version;                          /* 72 */
    int32_t duva_mca_type_minor_version;
    int32_t duva_mca_type_release_version;
    char duva_mca_component_name[DUVA_MCA_BASE_MAX_COMPONENT_NAME_LEN + 1]; /* 84 */
    int32_t duva_mca_component_major_version;                               /* 148 */
    int32_t duva_mca_component_minor_version;
    int32_t duva_mca_component_release_version;
    duva_mca_base_open_component_fn_t duva_mca_open_component;                       /* 160 */
    duva_mca_base_close_component_fn_t duva_mca_close_component;                     /* 168 */
    duva_mca_base_query_component_fn_t duva_mca_query_component;                     /* 176 */
    duva_mca_base_register_component_params_fn_t duva_mca_register_component_params; /* 184 */
    char reserved[32];                                                               /* 192 */
    uint32_t duva_mca_component_flags;                                               /* 224 */
    char reserved2[32];                                                              /* 228 */
} duva_mca_base_component_t;
#pragma pack(pop)

#ifdef __cplusplus
#define DUVA_MCA_STATIC_ASSERT_(cond, msg) static_assert(cond, msg)
#else
#define DUVA_MCA_STATIC_ASSERT_(cond, msg) _Static_assert(cond, msg)
#endif

/* Whether FIELD of the record begins at byte OFFSET. */
#define DUVA_MCA_AT_(FIELD, OFFSET) (offsetof(duva_mca_base_component_t, FIELD) == (OFFSET))
DUVA_MCA_STATIC_ASSERT_(DUVA_MCA_AT_(duva_mca_major_version, 0) &&
                            DUVA_MCA_AT_(duva_mca_minor_version, 4) &&
                            DUVA_MCA_AT_(duva_mca_release_version, 8),
                        "interface version at 0, 4 and 8");
DUVA_MCA_STATIC_ASSERT_(DUVA_MCA_AT_(duva_mca_project_name, 12) &&
                            DUVA_MCA_AT_(duva_mca_project_major_version, 28) &&
                            DUVA_MCA_AT_(duva_mca_type_name, 40) &&
                            DUVA_MCA_AT_(duva_mca_type_major_version, 72) &&
                            DUVA_MCA_AT_(duva_mca_component_name, 84) &&
                            DUVA_MCA_AT_(duva_mca_component_major_version, 148),
                        "project, framework and component at 12, 40 and 84, each name "
                        "followed by its version");
DUVA_MCA_STATIC_ASSERT_(DUVA_MCA_AT_(duva_mca_open_component, 160) &&
                            DUVA_MCA_AT_(duva_mca_close_component, 168) &&
                            DUVA_MCA_AT_(duva_mca_query_component, 176) &&
                            DUVA_MCA_AT_(duva_mca_register_component_params, 184),
                        "open, close, query and register functions at 160 to 184");
DUVA_MCA_STATIC_ASSERT_(DUVA_MCA_AT_(reserved, 192) &&
                            DUVA_MCA_AT_(duva_mca_component_flags, 224) &&
                            DUVA_MCA_AT_(reserved2, 228),
                        "reserved at 192, flags at 224, second reserved block at 228");
#undef DUVA_MCA_AT_
DUVA_MCA_STATIC_ASSERT_(sizeof(duva_mca_base_component_t) == 260, "framework data begins at 260");
DUVA_MCA_STATIC_ASSERT_(sizeof(void (*)(void)) == 8, "function references are 8 bytes");

/*
 * Initialiser of the fixed header, used at the start of every component
 * record (the framework data follows):
 *
 *     DUVA_MCA_BASE_COMPONENT_INIT(pdl, 1, 0, 0, pdlopen, open, close, query, reg)
 *
 * The interface version is 2.1.0, the project "duva" 5.0.0 and the component
 * version the project's; the flags word is 0.
 */
#define DUVA_MCA_BASE_COMPONENT_INIT_FLAGS(FRAMEWORK, FW_MAJOR, FW_MINOR, FW_RELEASE, COMPONENT,   \
                                           OPEN, CLOSE, QUERY, REGISTER, FLAGS)                    \
    DUVA_MCA_BASE_COMPONENT_INIT_NAMED(#FRAMEWORK, FW_MAJOR, FW_MINOR, FW_RELEASE, #COMPONENT,     \
                                       OPEN, CLOSE, QUERY, REGISTER, FLAGS)
/* The same with the framework's and the component's names given as texts. */
#define DUVA_MCA_BASE_COMPONENT_INIT_NAMED(FRAMEWORK_NAME, FW_MAJOR, FW_MINOR, FW_RELEASE,         \
                                           COMPONENT_NAME, OPEN, CLOSE, QUERY, REGISTER, FLAGS)    \
    {                                                                                              \
        DUVA_MCA_BASE_VERSION_MAJOR, DUVA_MCA_BASE_VERSION_MINOR, DUVA_MCA_BASE_VERSION_RELEASE,   \
            "duva", DUVA_MCA_PROJECT_MAJOR_VERSION, DUVA_MCA_PROJECT_MINOR_VERSION,                \
            DUVA_MCA_PROJECT_RELEASE_VERSION, FRAMEWORK_NAME, FW_MAJOR, FW_MINOR, FW_RELEASE,      \
            COMPONENT_NAME, DUVA_MCA_PROJECT_MAJOR_VERSION, DUVA_MCA_PROJECT_MINOR_VERSION,        \
            DUVA_MCA_PROJECT_RELEASE_VERSION, OPEN, CLOSE, QUERY, REGISTER, {0}, FLAGS,            \
        {                                                                                          \
            0                                                                                      \
        }                                                                                          \
    }
#define DUVA_MCA_BASE_COMPONENT_INIT(FRAMEWORK, FW_MAJOR, FW_MINOR, FW_RELEASE, COMPONENT, OPEN,   \
                                     CLOSE, QUERY, REGISTER)                                       \
    DUVA_MCA_BASE_COMPONENT_INIT_FLAGS(FRAMEWORK, FW_MAJOR, FW_MINOR, FW_RELEASE, COMPONENT, OPEN, \
                                       CLOSE, QUERY, REGISTER, DUVA_MCA_BASE_METADATA_PARAM_NONE)

/* A component record is exported under this name whether it is built into
 * the library or into a plug-in, so the same source serves both. */
#define DUVA_MCA_COMPONENT_SYMBOL(FRAMEWORK, COMPONENT) mca_##FRAMEWORK##_##COMPONENT##_component
#define DUVA_MCA_COMPONENT_EXPORT DUVA_EXPORT

/* Format of the exported record's name, of (framework, component). */
#define DUVA_MCA_COMPONENT_SYMBOL_FORMAT "mca_%s_%s_component"

#ifdef __cplusplus
}

#include <type_traits>

/* The fixed header of a component record. A record either is the header or
 * starts with it as its member "base" (or, in pinstalldirs, "component"),
 * possibly nested; this reaches it without a cast, in constant expressions,
 * for the generated lists of built-in components. */
template <typename Record>
constexpr const duva_mca_base_component_t *duva_mca_base_component_of(const Record &record)
{
    if constexpr (std::is_same_v<Record, duva_mca_base_component_t>) {
        return &record;
    } else if constexpr (requires { record.base; }) {
        return duva_mca_base_component_of(record.base);
    } else {
        return duva_mca_base_component_of(record.component);
    }
}

namespace duva::mca
{
/* Open, close or parameter registration of a component that has nothing to
 * set up, tear down or register: 0. */
inline int nothing_to_do() noexcept
{
    return DUVA_SUCCESS;
}

/* Query of a component that always offers its one module, Module, at
 * Priority. The module stays the component's; the caller only refers to
 * it. */
template <auto &Module, int Priority>
int offer_module(duva_mca_base_module_t **module, int *priority) noexcept
{
    *priority = Priority;
    *module = static_cast<duva_mca_base_module_t *>(
        const_cast<void *>(static_cast<const void *>(&Module)));
    return DUVA_SUCCESS;
}
} // namespace duva::mca

/*
 * Defines the exported record of a component whose query always offers its
 * one module, MODULE, at PRIORITY, so that a component file states only
 * what sets it apart:
 *
 *     DUVA_MCA_MODULE_COMPONENT(plog, 1, stdfd, duva_plog_stdfd_module, 5,
 *                               duva::mca::nothing_to_do, duva::mca::nothing_to_do, nullptr);
 *
 * The framework's interface version is FW_MAJOR.0.0; OPEN, CLOSE and
 * REGISTER fill their slots as given (nullptr leaves one empty). The
 * record's declaration, in the component's header, exports it.
 */
#define DUVA_MCA_MODULE_COMPONENT(FRAMEWORK, FW_MAJOR, COMPONENT, MODULE, PRIORITY, OPEN, CLOSE,   \
                                  REGISTER)                                                        \
    extern "C" const duva_mca_base_component_t mca_##FRAMEWORK##_##COMPONENT##_component =         \
        DUVA_MCA_BASE_COMPONENT_INIT_NAMED(#FRAMEWORK, FW_MAJOR, 0, 0, #COMPONENT, OPEN, CLOSE,    \
                                           (&duva::mca::offer_module<MODULE, PRIORITY>), REGISTER, \
                                           DUVA_MCA_BASE_METADATA_PARAM_NONE)
#endif

#endif /* DUVA_MCA_MCA_H */
