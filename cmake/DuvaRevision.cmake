# Writes the source tree's revision into a header for `duva_host --version`,
# run as a script at every build (cmake -P), so that a new commit needs no
# new configure run:
#
#   cmake -DGIT=<git or empty> -DSOURCE_DIR=<tree> -DOUTPUT=<header> -P DuvaRevision.cmake
#
# The header defines DUVA_REVISION: what "git describe --always --dirty"
# says of the tree, or "" when git is missing or the tree is no git work
# tree of its own (a tarball, even one unpacked inside another repository).
# It is rewritten only when the text changes, so that an unchanged revision
# rebuilds nothing.
set(revision "")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(rc EQUAL 0 AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top_real)
    if(top_real STREQUAL source_real)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
                      OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE rc ERROR_QUIET)
      # Only the characters a revision is made of reach the C string.
      if(rc EQUAL 0 AND described MATCHES "^[A-Za-z0-9._+-]+$")
        set(revision "${described}")
      endif()
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [=[
/* Written by cmake/DuvaRevision.cmake at build time. */
#define DUVA_REVISION "@revision@"
]=] @ONLY)
