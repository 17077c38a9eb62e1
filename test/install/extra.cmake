# install_relocated_consumers: installs this build into a scratch prefix,
# moves the prefix, and builds and runs the consumer examples against it
# (examples/consumer-pkgconfig through pkg-config, examples/consumer-cmake
# through find_package). Sanitizer builds pass their runtime to the
# consumers; the check that no build path is compiled into the installed
# library is left to builds without sanitizers, whose instrumentation
# records source locations by design.
find_program(DUVA_PKG_CONFIG_PROGRAM NAMES pkg-config pkgconf REQUIRED)
string(REPLACE ";" " " duva_install_test_flags "${DUVA_SANITIZE_LINK_FLAGS}")
string(REPLACE ";" "," duva_install_test_plugins "${DUVA_MCA_PLUGINS}")
add_test(NAME install_relocated_consumers
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_relocated_consumers
                 -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -DPKG_CONFIG=${DUVA_PKG_CONFIG_PROGRAM}
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DDATADIR=${CMAKE_INSTALL_DATADIR}
                 "-DSANITIZE_FLAGS=${duva_install_test_flags}"
                 "-DPLUGINS=${duva_install_test_plugins}"
                 -P ${CMAKE_CURRENT_LIST_DIR}/install_relocated_consumers.cmake)
set_tests_properties(install_relocated_consumers PROPERTIES TIMEOUT 300 LABELS install)

# install_packaging: the installed layout, the exports of every installed
# library, the installed examples under the installed host, the version
# macros, and a consumer of the shared library where CMake finds none of the
# dependencies' development files (install_packaging.cmake).
add_test(NAME install_packaging
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_packaging
                 -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -DPKG_CONFIG=${DUVA_PKG_CONFIG_PROGRAM}
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DLIBEXECDIR=${CMAKE_INSTALL_LIBEXECDIR}
                 -DVERSION=${PROJECT_VERSION}
                 "-DSANITIZE_FLAGS=${duva_install_test_flags}"
                 -P ${CMAKE_CURRENT_LIST_DIR}/install_packaging.cmake)
set_tests_properties(install_packaging PROPERTIES TIMEOUT 300 LABELS install)

# embedding_launcher: the embedding guide's launcher, built against an
# installation, runs jobs of the installed examples
# (embedding_launcher.cmake).
add_test(NAME embedding_launcher
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/embedding_launcher
                 -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DPKG_CONFIG=${DUVA_PKG_CONFIG_PROGRAM}
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DLIBEXECDIR=${CMAKE_INSTALL_LIBEXECDIR}
                 "-DSANITIZE_FLAGS=${duva_install_test_flags}"
                 -P ${CMAKE_CURRENT_LIST_DIR}/embedding_launcher.cmake)
set_tests_properties(embedding_launcher PROPERTIES TIMEOUT 300 LABELS install)
