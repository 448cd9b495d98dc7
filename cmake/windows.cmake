# The Windows build: the libraries scripts/windows.sh built, the stand-in loaders, and the zips.
set(SOMOTEKA_WINDOWS_LIBS "" CACHE PATH "The folder scripts/windows.sh built the Windows libraries into")
if(NOT IS_DIRECTORY "${SOMOTEKA_WINDOWS_LIBS}/prefix")
  message(FATAL_ERROR "SOMOTEKA_WINDOWS_LIBS must name the libraries' folder: build with scripts/windows.sh")
endif()
set(windows_prefix ${SOMOTEKA_WINDOWS_LIBS}/prefix)
list(APPEND CMAKE_FIND_ROOT_PATH ${windows_prefix})

# SDL and SDL_mixer, without SDL's entry point and -mwindows: those go only to
# the programs, and only the scene's is a windowed one.
pkg_check_modules(WINDOWS_SDL REQUIRED sdl SDL_mixer)
add_library(somoteka_sdl INTERFACE)
target_include_directories(somoteka_sdl INTERFACE ${WINDOWS_SDL_INCLUDE_DIRS})
target_compile_options(somoteka_sdl INTERFACE ${WINDOWS_SDL_CFLAGS_OTHER})
# ld orders a program's import table by the paths of the import libraries it
# read: the libraries' are read through a link in the build folder, named
# relatively, so that the order is the same wherever the cache and the build
# lie (mingw-w64's own, named absolutely, come first).
file(CREATE_LINK ${windows_prefix}/lib ${PROJECT_BINARY_DIR}/windows-libraries SYMBOLIC)
target_link_options(somoteka_sdl INTERFACE -Lwindows-libraries)
target_link_libraries(somoteka_sdl INTERFACE SDL_mixer SDL)
set(SOMOTEKA_SDL_TARGET somoteka_sdl)

# SDL_image and SDL_ttf: the program's own loaders, on FreeType and libpng,
# linked by name through the same link; SDL_gfx: SDL2_gfx's frame-rate manager.
pkg_check_modules(STANDIN_LIBS REQUIRED freetype2 libpng)
add_library(somoteka_standin_libs INTERFACE)
target_include_directories(somoteka_standin_libs INTERFACE ${STANDIN_LIBS_INCLUDE_DIRS})
target_compile_options(somoteka_standin_libs INTERFACE ${STANDIN_LIBS_CFLAGS_OTHER})
target_link_libraries(somoteka_standin_libs INTERFACE ${STANDIN_LIBS_LIBRARIES} somoteka_sdl)
add_subdirectory(standins)
add_library(somoteka_libraries INTERFACE)
target_include_directories(somoteka_libraries INTERFACE ${PROJECT_SOURCE_DIR}/standins/include)
target_link_libraries(somoteka_libraries INTERFACE somoteka_standins somoteka_sdl
  ${windows_prefix}/lib/libSDL2_framerate.a)

# winpthread goes whole into each program (see cmake/mingw-w64-x86_64.cmake),
# and with it its own version resource, which would be a second one beside
# the program's: the programs link a copy of the archive without it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread.a
  OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(winpthread_copy ${PROJECT_BINARY_DIR}/winpthread/libwinpthread.a)
configure_file(${winpthread} ${winpthread_copy} COPYONLY)
execute_process(COMMAND ${CMAKE_AR} t ${winpthread_copy} OUTPUT_VARIABLE winpthread_members
  COMMAND_ERROR_IS_FATAL ANY)
if(winpthread_members MATCHES "(^|\n)version\.o\n")
  execute_process(COMMAND ${CMAKE_AR} d ${winpthread_copy} version.o COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CMAKE_CXX_STANDARD_LIBRARIES
  "-Wl,-Bstatic,--whole-archive ${winpthread_copy} -Wl,--no-whole-archive,-Bdynamic")

# Each program starts at SDL's entry point, which runs main.
set(SOMOTEKA_ENTRY_LIBRARIES mingw32 SDLmain)

# The programs' icon and version resources, compiled with the toolchain's windres.
enable_language(RC)
set(SOMOTEKA_PRODUCT "Somoteka")
set(SOMOTEKA_PUBLISHER "the somoteka developers")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE SOMOTEKA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(SOMOTEKA_ICO ${PROJECT_BINARY_DIR}/windows/somoteka.ico)
add_custom_command(
  OUTPUT ${SOMOTEKA_ICO}
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/windows/make_ico.py
          ${PROJECT_SOURCE_DIR}/data/images/icon.bmp ${SOMOTEKA_ICO}
  DEPENDS ${PROJECT_SOURCE_DIR}/windows/make_ico.py ${PROJECT_SOURCE_DIR}/packaging/make_icons.py
          ${PROJECT_SOURCE_DIR}/data/images/icon.bmp
  COMMENT "Making the Windows icon"
  VERBATIM)
add_custom_target(somoteka_ico DEPENDS ${SOMOTEKA_ICO})

#   somoteka_windows_resources(TARGET DESCRIPTION): gives the program TARGET.exe
#   the icon and a version resource that Explorer shows with DESCRIPTION.
function(somoteka_windows_resources target description)
  set(SOMOTEKA_TARGET ${target})
  set(SOMOTEKA_DESCRIPTION "${description}")
  # FILEVERSION takes four numbers: 1.0 is 1,0,0,0. Explorer shows those as
  # 1.0.0.0, and the strings say the same.
  string(REPLACE "." ";" numbers "${PROJECT_VERSION}.0.0.0")
  list(SUBLIST numbers 0 4 numbers)
  string(REPLACE ";" "," SOMOTEKA_VERSION_NUMBERS "${numbers}")
  string(REPLACE ";" "." SOMOTEKA_VERSION_STRING "${numbers}")
  set(rc ${PROJECT_BINARY_DIR}/windows/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/windows/resources.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${SOMOTEKA_ICO})
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} somoteka_ico)
endfunction()
