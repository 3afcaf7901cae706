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

# proj_test(name LABEL label SOURCES ... [LIBS ...] [TIMEOUT s] [SERIAL])
# A GoogleTest executable whose cases are run by ctest one by one; SERIAL runs them with
# nothing beside them (for scenarios whose real-time load on the scaled clock is too high
# to share the machine).
function(proj_test name)
  cmake_parse_arguments(T "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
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
