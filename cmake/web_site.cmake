# The web build's site: the page, the program's script and WebAssembly, and the media package, and their zip.
set(SOMOTEKA_WEB_SITE ${PROJECT_BINARY_DIR}/site CACHE PATH "The folder the site is written into")

# The program's blocking loop runs unchanged: SDL_Delay sets its stack aside
# (ASYNCIFY) while the page runs. Only direct calls lead there, so indirect
# ones need no instrumentation. The media go into one package, preloaded at
# the path the program opens them by. main runs on the page's start, not at load.
# Each file is named, in the order of their paths: given a folder, the
# packager takes its files in the order the file system lists them, which
# differs from one machine to another.
file(GLOB_RECURSE web_media CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*)
list(SORT web_media)
set(web_preload)
foreach(medium IN LISTS web_media)
  file(RELATIVE_PATH medium_path ${PROJECT_SOURCE_DIR} ${medium})
  list(APPEND web_preload "SHELL:--preload-file \"${medium}@/${medium_path}\"")
endforeach()
target_link_options(somoteka PRIVATE
  -sASYNCIFY -sASYNCIFY_IGNORE_INDIRECT=1
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sEXPORTED_RUNTIME_METHODS=callMain
  -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1
  ${web_preload})
set_property(TARGET somoteka APPEND PROPERTY LINK_DEPENDS ${web_media})
# The file packager writes a random UUID for the media package into the
# script: one made from the package's bytes instead, so that the same media
# give the same script.
add_custom_command(TARGET somoteka POST_BUILD
  COMMAND /usr/bin/python3 ${SOMOTEKA_RELEASE_FILES} package-uuid
          $<TARGET_FILE_DIR:somoteka>/somoteka.js $<TARGET_FILE_DIR:somoteka>/somoteka.data
  VERBATIM)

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

# The zip holds the site's files and nothing else, at its top level, dated with the build's date.
get_filename_component(web_site_parent ${SOMOTEKA_WEB_SITE} DIRECTORY)
set(web_zip ${web_site_parent}/somoteka-${PROJECT_VERSION}-web.zip)
add_custom_command(OUTPUT ${web_zip}
  COMMAND /usr/bin/python3 ${SOMOTEKA_RELEASE_FILES} zip --date ${SOMOTEKA_SOURCE_DATE_EPOCH}
          ${web_zip} ${SOMOTEKA_WEB_SITE} ${web_files}
  DEPENDS ${web_outputs} ${SOMOTEKA_RELEASE_FILES} ${SOMOTEKA_SOURCE_DATE_FILE}
  COMMENT "The site's zip, ${web_zip}"
  VERBATIM)
add_custom_target(web_zip ALL DEPENDS ${web_zip})
