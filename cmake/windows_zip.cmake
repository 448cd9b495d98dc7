# The Windows zip of the program for users, and beside it the zip of the LGPL sources.
# What ships: the program, the DLLs it loads, its media, a note and the licences.
# `cmake --install BUILD --strip` lays them out; cmake/windows_installer.cmake
# makes the zip and the installer of that folder.
#
# Stripping writes a program's or a DLL's time stamp into its header: the
# build's date, not the time of the install.
install(CODE "set(ENV{SOURCE_DATE_EPOCH} ${SOMOTEKA_SOURCE_DATE_EPOCH})")
set(windows_dll_names SDL.dll SDL_mixer.dll libogg-0.dll libvorbis-0.dll libvorbisfile-3.dll
  libfreetype-6.dll libpng16-16.dll zlib1.dll)
list(TRANSFORM windows_dll_names PREPEND ${windows_prefix}/bin/ OUTPUT_VARIABLE windows_dlls)
install(TARGETS somoteka RUNTIME DESTINATION .)
install(FILES ${windows_dlls} DESTINATION .)
# The libraries were built with debugging information, which users have no use for.
install(CODE "
  foreach(dll ${windows_dll_names})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dll}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/windows/README.txt DESTINATION .)
file(GLOB project_licences ${PROJECT_SOURCE_DIR}/LICENSE*)
foreach(licence ${project_licences})
  if(IS_DIRECTORY ${licence})
    install(DIRECTORY ${licence} DESTINATION licences)
  else()
    install(FILES ${licence} DESTINATION licences)
  endif()
endforeach()
install(DIRECTORY ${SOMOTEKA_WINDOWS_LIBS}/licences/ DESTINATION licences/libraries)

# Beside it, the exact sources of the LGPL library it ships, and how it was built.
set(sources_zip ${PROJECT_BINARY_DIR}/somoteka-${PROJECT_VERSION}-lgpl-sources.zip)
add_custom_command(OUTPUT ${sources_zip}
  COMMAND /usr/bin/python3 ${SOMOTEKA_RELEASE_FILES} zip --date ${SOMOTEKA_SOURCE_DATE_EPOCH}
          --top lgpl-sources ${sources_zip} ${SOMOTEKA_WINDOWS_LIBS}/lgpl-sources
  DEPENDS ${SOMOTEKA_WINDOWS_LIBS}/versions.txt ${SOMOTEKA_RELEASE_FILES} ${SOMOTEKA_SOURCE_DATE_FILE}
  COMMENT "The LGPL sources' zip, ${sources_zip}"
  VERBATIM)
add_custom_target(lgpl_sources_zip ALL DEPENDS ${sources_zip})
