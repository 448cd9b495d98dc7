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
target_link_directories(somoteka_sdl INTERFACE ${windows_prefix}/lib)
target_link_libraries(somoteka_sdl INTERFACE SDL_mixer SDL)
set(SOMOTEKA_SDL_TARGET somoteka_sdl)

# SDL_image and SDL_ttf: the program's own loaders; SDL_gfx: SDL2_gfx's frame-rate manager.
add_subdirectory(standins)
add_library(somoteka_libraries INTERFACE)
target_include_directories(somoteka_libraries INTERFACE ${PROJECT_SOURCE_DIR}/standins/include)
target_link_libraries(somoteka_libraries INTERFACE somoteka_standins somoteka_sdl
  ${windows_prefix}/lib/libSDL2_framerate.a)

# Each program starts at SDL's entry point, which runs main.
set(SOMOTEKA_ENTRY_LIBRARIES mingw32 SDLmain)
