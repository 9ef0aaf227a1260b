# The build information is rewritten when, and only when, what it records
# changes: run the writer over a scratch repository of its own, as a build
# would, before and after each change.
# cmake -DGIT=<git> -DSCRIPT=<write_build_info.cmake> -DTEMPLATE=<build_info.cpp.in> -P <this>
if(DEFINED ENV{TMPDIR})
  set(temp $ENV{TMPDIR})
else()
  set(temp /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(root ${temp}/orsane-build-info-test-${suffix})
set(repo ${root}/repo)
set(output ${root}/build_info.cpp)
file(MAKE_DIRECTORY ${repo})

function(git)
  execute_process(COMMAND ${GIT} -c user.name=test -c user.email=test@localhost -c commit.gpgsign=false ${ARGN}
                  WORKING_DIRECTORY ${repo} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE error)
  if(failed)
    file(REMOVE_RECURSE ${root})
    message(FATAL_ERROR "git ${ARGN} failed: ${error}")
  endif()
endfunction()

function(write_build_info)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${repo} -DTEMPLATE=${TEMPLATE} -DOUTPUT=${output}
                          -DGIT=${GIT} -DPROFILE=RelWithDebInfo -DSYSTEM=Linux -P ${SCRIPT}
                  RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    file(REMOVE_RECURSE ${root})
    message(FATAL_ERROR "the writer failed: ${error}")
  endif()
endfunction()

set(failures "")
# A marker replaces the file's text after each run: it survives exactly when
# the next run leaves the file alone.
function(expect case rewritten needle)
  file(READ ${output} text)
  if(rewritten AND text STREQUAL "marker")
    string(APPEND failures "${case}: the file was not rewritten\n")
  elseif(NOT rewritten AND NOT text STREQUAL "marker")
    string(APPEND failures "${case}: the file was rewritten although nothing it records changed\n")
  elseif(rewritten AND NOT text MATCHES "${needle}")
    string(APPEND failures "${case}: the rewritten file lacks ${needle}:\n${text}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
  file(WRITE ${output} "marker")
endfunction()

git(init -q -b main)
file(WRITE ${repo}/a.txt "one\n")
git(add a.txt)
git(commit -q -m one)

write_build_info()
expect("first build" TRUE "has_uncommitted_changes = false")
write_build_info()
expect("unchanged tree" FALSE "")
write_build_info()
expect("unchanged tree again" FALSE "")
file(WRITE ${repo}/a.txt "two\n")
write_build_info()
expect("uncommitted change" TRUE "has_uncommitted_changes = true")
write_build_info()
expect("same uncommitted change" FALSE "")
git(commit -q -a -m two)
execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${repo} OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE)
write_build_info()
expect("new commit" TRUE "\\.commit = \"${commit}\".*has_uncommitted_changes = false")
write_build_info()
expect("unchanged after the commit" FALSE "")

file(REMOVE_RECURSE ${root})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
