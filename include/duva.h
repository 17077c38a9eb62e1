/*
 * The process-management library's public interface. Include this header
 * only; it pulls in the rest.
 */
#ifndef DUVA_H
#define DUVA_H

#include <duva_common.h>
#include <duva_data.h>
#include <duva_events.h>
#include <duva_progress.h>
#include <duva_server.h>
#include <duva_strings.h>
#include <duva_types.h>

#endif /* DUVA_H */
