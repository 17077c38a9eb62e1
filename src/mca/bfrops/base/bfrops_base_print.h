/*
 * Text forms of data: one printer per data type, producing a newly
 * allocated human-readable text of one value for diagnostics. The wire
 * versions "v41", "v4", "v3" and "v21" register these printers in their
 * type tables; duva_bfrops_base_print dispatches through such a table.
 *
 * Every printer has the same signature: (output, prefix, source, type).
 * On success *output receives a new text the caller frees with free();
 * on failure nothing is stored. A NULL prefix stands for one blank. The
 * source is the text itself for DUVA_STRING, DUVA_REGEX and
 * DUVA_PROC_NSPACE, the address itself for DUVA_POINTER, and a reference to
 * the scalar or record for every other type. The printers keep no state,
 * lock nothing and may run on any thread.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PRINT_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PRINT_H

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The source arrives as an untyped pointer, so the compiler accepts any address and cannot tell
   whether it fits the printer. Because the signatures are identical, one function pointer type can
   hold every printer; changing a parameter in one of them means changing all of them and the
   tables that store them. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_bool(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* C linkage rules out overloading, which is why each data type needs a printer with a name of its
   own. A new printer has to be declared inside the extern "C" block too, or C and C++ callers
   would look for different symbols. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_byte(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Pass the characters themselves: for char *s the argument is s, not &s. Both compile, since
   either converts to const void *, but &s would make the bytes of the pointer be read as text. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_string(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_size(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_pid(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* For a variable n the argument is &n. Passing n itself by way of a cast would turn its value into
   an address, so a value of 5 would be read from address 5. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_int(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_int8(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* The object behind the reference must have exactly the width the type calls for, as nothing is
   converted on the way in. If a 4-byte int holding 5 is read as 2 bytes, a little-endian machine
   yields 5 but a big-endian one yields 0, so such a mistake can go unnoticed on one platform. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_int16(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_int32(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Reading a 64-bit value through the address of a 32-bit variable takes in 4 bytes that lie beyond
   it. Copy a narrower value into a variable of the full width first and pass the address of that
   copy. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_int64(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_uint(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Signedness is not carried by the pointer. The byte 0xFF is 255 when read as unsigned and -1 when
   read as signed two's complement, so the choice of printer decides which number appears. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_uint8(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_uint16(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_uint32(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_uint64(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Handing over an address skips the usual conversion between float and double. The address of a
   double would have its first bytes reinterpreted as a float rather than its value rounded, and
   the text would show an unrelated number. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_float(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_double(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_timeval(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_time(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Two statuses meet here: the one to be shown comes in through the source reference, and the
   returned one tells whether the printing worked. Keep them in separate variables, because
   assigning the result to the variable being printed loses the original value. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_status(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_value(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_proc(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_app(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* There is no count parameter, so one call covers one record. An array of 3 records takes 3 calls,
   each with the address of its own element, and gives 3 texts to be freed separately. Reusing one
   output variable without freeing in between leaks the earlier text. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_info(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_pdata(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_buf(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_bo(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_kval(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_persist(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* The address to be shown is the argument itself: for void *p pass p. With &p the text would
   describe where the variable p is stored, not what it points to. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_ptr(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_scope(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_range(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_cmd(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_info_directives(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Two type tags are in play. The one to be shown is data, so it is passed by reference as the
   source, while the type argument describes the source and is passed by value. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_datatype(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_pstate(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_pinfo(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* The source is the address of the array record itself, not of the element storage it describes.
   Passing the first element instead would compile and have its bytes interpreted as the record's
   fields. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_darray(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_rank(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_query(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_alloc_directive(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_iof_channel(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_envar(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_coord(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_regattr(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* As with plain strings, the source is the text and not the address of a variable holding it. A
   generic caller that takes the address of every value must therefore treat this type as an
   exception. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_regex(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_jobstate(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_linkstate(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_cpuset(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_geometry(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_devdist(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_endpoint(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_topology(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_devtype(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_locality(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* This takes the text directly as well, whereas a record that contains such a name is passed by
   reference. For a char array, the array name already converts to the address of its first
   character. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_nspace(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_proc_stats(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_disk_stats(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_net_stats(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Set the output variable to NULL before the call if a shared cleanup path frees it. A failed call
   leaves the variable as it was, so an uninitialized one would hand free() a garbage address,
   while free(NULL) does nothing. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_node_stats(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* Since no lock is taken here, the caller must keep other threads from changing or releasing the
   source until the call returns. Being callable from any thread covers the printer, not the data
   it reads. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_data_buffer(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_stor_medium(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* The name differs from that of the access type printer below only by its ending, and both have
   the same signature. Swapping the two in a type table would compile without a warning, so check
   each entry against its type tag. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_stor_access(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_stor_persist(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;
/* The returned text belongs to the caller and must go back through free(), in C++ code as well;
   delete or delete[] on it is undefined behavior. */
DUVA_NODISCARD DUVA_EXPORT duva_status_t duva_bfrops_base_print_stor_access_type(
    char **output, const char *prefix, const void *src, duva_data_type_t type) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_PRINT_H */
