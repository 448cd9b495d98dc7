# The Windows installer, made with Debian's NSIS from the zip's own folder, so
# that both put the same files on the machine: `cmake --build BUILD --target
# installer` makes the zip with CPack, then the installer beside it
# (scripts/windows.sh runs it).
find_program(SOMOTEKA_MAKENSIS makensis REQUIRED)
set(zip_name somoteka-${PROJECT_VERSION}-win64)
set(installer_name ${zip_name}-setup.exe)
set(installer_work ${PROJECT_BINARY_DIR}/installer)
string(REPLACE "." ";" version_numbers "${PROJECT_VERSION}.0.0.0")
list(SUBLIST version_numbers 0 4 version_numbers)
string(REPLACE ";" "." version_numbers "${version_numbers}")
add_custom_target(installer
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_work}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${installer_work}
  COMMAND ${CMAKE_COMMAND} -E chdir ${installer_work}
          ${CMAKE_COMMAND} -E tar xf ${PROJECT_BINARY_DIR}/${zip_name}.zip
  COMMAND ${CMAKE_COMMAND} -DFILES=${installer_work}/${zip_name}
          -DINSTALL_NSH=${installer_work}/install_files.nsh -DREMOVE_NSH=${installer_work}/remove_files.nsh
          -P ${PROJECT_SOURCE_DIR}/cmake/windows_installer_files.cmake
  COMMAND ${SOMOTEKA_MAKENSIS} -V2 -NOCD
          -DVERSION=${PROJECT_VERSION} -DVERSION_NUMBERS=${version_numbers}
          -DPRODUCT=${SOMOTEKA_PRODUCT} -DPUBLISHER=${SOMOTEKA_PUBLISHER} -DCOPYRIGHT=${SOMOTEKA_COPYRIGHT}
          -DICON=${SOMOTEKA_ICO} -DLICENCE=${PROJECT_SOURCE_DIR}/LICENSE
          -DOUTFILE=${PROJECT_BINARY_DIR}/${installer_name}
          -DINSTALL_FILES=${installer_work}/install_files.nsh
          -DREMOVE_FILES=${installer_work}/remove_files.nsh
          ${PROJECT_SOURCE_DIR}/windows/installer.nsi
  BYPRODUCTS ${PROJECT_BINARY_DIR}/${zip_name}.zip ${PROJECT_BINARY_DIR}/${installer_name}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Making the zip and the installer ${installer_name}"
  VERBATIM)
add_dependencies(installer somoteka)
