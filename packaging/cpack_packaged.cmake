# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the packages it made: the members
# of a .deb's ar archive get the modes dpkg-deb gives them, whatever the umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/release_files.py" deb-members "${package}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
