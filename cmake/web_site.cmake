# The web build's site: the page, the program's script and WebAssembly, and the media package, and their zip.
set(SOMOTEKA_WEB_SITE ${PROJECT_BINARY_DIR}/site CACHE PATH "The folder the site is written into")

# The program's blocking loop runs unchanged: SDL_Delay sets its stack aside
# (ASYNCIFY) while the page runs. Only direct calls lead there, so indirect
# ones need no instrumentation. The media go into one package, preloaded at
# the path the program opens them by. main runs on the page's start, not at load.
file(GLOB_RECURSE web_media CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*)
target_link_options(somoteka PRIVATE
  -sASYNCIFY -sASYNCIFY_IGNORE_INDIRECT=1
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sEXPORTED_RUNTIME_METHODS=callMain
  -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1
  --preload-file ${PROJECT_SOURCE_DIR}/data@/data)
set_property(TARGET somoteka APPEND PROPERTY LINK_DEPENDS ${web_media})

set(web_files index.html somoteka.js somoteka.wasm somoteka.data)
set(web_outputs)
foreach(file IN LISTS web_files)
  list(APPEND web_outputs ${SOMOTEKA_WEB_SITE}/${file})
endforeach()
add_custom_command(OUTPUT ${web_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SOMOTEKA_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/page/index.html
          $<TARGET_FILE_DIR:somoteka>/somoteka.js $<TARGET_FILE_DIR:somoteka>/somoteka.wasm
          $<TARGET_FILE_DIR:somoteka>/somoteka.data ${SOMOTEKA_WEB_SITE}
  DEPENDS somoteka ${PROJECT_SOURCE_DIR}/web/page/index.html
  COMMENT "The site in ${SOMOTEKA_WEB_SITE}")
add_custom_target(web_site ALL DEPENDS ${web_outputs})

# The zip holds the site's files and nothing else, at its top level.
get_filename_component(web_site_parent ${SOMOTEKA_WEB_SITE} DIRECTORY)
set(web_zip ${web_site_parent}/somoteka-${PROJECT_VERSION}-web.zip)
add_custom_command(OUTPUT ${web_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${web_zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${web_zip} --format=zip ${web_files}
  WORKING_DIRECTORY ${SOMOTEKA_WEB_SITE}
  DEPENDS ${web_outputs}
  COMMENT "The site's zip, ${web_zip}")
add_custom_target(web_zip ALL DEPENDS ${web_zip})
