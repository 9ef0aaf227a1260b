# Writes the build's own description (app/orsane-app/assets/build_info.cpp.in)
# to OUTPUT, run on every build: cmake -DSOURCE_DIR=<tree> -DTEMPLATE=<in>
# -DOUTPUT=<cpp> -DGIT=<git or empty> -DPROFILE=<build type> -DSYSTEM=<name> -P <this>.
# The file is rewritten only when what it records changes (commit, branch,
# uncommitted changes, author, profile or the template with its version), so a
# build of an unchanged tree compiles and links nothing; the build time it
# names is the time of that change.
set(ORSANE_GIT_COMMIT "0000000000000000000000000000000000000000")
set(ORSANE_GIT_COMMIT_DATETIME "")
set(ORSANE_GIT_BRANCH "unknown")
set(ORSANE_GIT_DIRTY false)
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    set(ORSANE_GIT_COMMIT ${commit})
    # RFC 2822 in UTC, with English day and month names whatever the locale.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C
                            ${GIT} log -1 "--date=format-local:%a, %d %b %Y %H:%M:%S +0000" --format=%cd
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE ORSANE_GIT_COMMIT_DATETIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE ORSANE_GIT_BRANCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} status --porcelain WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(dirty)
      set(ORSANE_GIT_DIRTY true)
    endif()
  endif()
endif()
set(ORSANE_BUILD_AUTHOR "$ENV{USER}")
set(CMAKE_BUILD_TYPE "${PROFILE}")
set(CMAKE_SYSTEM_NAME "${SYSTEM}")

# What the file records apart from the build time, kept next to it.
set(ORSANE_BUILD_DATETIME "")
file(READ ${TEMPLATE} template)
string(CONFIGURE "${template}" recorded @ONLY)
set(recorded_file ${OUTPUT}.recorded)
if(EXISTS ${OUTPUT} AND EXISTS ${recorded_file})
  file(READ ${recorded_file} previous)
  if(previous STREQUAL recorded)
    return()
  endif()
endif()
string(TIMESTAMP ORSANE_BUILD_DATETIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(CONFIGURE "${template}" content @ONLY)
file(WRITE ${OUTPUT} "${content}")
file(WRITE ${recorded_file} "${recorded}")
