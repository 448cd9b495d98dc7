# What keeps the builder's machine out of what ships, so that the same commit
# gives the same bytes anywhere, any time.
#
# One date for the whole build, SOMOTEKA_SOURCE_DATE_EPOCH (seconds since
# 1970, UTC): SOURCE_DATE_EPOCH from the environment when set, else the time
# of the last commit, else (a tree without its history, as `git archive`
# unpacks it, every file dated by that commit) the time of CMakeLists.txt. It
# is read at each configuration: the scripts that build what ships configure
# every time. The archives, the installer and the programs' headers take
# their times from it.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(SOMOTEKA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(somoteka_date_from "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(SOMOTEKA_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE SOMOTEKA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(SOMOTEKA_SOURCE_DATE_EPOCH "")
    endif()
    set(somoteka_date_from "the last commit")
  endif()
  if(SOMOTEKA_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP "${PROJECT_SOURCE_DIR}/CMakeLists.txt" SOMOTEKA_SOURCE_DATE_EPOCH "%s" UTC)
    set(somoteka_date_from "the time of CMakeLists.txt (no Git history)")
  endif()
endif()
if(NOT SOMOTEKA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds, not '${SOMOTEKA_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Release date: ${SOMOTEKA_SOURCE_DATE_EPOCH}, from ${somoteka_date_from}")
# Rules that write a dated file depend on this one, which changes only with the date.
configure_file("${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.in" "${PROJECT_BINARY_DIR}/source-date-epoch.txt" @ONLY)
set(SOMOTEKA_SOURCE_DATE_FILE "${PROJECT_BINARY_DIR}/source-date-epoch.txt")

# The source and build folders' paths stay out of the objects: file names in
# debugging information and in assertions' messages are written relative to
# them. (The build folder is often inside the source folder: its mapping
# comes last, which the compilers try first.)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")

set(SOMOTEKA_RELEASE_FILES "${PROJECT_SOURCE_DIR}/packaging/release_files.py")
