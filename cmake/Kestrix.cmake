# Helpers shared by every library, engine and test folder.

# kx_shared_library(<name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A deliverable: one shared library named after it, placed in the bundle's
# Frameworks folder and finding its siblings there through $ORIGIN.
function(kx_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LINKS} PRIVATE kx_common ${A_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN"
    LIBRARY_OUTPUT_DIRECTORY ${KX_BUNDLE_FRAMEWORKS})
  # Symbols of the static helpers linked in (templates of the standard library
  # among them) stay inside the library.
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.map)
endfunction()

set(KX_REALDATA_DIR "${CMAKE_SOURCE_DIR}/../shared/realdata" CACHE PATH "Folder of real images used by tests")

# kx_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT seconds])
# One GoogleTest program; each of its tests becomes a ctest test with a timeout.
function(kx_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} kx_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KX_REALDATA_DIR="${KX_REALDATA_DIR}"
    KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${KX_BUNDLE_FRAMEWORKS}")
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;KESTRIX_TOOLS_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
