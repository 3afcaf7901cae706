# Build helpers shared by every unit.

set(PROJ_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
add_compile_options(${PROJ_WARNINGS})

# Without a compiler and runtime that have both sanitizers the build goes on without them.
if(SANITIZE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address,undefined")
  check_cxx_source_compiles("int main() { return 0; }" PROJ_HAVE_SANITIZERS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT PROJ_HAVE_SANITIZERS)
    message(WARNING "SANITIZE=ON: ${CMAKE_CXX_COMPILER_ID} cannot build with AddressSanitizer and UBSan here; "
                    "building without them")
    set(SANITIZE OFF)
  endif()
endif()
if(SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer comes with clang only: elsewhere the fuzz targets are built as corpus
# replays, as with FUZZ=OFF.
if(FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "FUZZ=ON needs clang (CC=clang CXX=clang++); "
                  "building the fuzz targets as corpus replays instead")
  set(FUZZ OFF)
endif()
if(FUZZ)
  # Every library carries coverage instrumentation, so that a fuzz target is guided by the
  # code it reaches and not only by its own harness.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Test executables are the larger part of the build. Their own sources carry line tables
# only (enough for sanitizer reports and backtraces; TEST_FULL_DEBUG=ON for a debugger's
# view of their locals), and no fuzzing coverage: the libraries they link keep theirs, and
# only the fuzz targets read it. In a RelWithDebInfo tree they are also built at the lowest
# optimisation that keeps the compiler's warnings: clang's do not depend on it (-O0, a third
# of the compile time), GCC's flow warnings need -Og (half of it). The code under test, in
# the libraries, keeps its optimisation, and the test bodies mostly wait on it (a test whose
# own sources do the heavy work, building images or running signal loops, says OPTIMIZED);
# TEST_OPTIMIZED=ON optimises them all as the libraries.
option(TEST_FULL_DEBUG "Test executables' own sources with full debug information" OFF)
option(TEST_OPTIMIZED "Test executables' own sources optimised as the libraries" OFF)
function(proj_test_compile_options name)
  cmake_parse_arguments(O "OPTIMIZED" "" "" ${ARGN})
  if(NOT TEST_OPTIMIZED AND NOT O_OPTIMIZED)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
    endif()
  endif()
  if(NOT TEST_FULL_DEBUG)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-gline-tables-only>)
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
    endif()
  endif()
  if(FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# proj_add_units(root...): add every directory under the roots that has a CMakeLists.txt.
function(proj_add_units)
  foreach(root ${ARGN})
    # Globbed even while the root is missing, so that a root created later is noticed.
    file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(d ${l} DIRECTORY)
      add_subdirectory(${d})
    endforeach()
  endforeach()
endfunction()

# proj_test(name LABEL label SOURCES ... [LIBS ...] [TIMEOUT s] [PROCESSORS n] [SHIPPED]
#           [OPTIMIZED])
# A GoogleTest executable whose cases are run by ctest one by one. PROCESSORS reserves n of
# ctest's slots for each case (scenarios whose real-time load on the scaled clock is heavy):
# they share the machine with fewer others instead of running alone (SERIAL, kept for old
# callers, is PROCESSORS 4). SHIPPED marks end-to-end tests that need no test entry in the
# daemon: in a tree built without it (VMKD_TEST_ENTRY off, as shipped) they carry the label
# "shipped", which CI runs in the GCC tree. OPTIMIZED builds its own sources as the
# libraries (above).
function(proj_test name)
  cmake_parse_arguments(T "SERIAL;SHIPPED;OPTIMIZED" "LABEL;TIMEOUT;PROCESSORS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_SHIPPED AND NOT VMKD_TEST_ENTRY)
    set(T_LABEL shipped)
  endif()
  if(T_SERIAL AND NOT T_PROCESSORS)
    set(T_PROCESSORS 4)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_OPTIMIZED)
    proj_test_compile_options(${name} OPTIMIZED)
  else()
    proj_test_compile_options(${name})
  endif()
  # NO_PRETTY_VALUES: test names carry no parameter text (no spaces or quotes), so that
  # ctest's cost file, which orders the next run longest first, can name them.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS}
    DISCOVERY_TIMEOUT 60)
endfunction()

# proj_fuzz(name SOURCES ... [LIBS ...] [CORPUS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput). With FUZZ=ON it is a real fuzzer that
# the "fuzz" label runs for FUZZ_SECONDS; otherwise it is built with a small driver
# that replays the corpus files (each twice, so an incomplete reset shows), and the
# replay runs under the given label.
function(proj_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus "")
  if(F_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  endif()
  if(FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME fuzz.${name}
      COMMAND ${name} -max_total_time=${FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              -print_final_stats=0 ${work} ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay.cc)
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()

# proj_py_test(name FILE file.py [ARGS ...] [LABEL label] [TIMEOUT s] [ENVIRONMENT ...])
# A Python unittest file as one ctest entry per TestCase class (name.Class), so that the
# classes of a long file run side by side. The classes are read from the file when the tree
# is configured (the file is a configure dependency); a file without one is an error.
function(proj_py_test name)
  cmake_parse_arguments(P "" "FILE;LABEL;TIMEOUT" "ARGS;ENVIRONMENT" ${ARGN})
  if(NOT P_LABEL)
    set(P_LABEL tools)
  endif()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  get_filename_component(file ${P_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines REGEX "^class [A-Za-z0-9_]+\\(unittest\\.TestCase\\):")
  set(classes "")
  foreach(l ${lines})
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+)\\(.*" "\\1" c "${l}")
    list(APPEND classes ${c})
  endforeach()
  if(NOT classes)
    message(FATAL_ERROR "proj_py_test: ${file} has no unittest.TestCase class")
  endif()
  foreach(c ${classes})
    add_test(NAME ${name}.${c} COMMAND python3 ${file} ${P_ARGS} ${c} -v)
    set_tests_properties(${name}.${c} PROPERTIES LABELS ${P_LABEL} TIMEOUT ${P_TIMEOUT})
    if(P_ENVIRONMENT)
      set_tests_properties(${name}.${c} PROPERTIES ENVIRONMENT "${P_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()
