/*
 * The linux fork-and-exec module: forks each child on the progress thread,
 * wires its standard streams, closes every other descriptor, resets its
 * signals and executes its program. A child that fails before its program
 * runs reports why over an error pipe and exits with status 1.
 *
 * Error-pipe message (native byte order): five 32-bit fields (fatal flag in
 * the first byte, exit status, length of the help file name, of the topic,
 * of the rendered text), then the three texts without terminators.
 */
#ifndef DUVA_MCA_PFEXEC_LINUX_PFEXEC_LINUX_H
#define DUVA_MCA_PFEXEC_LINUX_PFEXEC_LINUX_H

#include "mca/mca.h"
#include "mca/pfexec/pfexec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The component's record, defined in pfexec_linux_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_pfexec_linux_component;

extern duva_pfexec_base_module_t duva_pfexec_linux_module;

/* Longest help file name or topic an error-pipe message may carry. */
#define DUVA_PFEXEC_LINUX_MAX_NAME 511
/* Longest rendered text an error-pipe message may carry. */
#define DUVA_PFEXEC_LINUX_MAX_TEXT (1024 * 1024)

/* Reads the error-pipe messages of a child of cmd from fd until its end:
 * 0 when the pipe ends without a fatal message (the program runs),
 * DUVA_EVENT_SYS_OTHER for a fatal message or a message whose lengths are
 * out of bounds, or the failure of a read. Each message's non-empty text
 * is written to standard error. fd stays the caller's. */
duva_status_t duva_pfexec_linux_read_child_messages(int fd, const char *cmd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PFEXEC_LINUX_PFEXEC_LINUX_H */
