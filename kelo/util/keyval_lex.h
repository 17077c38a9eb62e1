/*
 * The key=value scanner of parameter files (libkvscan).
 *
 * A parser calls kelo_util_keyval_init_buffer with an open stream (or one of
 * the in-memory buffer calls), then kelo_util_keyval_yylex until it returns
 * KELO_UTIL_KEYVAL_PARSE_DONE, reading each token's text from
 * kelo_util_keyval_yytext and kelo_util_keyval_yyleng. All state is global:
 * one scan at a time per process.
 *
 * A scan takes time linear in its input, also when the last line lacks its
 * newline: a value, or a comment line, that ends the input is a token as it
 * would be before a newline. A stream's input buffer grows to hold a long
 * token.
 *
 * The scanner ENDS THE PROCESS with exit status 2, after printing one line to
 * standard error, when:
 *   - reading the stream fails ("input in flex scanner failed");
 *   - memory runs out ("out of dynamic memory in ...").
 * Feed it only text the process trusts, such as its own configuration. The
 * library's own parameter-file reader does not use this scanner.
 */
#ifndef KELO_UTIL_KEYVAL_LEX_H
#define KELO_UTIL_KEYVAL_LEX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

/* The scanner is C and never throws. */
#ifdef __cplusplus
#define KELO_UTIL_KEYVAL_NOEXCEPT noexcept
#else
#define KELO_UTIL_KEYVAL_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Token codes returned by kelo_util_keyval_yylex. */
enum {
    KELO_UTIL_KEYVAL_PARSE_DONE = 0,        /* end of input */
    KELO_UTIL_KEYVAL_PARSE_ERROR = 1,       /* one character no rule accepts */
    KELO_UTIL_KEYVAL_PARSE_NEWLINE = 2,     /* end of line, comment line or boundary */
    KELO_UTIL_KEYVAL_PARSE_EQUAL = 3,       /* "=" with the blanks around it */
    KELO_UTIL_KEYVAL_PARSE_SINGLE_WORD = 4, /* letters, digits, ".", "_", "-" */
    KELO_UTIL_KEYVAL_PARSE_VALUE = 5,       /* a value */
    KELO_UTIL_KEYVAL_PARSE_MCAVAR = 6,      /* "-mca name " */
    KELO_UTIL_KEYVAL_PARSE_ENVVAR = 7,      /* "-x NAME" not followed by "=" */
    KELO_UTIL_KEYVAL_PARSE_ENVEQL = 8       /* "-x NAME=" */
};

/* Size of the input buffer of a stream at its start. */
#define KELO_UTIL_KEYVAL_BUFFER_SIZE 16384

struct yy_buffer_state;

/* The current token, NUL-terminated inside the scanner's buffer. */
extern char *kelo_util_keyval_yytext;
extern int kelo_util_keyval_yyleng;
/* Input stream (standard input when unset at the first call) and the
 * stream for characters no rule accepts (standard output when unset). */
extern FILE *kelo_util_keyval_yyin;
extern FILE *kelo_util_keyval_yyout;
/* Newlines matched so far, starting at 1. */
extern int kelo_util_keyval_yylineno;
/* Ends of comment and blank lines counted by the rules, starting at 1. */
extern int kelo_util_keyval_yynewlines;
/* Set when the input is exhausted. */
extern bool kelo_util_keyval_parse_done;
/* Reserved for the parser; the scanner never touches it. */
extern char *kelo_util_keyval_string;
extern int kelo_util_keyval_yy_flex_debug;

/* Returns the next token code. */
int kelo_util_keyval_yylex(void) KELO_UTIL_KEYVAL_NOEXCEPT;

/* Makes a new 16384-byte buffer reading from the stream (which stays the
 * caller's) and scans it next. Returns 0. */
int kelo_util_keyval_init_buffer(FILE *file) KELO_UTIL_KEYVAL_NOEXCEPT;

/* Sets kelo_util_keyval_parse_done and returns 1: there is no further
 * input after the current one. */
int kelo_util_keyval_yywrap(void) KELO_UTIL_KEYVAL_NOEXCEPT;

/* Frees every buffer and the scanner's stacks and resets its state: the
 * start condition, kelo_util_keyval_yylineno (to 1) and the streams (to
 * none). Returns 0. */
int kelo_util_keyval_yylex_destroy(void) KELO_UTIL_KEYVAL_NOEXCEPT;

/* Buffer calls. A buffer made by create or one of the scan calls belongs to
 * the caller, who deletes it (kelo_util_keyval_yylex_destroy deletes all of
 * them). The scan calls make the new buffer the current one. */
struct yy_buffer_state *kelo_util_keyval_yy_create_buffer(FILE *file,
                                                          int size) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yy_switch_to_buffer(struct yy_buffer_state *buffer) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yy_delete_buffer(struct yy_buffer_state *buffer) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yy_flush_buffer(struct yy_buffer_state *buffer) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yypush_buffer_state(struct yy_buffer_state *buffer) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yypop_buffer_state(void) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yyrestart(FILE *file) KELO_UTIL_KEYVAL_NOEXCEPT;
/* Scans base in place; its last two bytes must be NUL (size counts them).
 * Returns none when they are not. */
struct yy_buffer_state *kelo_util_keyval_yy_scan_buffer(char *base,
                                                        size_t size) KELO_UTIL_KEYVAL_NOEXCEPT;
/* Scan a copy of a text or of len bytes. */
struct yy_buffer_state *kelo_util_keyval_yy_scan_string(const char *text) KELO_UTIL_KEYVAL_NOEXCEPT;
struct yy_buffer_state *kelo_util_keyval_yy_scan_bytes(const char *bytes,
                                                       int len) KELO_UTIL_KEYVAL_NOEXCEPT;

/* Getters and setters of the globals. */
int kelo_util_keyval_yyget_lineno(void) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yyset_lineno(int line_number) KELO_UTIL_KEYVAL_NOEXCEPT;
FILE *kelo_util_keyval_yyget_in(void) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yyset_in(FILE *in) KELO_UTIL_KEYVAL_NOEXCEPT;
FILE *kelo_util_keyval_yyget_out(void) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yyset_out(FILE *out) KELO_UTIL_KEYVAL_NOEXCEPT;
int kelo_util_keyval_yyget_leng(void) KELO_UTIL_KEYVAL_NOEXCEPT;
char *kelo_util_keyval_yyget_text(void) KELO_UTIL_KEYVAL_NOEXCEPT;
int kelo_util_keyval_yyget_debug(void) KELO_UTIL_KEYVAL_NOEXCEPT;
void kelo_util_keyval_yyset_debug(int debug_flag) KELO_UTIL_KEYVAL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KELO_UTIL_KEYVAL_LEX_H */
