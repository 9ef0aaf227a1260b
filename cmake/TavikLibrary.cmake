# tavik_library(<name> [DEPENDS targets...] [PRIVATE_DEPENDS targets...]
#               [TEST_DEPENDS targets...] [TEST_LABELS labels...])
#
# Declares the library of the current directory: public headers in include/,
# implementation in src/ (header-only when src/ has no .cpp), GoogleTest cases in
# tests/*.cpp built into one executable <name>-tests and registered with CTest.
# Tests are labelled "unit" unless TEST_LABELS says otherwise.
function(tavik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(tavik_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS;TEST_LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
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
    target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    tavik_warnings(${name}-tests)
    gtest_discover_tests(${name}-tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}")
  endif()
endfunction()
