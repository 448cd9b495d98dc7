# The web build: the libraries scripts/web.sh built, SDL's back ends for a page, and the stand-in loaders.
set(SOMOTEKA_WEB_LIBS "" CACHE PATH "The folder scripts/web.sh built the browser's libraries into")
if(NOT IS_DIRECTORY "${SOMOTEKA_WEB_LIBS}/prefix")
  message(FATAL_ERROR "SOMOTEKA_WEB_LIBS must name the libraries' folder: build with scripts/web.sh")
endif()
set(web_prefix ${SOMOTEKA_WEB_LIBS}/prefix)
enable_language(C)

# Static archives are named by path: emcc takes -lSDL and the like for its
# own ports, which this build never uses (-sUSE_SDL=0 keeps them out).
add_library(somoteka_web_sdl_backends OBJECT
  web/sdl/canvas_video.c
  web/sdl/page_clock.c
  web/sdl/web_audio.c
)
target_include_directories(somoteka_web_sdl_backends PRIVATE
  ${web_prefix}/include/SDL ${web_prefix}/include/SDL-private)
add_library(somoteka_sdl INTERFACE)
target_include_directories(somoteka_sdl INTERFACE ${web_prefix}/include/SDL ${web_prefix}/include)
target_link_libraries(somoteka_sdl INTERFACE
  $<TARGET_OBJECTS:somoteka_web_sdl_backends>
  ${web_prefix}/lib/libSDL_mixer.a ${web_prefix}/lib/libvorbis.a ${web_prefix}/lib/libogg.a
  ${web_prefix}/lib/libSDL.a)
target_link_options(somoteka_sdl INTERFACE -sUSE_SDL=0)
set(SOMOTEKA_SDL_TARGET somoteka_sdl)

# SDL_image and SDL_ttf: the program's own loaders, on libpng and FreeType;
# SDL_gfx: SDL2_gfx's frame-rate manager.
add_library(somoteka_standin_libs INTERFACE)
target_include_directories(somoteka_standin_libs INTERFACE ${web_prefix}/include/freetype2)
target_link_libraries(somoteka_standin_libs INTERFACE
  ${web_prefix}/lib/libfreetype.a ${web_prefix}/lib/libpng.a ${web_prefix}/lib/libz.a)
add_subdirectory(standins)
add_library(somoteka_libraries INTERFACE)
target_include_directories(somoteka_libraries INTERFACE ${PROJECT_SOURCE_DIR}/standins/include)
target_link_libraries(somoteka_libraries INTERFACE somoteka_standins somoteka_sdl
  ${web_prefix}/lib/libSDL2_framerate.a)
set(SOMOTEKA_ENTRY_LIBRARIES "")
