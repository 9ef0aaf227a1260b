# tavik_library(<name> [WHOLE_ARCHIVE] [DEPENDS targets...] [PRIVATE_DEPENDS targets...]
#               [TEST_DEPENDS targets...] [TEST_LABELS labels...])
#
# Declares the library of the current directory: public headers in include/,
# implementation in src/ (header-only when src/ has no .cpp), GoogleTest cases in
# tests/*.cpp built into one executable <name>-tests (which also sees the
# library's private headers in src/) and registered with CTest.
# Tests are labelled "unit" unless TEST_LABELS says otherwise.
#
# Every tests/fuzz/<target>.cpp defines `LLVMFuzzerTestOneInput` for a parser
# of outside data; it becomes the executable <name>-fuzz-<target>, run as a
# test (label "fuzz") over the seeds in tests/fuzz/corpus/<target>/ plus a
# fixed number of mutated inputs.
#
# WHOLE_ARCHIVE: for libraries that register things during static
# initialisation (feature toggles, reflected types). Every program that links
# the library, directly or through others, gets all of its objects, so a
# registration in a file nobody calls into is never dropped by the linker.
function(tavik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tavik_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS;TEST_LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources AND ARG_WHOLE_ARCHIVE)
    set(archive ${name}-static)
    add_library(${archive} STATIC ${sources})
    target_include_directories(${archive}
      PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${archive} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    tavik_warnings(${archive})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
  elseif(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name}
      PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    tavik_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(labels ${ARG_TEST_LABELS})
    if(NOT labels)
      set(labels unit)
    endif()
    add_executable(${name}-tests ${tests})
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPENDS} GTest::gtest_main GTest::gmock)
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    tavik_warnings(${name}-tests)
    gtest_discover_tests(${name}-tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}")
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*.cpp)
  foreach(source IN LISTS fuzzers)
    get_filename_component(stem ${source} NAME_WE)
    set(fuzzer ${name}-fuzz-${stem})
    add_executable(${fuzzer} ${source})
    target_link_libraries(${fuzzer} PRIVATE ${name} ${ARG_TEST_DEPENDS} tavik-fuzz-driver)
    tavik_warnings(${fuzzer})
    add_test(NAME ${fuzzer} COMMAND ${fuzzer} -runs=20000 ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${stem})
    set_tests_properties(${fuzzer} PROPERTIES LABELS fuzz)
  endforeach()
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
