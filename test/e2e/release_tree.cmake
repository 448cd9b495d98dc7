# Builds the optimised tree that the install and package tests take what a user gets from.
#   cmake -DSOURCE=... -DTREE=... [-DGENERATOR=... -DCXX=...] -P release_tree.cmake
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
foreach(step configure build)
  if(step STREQUAL "configure")
    set(command "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${TREE}" -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DSOMOTEKA_TESTS=OFF)
  else()
    set(command "${CMAKE_COMMAND}" --build "${TREE}" -j ${jobs})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "release tree: ${step} failed (${status})")
  endif()
endforeach()
