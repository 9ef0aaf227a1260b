# tavik_shaders(<library> [MANIFEST <file>] [DATABASE <name>] [STORE <dir>] [INCLUDES <dir>...])
#
# Cooks the GLSL pipelines a library declares in its shader manifest (default
# <library dir>/shaders/tavik.yaml; see tools/tavik-shader-cook) into the
# ahead-of-time shader database. Every library's shaders see the back-end
# API's includes (bindless.glsl, shader_logging.glsl) and their own shaders/
# directory. One build step per library compiles the pipelines whose
# declaration, sources or includes changed (glslc, then spirv-val); one step
# per database, added once every library has declared its shaders, stores all
# of its pipelines and the table-of-contents entry in the cooked store (default
# ${TAVIK_SHADER_STORE}, database "engine"). The entry is named after the shader
# target ("SPIR-V"), as the program looks it up, so a store holds one database.
# The target `<library>-shaders` and, per database, `tavik-shader-db-<name>`
# are built with `all`.
include_guard(GLOBAL)

set(TAVIK_SHADER_STORE "${CMAKE_BINARY_DIR}/cooked" CACHE PATH "Cooked store the shader database is written into")
# The tests' store: the shader databases of ${TAVIK_SHADER_STORE} again, and
# the test scene instead of the benchmark scene the program runs.
set(TAVIK_TEST_STORE "${CMAKE_BINARY_DIR}/cooked-test" CACHE PATH "Cooked store the tests read")

function(tavik_shaders library)
  cmake_parse_arguments(ARG "" "MANIFEST;DATABASE;STORE" "INCLUDES" ${ARGN})
  if(NOT ARG_MANIFEST)
    set(ARG_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/shaders/tavik.yaml)
  endif()
  if(NOT ARG_DATABASE)
    set(ARG_DATABASE engine)
  endif()
  if(NOT ARG_STORE)
    set(ARG_STORE ${TAVIK_SHADER_STORE})
  endif()
  get_filename_component(manifest_dir ${ARG_MANIFEST} DIRECTORY)
  set(work ${CMAKE_BINARY_DIR}/shader-cook/${library})
  set(index ${work}.index)
  set(include_arguments
      --include ${PROJECT_SOURCE_DIR}/engine/tavik-render-backend-api/shaders
      --include ${manifest_dir})
  foreach(dir IN LISTS ARG_INCLUDES)
    list(APPEND include_arguments --include ${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${index}
    COMMAND $<TARGET_FILE:tavik-shader-cook-program> cook --manifest ${ARG_MANIFEST} --work ${work}
            --index ${index} --depfile ${work}.d ${include_arguments}
    DEPENDS ${ARG_MANIFEST} tavik-shader-cook-program
    DEPFILE ${work}.d
    COMMENT "Cooking the shaders of ${library}"
    VERBATIM)
  add_custom_target(${library}-shaders ALL DEPENDS ${index})

  string(MAKE_C_IDENTIFIER "${ARG_STORE}/${ARG_DATABASE}" key)
  get_property(known GLOBAL PROPERTY TAVIK_SHADER_DATABASES)
  string(MAKE_C_IDENTIFIER "${ARG_STORE}" store_key)
  get_property(store_database GLOBAL PROPERTY TAVIK_SHADER_STORE_${store_key}_DATABASE)
  if(store_database AND NOT store_database STREQUAL ARG_DATABASE)
    message(FATAL_ERROR "${library}: the store ${ARG_STORE} already holds the shader database `${store_database}`; "
                        "a store lists one shader database, so `${ARG_DATABASE}` needs a store of its own")
  endif()
  set_property(GLOBAL PROPERTY TAVIK_SHADER_STORE_${store_key}_DATABASE ${ARG_DATABASE})
  if(NOT key IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY TAVIK_SHADER_DATABASES ${key})
    set_property(GLOBAL PROPERTY TAVIK_SHADER_DB_${key}_NAME ${ARG_DATABASE})
    set_property(GLOBAL PROPERTY TAVIK_SHADER_DB_${key}_STORE ${ARG_STORE})
    list(LENGTH known count)
    if(count EQUAL 0)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tavik_shader_databases)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVIK_SHADER_DB_${key}_INDEXES ${index})
  set_property(GLOBAL APPEND PROPERTY TAVIK_SHADER_DB_${key}_TARGETS ${library}-shaders)
endfunction()

# The database target of `tavik_shaders` calls that wrote into `store` as `database`.
function(tavik_shader_database_target out database store)
  string(MAKE_C_IDENTIFIER "${store}/${database}" key)
  set(${out} tavik-shader-db-${key} PARENT_SCOPE)
endfunction()

# The file the store step of that database writes the database's id into.
function(tavik_shader_database_stamp out database store)
  string(MAKE_C_IDENTIFIER "${store}/${database}" key)
  set(${out} ${CMAKE_BINARY_DIR}/shader-cook/${key}.stamp PARENT_SCOPE)
endfunction()

function(_tavik_shader_databases)
  if(NOT TARGET tavik-shader-cook-program)
    message(FATAL_ERROR "Libraries declare shaders: configure tools/tavik-shader-cook too (add tavik-shader-cook to TAVIK_ONLY)")
  endif()
  get_property(keys GLOBAL PROPERTY TAVIK_SHADER_DATABASES)
  foreach(key IN LISTS keys)
    get_property(name GLOBAL PROPERTY TAVIK_SHADER_DB_${key}_NAME)
    get_property(store GLOBAL PROPERTY TAVIK_SHADER_DB_${key}_STORE)
    get_property(indexes GLOBAL PROPERTY TAVIK_SHADER_DB_${key}_INDEXES)
    get_property(targets GLOBAL PROPERTY TAVIK_SHADER_DB_${key}_TARGETS)
    tavik_shader_database_stamp(stamp ${name} ${store})
    set(outputs ${stamp})
    set(commands COMMAND $<TARGET_FILE:tavik-shader-cook-program> store --root ${store} --stamp ${stamp} ${indexes})
    if(store STREQUAL TAVIK_SHADER_STORE)
      tavik_shader_database_stamp(test_stamp ${name} ${TAVIK_TEST_STORE})
      list(APPEND outputs ${test_stamp})
      list(APPEND commands
        COMMAND $<TARGET_FILE:tavik-shader-cook-program> store --root ${TAVIK_TEST_STORE} --stamp ${test_stamp} ${indexes})
    endif()
    add_custom_command(
      OUTPUT ${outputs}
      ${commands}
      DEPENDS ${indexes} tavik-shader-cook-program
      COMMENT "Storing the shader database `${name}`"
      VERBATIM)
    add_custom_target(tavik-shader-db-${key} ALL DEPENDS ${stamp})
    add_dependencies(tavik-shader-db-${key} ${targets})
  endforeach()
endfunction()
