# tavik_library(<name> [WHOLE_ARCHIVE] [THREADS] [DEPENDS targets...] [PRIVATE_DEPENDS targets...]
#               [TEST_DEPENDS targets...] [TEST_LABELS labels...]
#               [GPU_TEST_DEPENDS targets...] [GPU_TEST_SOURCES files...]
#               [GPU_TEST_DEFINITIONS NAME=value...] [WHOLE_PROGRAM_GPU_TESTS])
#
# Declares the library of the current directory: public headers in include/,
# implementation in src/ (header-only when src/ has no .cpp), GoogleTest cases in
# tests/*.cpp built into one executable <name>-tests (which also sees the
# library's private headers in src/) and registered with CTest.
# Tests are labelled "unit" unless TEST_LABELS says otherwise.
#
# Tests that need a GPU go in tests/gpu/*.cpp: they become the executable
# <name>-gpu-tests, labelled "gpu", linked with the Vulkan back end, the shader
# database (the engine's cooked database is built first; its store is
# TAVIK_TEST_SHADER_STORE) and GPU_TEST_DEPENDS, plus GPU_TEST_SOURCES (support
# files of the library's testing/ folder) and GPU_TEST_DEFINITIONS (NAME=value,
# defined as tavik_path_definitions does). WHOLE_PROGRAM_GPU_TESTS: each of
# its tests composes whole frames or starts the whole program; ctest starts
# them first and counts each as several jobs, for their memory. It is
# declared once every library is configured, since the libraries it links may
# come later, and left out when one of them is not configured (TAVIK_ONLY).
# Everything in tests/*.cpp stays GPU-free, so every sanitizer stage runs it.
#
# THREADS: the library owns threads or state shared between threads; the
# ThreadSanitizer build (the "tsan" preset, TAVIK_TSAN) labels its unit tests
# "threads" and its target tavik-thread-tests builds just them.
#
# Every tests/fuzz/<target>.cpp defines `LLVMFuzzerTestOneInput` for a parser
# of outside data; it becomes the executable <name>-fuzz-<target>, run as a
# test (label "fuzz") over the seeds in tests/fuzz/corpus/<target>/ plus a
# fixed number of inputs mutated from them, as four tests <target>-1 to -4
# whose mutations start from seeds of their own. With TAVIK_LIBFUZZER (the
# "asan" preset, clang) it is also a coverage-guided libFuzzer program, whose
# test <name>-fuzz-<target> runs every seed, then fuzzes for
# TAVIK_FUZZ_SECONDS with bounded memory and time per input; the four tests
# run <name>-fuzz-<target>-driven, the same target with the driver. Inputs it finds go to the build tree, never into
# the committed corpus. That mode's target tavik-fuzz-targets builds only them.
# The sanitizer build is one build for both, so the tree is compiled once for
# its unit, GPU and fuzz tests.
#
# WHOLE_ARCHIVE: for libraries that register things during static
# initialisation (feature toggles, reflected types). Every program that links
# the library, directly or through others, gets all of its objects, so a
# registration in a file nobody calls into is never dropped by the linker.
option(TAVIK_LIBFUZZER "Build the fuzz targets as libFuzzer programs (clang)" OFF)
set(TAVIK_FUZZ_SECONDS 10 CACHE STRING "How long each libFuzzer test fuzzes after running its corpus")
if(TAVIK_LIBFUZZER)
  # Every library the fuzz targets link is instrumented for coverage too.
  # clang 19 reports libstdc++ 12's own call of the deprecated
  # std::get_temporary_buffer (inside std::stable_sort) as ours; g++ builds
  # still report deprecated calls of our code.
  add_compile_options(-fsanitize=fuzzer-no-link -Wno-deprecated-declarations)
  add_custom_target(tavik-fuzz-targets)
  # The sanitizers of clang 19 need the symbolizer of the same version to name
  # the functions of a crash's stack.
  find_program(TAVIK_LLVM_SYMBOLIZER llvm-symbolizer-19 REQUIRED)
endif()

option(TAVIK_TSAN "The build is instrumented by ThreadSanitizer (the tsan preset)" OFF)
if(TAVIK_TSAN)
  add_custom_target(tavik-thread-tests)
  # libzmq is not built with ThreadSanitizer: its own synchronisation is invisible to it.
  add_library(tavik-tsan-suppressions OBJECT ${PROJECT_SOURCE_DIR}/testing/tsan_suppressions.cpp)
endif()

# Test memory: every test asks ctest for the memory it takes, in the
# "memory" resource's slots of 100 MB, which scripts/test sizes from the
# machine's free memory; ctest then runs as many tests side by side as fit,
# up to a job per processor. A test's figure is its peak measured in an
# earlier run of the same build (scripts/test-memory/<build folder>.txt,
# "<MB> <test>" lines, given a margin); a test measured in no run takes its
# kind's default (tavik_test_memory below).
set(TAVIK_TEST_MEMORY_SLOT_MB 100)
get_filename_component(_tavik_build_folder ${CMAKE_BINARY_DIR} NAME)
set(TAVIK_TEST_MEMORY_TABLE ${PROJECT_SOURCE_DIR}/scripts/test-memory/${_tavik_build_folder}.txt
    CACHE FILEPATH "Measured peak memory of each test, \"<MB> <test>\" lines")
set(_tavik_test_memory_slots ${CMAKE_BINARY_DIR}/test-memory/slots.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVIK_TEST_MEMORY_TABLE})
set(_tavik_slot_lines "")
if(EXISTS ${TAVIK_TEST_MEMORY_TABLE})
  file(STRINGS ${TAVIK_TEST_MEMORY_TABLE} _tavik_memory_lines REGEX "^[0-9]+ [^ ]+$")
  foreach(line IN LISTS _tavik_memory_lines)
    string(REGEX REPLACE "^([0-9]+) (.+)$" "\\1;\\2" fields "${line}")
    list(GET fields 0 megabytes)
    list(GET fields 1 test)
    # A fifth more and 100 MB, rounded up to whole slots: a test grows a
    # little with the code between two measurements.
    math(EXPR slots "(${megabytes} * 12 / 10 + 100 + ${TAVIK_TEST_MEMORY_SLOT_MB} - 1) / ${TAVIK_TEST_MEMORY_SLOT_MB}")
    string(APPEND _tavik_slot_lines "set([=[tavik_test_memory_${test}]=] ${slots})\n")
  endforeach()
endif()
file(WRITE ${_tavik_test_memory_slots} "${_tavik_slot_lines}")

# tavik_test_memory(<program> <default MB> [<test>...]): after the program's
# tests are registered (gtest_discover_tests, whose list of tests is
# <program>_TESTS when ctest reads it, or the tests named), gives each its
# memory slots. It runs when ctest reads the tests, so that tests discovered
# from the program are covered too.
function(tavik_test_memory program default_mb)
  math(EXPR default_slots "(${default_mb} + ${TAVIK_TEST_MEMORY_SLOT_MB} - 1) / ${TAVIK_TEST_MEMORY_SLOT_MB}")
  if(ARGN)
    list(JOIN ARGN "]=] [=[" tests)
    set(tests "IN ITEMS [=[${tests}]=]")
  else()
    set(tests "IN LISTS ${program}_TESTS")
  endif()
  set(file ${CMAKE_BINARY_DIR}/test-memory/${program}.cmake)
  file(WRITE ${file} "include([=[${_tavik_test_memory_slots}]=])
foreach(test ${tests})
  if(DEFINED \"tavik_test_memory_\${test}\")
    set(slots \"\${tavik_test_memory_\${test}}\")
  else()
    set(slots ${default_slots})
  endif()
  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_GROUPS \"memory:\${slots}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Unity builds: a library's sources, and its test programs' files, are
# compiled a few at a time as one unit each. Parsing the same headers (the
# standard library, GoogleTest's and GoogleMock's, our own) is most of a
# unit's time, so batches of files compile in a fraction of the time the
# files take one by one. Files of one batch see each other's internal names:
# a file's helpers have names of their own, and a file that defines macros
# others would see, or includes headers that do (X11's, Vulkan's), is left
# out of its batch with SKIP_UNITY_BUILD_INCLUSION in its CMakeLists.
# Turned off, every file is a unit of its own again (to check that each file
# includes what it uses, or to bisect a clash).
option(TAVIK_UNITY_BUILD "Compile the libraries' and their tests' files in batches (unity build)" ON)
set(TAVIK_UNITY_BATCH_SIZE 8 CACHE STRING "How many files a unit of the unity build compiles together")

# tavik_unity_build(<target>)
# The batches are files of our own (build/<preset>/.../unity/), written when
# the directory's CMakeLists has been read, so that SKIP_UNITY_BUILD_INCLUSION
# set after tavik_library() counts. Each includes its files by paths relative
# to itself, which are the same in every clone (the build folder lies inside
# the tree): the compiler cache then serves one clone's batches to another, as
# it does single files. CMake's own UNITY_BUILD writes absolute paths. Files
# that carry compile options, definitions or include folders of their own
# compile alone, as CMake's unity builds do.
# NOW: the target's sources are complete already (the GPU test programs,
# declared at the end of the top directory).
function(tavik_unity_build target)
  cmake_parse_arguments(ARG "NOW" "" "" ${ARGN})
  if(TAVIK_UNITY_BUILD)
    # GCC takes every file a unit includes for a header, and warns of a class
    # with linkage whose member's type is a file's own (anonymous namespace):
    # in a source file that is no hazard, and only a unity unit sees it there.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    if(ARG_NOW)
      _tavik_write_unity_batches(${target})
    else()
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _tavik_write_unity_batches [[${target}]])")
    endif()
  endif()
endfunction()

function(_tavik_write_unity_batches target)
  # A CMakeLists turns a target's batches off with the UNITY_BUILD property.
  get_target_property(enabled ${target} UNITY_BUILD)
  if(enabled STREQUAL "OFF")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(unity_dir ${binary_dir}/unity/${target})
  set(kept)
  set(batch)
  set(batches)
  set(index 0)
  set(count 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      list(APPEND kept ${source})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    set(alone OFF)
    # Generated files compile alone too: their rules run before their own units only.
    foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value AND NOT value STREQUAL "NOTFOUND")
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      list(APPEND kept ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${unity_dir} ${path})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL TAVIK_UNITY_BATCH_SIZE)
      set(file ${unity_dir}/unity_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${batch}")
      list(APPEND batches ${file})
      math(EXPR index "${index} + 1")
      set(batch)
      set(count 0)
    endif()
  endforeach()
  if(batch)
    set(file ${unity_dir}/unity_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${batch}")
    list(APPEND batches ${file})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

function(tavik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavik_debug_package(<program>)
# With split debug information (the release preset's -gsplit-dwarf) a
# program's debug information stays in the .dwo files beside the objects:
# gdb finds them only from the source tree's root (their paths are relative to
# it), and Breakpad's dump_syms, which writes the symbol files a crash report
# is read with, reads no .dwo file at all. The target <program>-debug-package
# (part of the full build) packs them into <program>.dwp beside the program,
# which gdb finds from any folder and dump_syms reads functions and lines
# from. It is a target of its own because packing takes far longer than
# linking: building only the program relinks it without packing. dump_syms
# reads only DWARF 4 packages, uncompressed (the preset compiles -gdwarf-4,
# and the package is left as dwp writes it), and gives lines only to
# functions in one piece (the preset compiles -fno-reorder-blocks-and-partition).
#
# GCC 12 writes .debug_gnu_pubnames and .debug_gnu_pubtypes for every split
# unit whatever -gno-pubnames says: an index of names that only a linker's
# --gdb-index reads, which this build does not use (it would nearly double
# every program). They are more than a third of each program's size, so the
# link drops them (cmake/no-name-index.ld); gdb and dump_syms read the
# program and its package the same without them.
if(CMAKE_CXX_FLAGS MATCHES "(^| )-gsplit-dwarf( |$)")
  add_link_options("LINKER:-T,${CMAKE_CURRENT_LIST_DIR}/no-name-index.ld")
  if(CMAKE_CXX_FLAGS MATCHES "(^| )-gdwarf-4( |$)")
    find_program(TAVIK_DWP dwp REQUIRED)
    set(TAVIK_DEBUG_PACKAGES ON)
  else()
    message(WARNING "Split DWARF 5 cannot be packed (dwp fails on it): programs get no debug package, "
                    "and dump_syms reads no symbols from them. Compile with -gdwarf-4 as the release preset does.")
  endif()
endif()

# Called once the program's output folder and name are set.
function(tavik_debug_package program)
  if(TAVIK_DEBUG_PACKAGES)
    get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT folder)
      set(folder ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    get_target_property(name ${program} OUTPUT_NAME)
    if(NOT name)
      set(name ${program})
    endif()
    add_custom_command(OUTPUT ${folder}/${name}.dwp
      COMMAND ${TAVIK_DWP} -e $<TARGET_FILE:${program}> -o ${folder}/${name}.dwp
      DEPENDS ${program}
      # The objects name their .dwo files relative to the build folder.
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      COMMENT "Packing the debug information of ${program}"
      VERBATIM)
    add_custom_target(${program}-debug-package ALL DEPENDS ${folder}/${name}.dwp)
  else()
    # Without split DWARF the debug information is in the program itself.
    add_custom_target(${program}-debug-package)
    add_dependencies(${program}-debug-package ${program})
  endif()
endfunction()

# Test programs keep line tables and function names, enough for the stacks
# of a failure, a sanitizer report or a debugger's backtrace, but not the full
# debug information of the libraries and the program: it took a fifth of a
# test unit's compile time. (The sanitizer build compiles everything so.)
# Every test unit is built with -pthread (below).
set(TAVIK_TEST_COMPILE_OPTIONS -pthread)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(NOT CMAKE_CXX_FLAGS_${build_type} MATCHES "-gline-tables-only")
  list(APPEND TAVIK_TEST_COMPILE_OPTIONS -g1)
endif()

# GoogleTest's and GoogleMock's headers take several seconds to parse in every
# test unit, more than most of the tests themselves: every <name>-tests
# executable uses one precompiled header of them, built once per build folder.
# ccache caches units that use it, given the sloppiness it needs for that.
if(BUILD_TESTING)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/tavik_test_pch.cpp
    CONTENT "// The unit that owns the tests' precompiled header.\n")
  add_library(tavik-test-pch STATIC EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/generated/tavik_test_pch.cpp)
  target_link_libraries(tavik-test-pch PUBLIC GTest::gtest GTest::gmock)
  target_precompile_headers(tavik-test-pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # A precompiled header is used only where it was built with the same options
  # that define macros: the same warning options (-Wpedantic changes predefined
  # macros) and -pthread (_REENTRANT), which libraries such as cairo bring to
  # their users' tests anyway, so every test unit is built with it.
  tavik_warnings(tavik-test-pch)
  target_compile_options(tavik-test-pch PRIVATE ${TAVIK_TEST_COMPILE_OPTIONS})
endif()

function(tavik_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE;THREADS;WHOLE_PROGRAM_GPU_TESTS" ""
    "DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS;TEST_LABELS;GPU_TEST_DEPENDS;GPU_TEST_SOURCES;GPU_TEST_DEFINITIONS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources AND ARG_WHOLE_ARCHIVE)
    set(archive ${name}-static)
    add_library(${archive} STATIC ${sources})
    target_include_directories(${archive}
      PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${archive} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    tavik_warnings(${archive})
    tavik_unity_build(${archive})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
  elseif(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name}
      PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    tavik_warnings(${name})
    tavik_unity_build(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND BUILD_TESTING)
    set(labels ${ARG_TEST_LABELS})
    if(NOT labels)
      set(labels unit)
    endif()
    # The discovered tests take one label here: gtest_discover_tests does not
    # pass lists through to them.
    if(ARG_THREADS AND TAVIK_TSAN)
      set(labels threads)
    endif()
    add_executable(${name}-tests ${tests})
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPENDS} GTest::gtest_main GTest::gmock)
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_precompile_headers(${name}-tests REUSE_FROM tavik-test-pch)
    target_compile_options(${name}-tests PRIVATE ${TAVIK_TEST_COMPILE_OPTIONS})
    if("gpu" IN_LIST labels)
      # The validation layer leaves its state behind at unload, and a program's
      # log under it can grow without end (see the sources).
      target_link_libraries(${name}-tests PRIVATE tavik-gpu-test-process)
    endif()
    if(TAVIK_TSAN AND ARG_THREADS)
      target_link_libraries(${name}-tests PRIVATE tavik-tsan-suppressions)
      add_dependencies(tavik-thread-tests ${name}-tests)
    endif()
    tavik_warnings(${name}-tests)
    tavik_unity_build(${name}-tests)
    # Every test is named as GoogleTest names it (NO_PRETTY_VALUES): a
    # parameter's printed value ("  # GetParam() = 32-byte object <6A-85 …>",
    # addresses included) would make the name differ from build to build and
    # hold spaces, which ctest's cost data cannot store, so those tests lost
    # their measured memory and times and ran last, in test-number order.
    gtest_discover_tests(${name}-tests
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES LABELS "${labels}")
    tavik_test_memory(${name}-tests 1000)
  endif()

  file(GLOB gpu_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/*.cpp)
  if(gpu_tests AND BUILD_TESTING)
    list(TRANSFORM ARG_GPU_TEST_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_DEPENDS ${ARG_TEST_DEPENDS} ${ARG_GPU_TEST_DEPENDS})
    set_property(GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_SOURCES ${gpu_tests} ${ARG_GPU_TEST_SOURCES})
    set_property(GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_DEFINITIONS ${ARG_GPU_TEST_DEFINITIONS})
    set_property(GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_WHOLE_PROGRAMS ${ARG_WHOLE_PROGRAM_GPU_TESTS})
    # A deferred call evaluates its arguments when it runs: pass values, not references.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _tavik_gpu_tests [[${name}]] [[${CMAKE_CURRENT_SOURCE_DIR}]])")
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*.cpp)
  foreach(source IN LISTS fuzzers)
    get_filename_component(stem ${source} NAME_WE)
    set(fuzzer ${name}-fuzz-${stem})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${stem})
    add_executable(${fuzzer} ${source})
    tavik_warnings(${fuzzer})
    if(TAVIK_LIBFUZZER)
      target_link_libraries(${fuzzer} PRIVATE ${name} ${ARG_TEST_DEPENDS})
      target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      add_dependencies(tavik-fuzz-targets ${fuzzer})
      set(found ${CMAKE_BINARY_DIR}/fuzz/found/${fuzzer})
      set(artifacts ${CMAKE_BINARY_DIR}/fuzz/crashes)
      file(MAKE_DIRECTORY ${found} ${artifacts})
      # A run holds at most its -rss_limit_mb, the default of its memory.
      add_test(NAME ${fuzzer} COMMAND ${fuzzer} -max_total_time=${TAVIK_FUZZ_SECONDS} -rss_limit_mb=2048
                                      -timeout=10 -print_final_stats=1 -artifact_prefix=${artifacts}/${fuzzer}-
                                      ${found} ${corpus})
      set_tests_properties(${fuzzer} PROPERTIES LABELS fuzz
                                                ENVIRONMENT "ASAN_SYMBOLIZER_PATH=${TAVIK_LLVM_SYMBOLIZER}")
      tavik_test_memory(${fuzzer} 2100 ${fuzzer})
      # The repeatable runs below use the driver, as in every other build.
      set(driven ${fuzzer}-driven)
      add_executable(${driven} ${source})
      tavik_warnings(${driven})
    else()
      set(driven ${fuzzer})
    endif()
    target_link_libraries(${driven} PRIVATE ${name} ${ARG_TEST_DEPENDS} tavik-fuzz-driver)
    # 20,000 mutated inputs in four tests of 5,000 with seeds of their own,
    # so that a target that takes minutes under the sanitizers runs on four
    # processors; each test works in a folder of its own, where the driver
    # leaves the input of a crash. Some take minutes even so: started early,
    # they end alongside the others instead of after them.
    foreach(shard RANGE 1 4)
      set(shard_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${stem}-${shard})
      file(MAKE_DIRECTORY ${shard_dir})
      add_test(NAME ${fuzzer}-${shard} COMMAND ${driven} -runs=5000 -seed=${shard} ${corpus}
               WORKING_DIRECTORY ${shard_dir})
      set_tests_properties(${fuzzer}-${shard} PROPERTIES COST 500 LABELS fuzz)
    endforeach()
    tavik_test_memory(${driven} 1000 ${fuzzer}-1 ${fuzzer}-2 ${fuzzer}-3 ${fuzzer}-4)
  endforeach()
endfunction()

# tavik_embed_files(<target> <source name> <symbol> <path> [<symbol> <path>...])
# Assembles each file into the target with .incbin, its bytes from
# <symbol>_begin (16-byte aligned) to <symbol>_end, through a source generated
# under the name given. The source names each file's hash, so a changed file is
# never taken from the compiler cache, and a changed file configures again.
function(tavik_embed_files target name)
  list(LENGTH ARGN count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "tavik_embed_files(${target}): give pairs of a symbol and a file")
  endif()
  set(source "// Generated by tavik_embed_files for ${target}.\n")
  set(files)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR path_index "${index} + 1")
    list(GET ARGN ${index} symbol)
    list(GET ARGN ${path_index} path)
    file(SHA256 "${path}" hash)
    list(APPEND files "${path}")
    string(APPEND source "// ${path} sha256 ${hash}\n"
      "asm(\".section .rodata\\n.balign 16\\n.global ${symbol}_begin\\n${symbol}_begin:\\n"
      ".incbin \\\"${path}\\\"\\n.global ${symbol}_end\\n${symbol}_end:\\n.previous\\n\");\n")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${source}")
  set_source_files_properties("${output}" PROPERTIES OBJECT_DEPENDS "${files}"
    # A unity unit would not depend on the files it assembles.
    SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE "${output}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
endfunction()

# tavik_path_definitions(<target> NAME=path...)
# Defines each NAME as the std::filesystem::path of a file the target's tests
# or benchmarks use, found at run time (testing/tavik_source_root.hpp): a path
# in the build folder, $<TARGET_FILE:...> and $<TARGET_OBJECTS:...> included,
# is written relative to the build folder, any other absolute path relative to
# the source tree. Compile lines then do not depend on where the clone lives,
# and every clone shares the compiler cache. A value that is no path (a
# number, $<BOOL:...>) is defined as it is given.
function(tavik_path_definitions target)
  set(definitions)
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^([A-Za-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "tavik_path_definitions(${target}): `${entry}` is not NAME=value")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(path ${CMAKE_MATCH_2})
    if(path MATCHES "^\\$<TARGET_(FILE|OBJECTS):")
      list(APPEND definitions "${name}=TAVIK_BUILD_PATH(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${path}")
      list(APPEND definitions "${entry}")
      continue()
    endif()
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
    if(in_build)
      file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${path})
      list(APPEND definitions "${name}=TAVIK_BUILD_PATH(\"${relative}\")")
    elseif(in_source)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      list(APPEND definitions "${name}=TAVIK_SOURCE_PATH(\"${relative}\")")
    else()
      message(FATAL_ERROR "tavik_path_definitions(${target}): ${path} is in neither the build folder nor the source tree")
    endif()
  endforeach()
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()

# The <name>-gpu-tests executable of tavik_library(), declared at the end of
# the top directory.
function(_tavik_gpu_tests name source_dir)
  get_property(depends GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_DEPENDS)
  get_property(sources GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_SOURCES)
  get_property(definitions GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_DEFINITIONS)
  get_property(whole_programs GLOBAL PROPERTY TAVIK_GPU_TESTS_${name}_WHOLE_PROGRAMS)
  # Left out when one of our libraries it needs is not configured; other names
  # (system libraries such as dl) are linked as they are.
  foreach(target IN LISTS depends ITEMS tavik-render-backend-vulkan tavik-shader-database)
    if(target MATCHES "^(tavik|orsane)" AND NOT TARGET ${target})
      return()
    endif()
  endforeach()
  set(program ${name}-gpu-tests)
  add_executable(${program} ${sources})
  target_link_libraries(${program} PRIVATE ${name} ${depends} tavik-render-backend-vulkan tavik-shader-database
                        tavik-gpu-test-process GTest::gtest_main GTest::gmock)
  target_include_directories(${program} PRIVATE ${source_dir}/tests ${source_dir}/src)
  target_precompile_headers(${program} REUSE_FROM tavik-test-pch)
  target_compile_options(${program} PRIVATE ${TAVIK_TEST_COMPILE_OPTIONS})
  tavik_shader_database_target(engine_database engine ${TAVIK_SHADER_STORE})
  add_dependencies(${program} ${engine_database})
  # The tests read the test store (the shader database and the test scene).
  tavik_path_definitions(${program} TAVIK_TEST_SHADER_STORE=${TAVIK_TEST_STORE} ${definitions})
  tavik_warnings(${program})
  tavik_unity_build(${program} NOW)
  if(whole_programs)
    # These are the longest tests of every stage: a high cost makes ctest
    # (which has no timings of a fresh build) start them first. Each counts as
    # several of the stage's jobs, one per processor, since each keeps several
    # busy (the driver renders on every core). Unmeasured, each is taken to
    # hold 4 GB (the program, its store's streaming and lavapipe's device
    # memory): a release stage's 32 jobs once ran eight of them at once, and
    # the kernel killed some.
    set(processors 4)
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES LABELS gpu COST 1000 PROCESSORS ${processors})
    tavik_test_memory(${program} 4000)
  else()
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES LABELS gpu)
    tavik_test_memory(${program} 1500)
  endif()
endfunction()

# Adds every subdirectory of the current directory that has a CMakeLists.txt:
# one library each. When TAVIK_ONLY lists directory names, only those are added
# (what they depend on must be among them).
set(TAVIK_ONLY "" CACHE STRING "Configure only these library directories (empty: all)")

function(tavik_add_library_directories)
  file(GLOB library_files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS */CMakeLists.txt)
  foreach(file IN LISTS library_files)
    get_filename_component(dir ${file} DIRECTORY)
    if(NOT TAVIK_ONLY OR dir IN_LIST TAVIK_ONLY)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tavik_uninstrumented_stand_ins()
# Every module library of the tree stands in for an outside C library that
# programs load at run time (vendor SDKs, driver interfaces). Each declares the
# types of the library it stands in for, as that library's own headers do,
# and the real ones are not instrumented. clang's check of calls through
# function pointers compares the caller's type with the type the callee was
# compiled with, so the stand-ins are built without it, as the real libraries
# are; every other call keeps the check. Called once, at the end of the top
# directory.
function(tavik_uninstrumented_stand_ins)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined"))
    return()
  endif()
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "MODULE_LIBRARY")
        target_compile_options(${target} PRIVATE -fno-sanitize=function)
      endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
  endwhile()
endfunction()
