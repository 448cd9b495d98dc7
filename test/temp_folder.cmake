# Makes the tests' own temporary folder empty before they run, and afterwards fails on anything they left there.
#   cmake -DFOLDER=... -DSTEP=prepare|check -P temp_folder.cmake
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  return()
endif()
file(GLOB left RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
if(left)
  # Cleared, so the next run reports only its own leftovers.
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  list(JOIN left "\n  " listed)
  message(FATAL_ERROR "the tests left in ${FOLDER}:\n  ${listed}")
endif()
message(STATUS "nothing left in ${FOLDER}")
