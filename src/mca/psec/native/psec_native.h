/*
 * The native psec module: proves the peer's effective user and group.
 *
 * On a TCP connection the peer sends its ids and the server checks them in
 * two steps: first against the kernel's owner of the peer's end of the
 * connection (the claimed user must be that owner, and the claimed group
 * one the owner belongs to), then against the ids the host registered for
 * the peer. A peer whose owner the kernel cannot tell (one on another host)
 * is refused unless the parameter psec_native_allow_unverified is set.
 */
#ifndef DUVA_MCA_PSEC_NATIVE_PSEC_NATIVE_H
#define DUVA_MCA_PSEC_NATIVE_PSEC_NATIVE_H

#include <stdbool.h>

#include "mca/mca.h"
#include "mca/psec/psec.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_psec_module_t duva_native_module;

/* The component's record, defined in psec_native_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_psec_base_component_t mca_psec_native_component;

/* The value of psec_native_allow_unverified (default false). */
extern bool duva_psec_native_allow_unverified;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSEC_NATIVE_PSEC_NATIVE_H */
