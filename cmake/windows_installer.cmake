# The Windows installer, made with Debian's NSIS beside the zip from the same
# installed files: `cmake --build BUILD --target installer` (scripts/windows.sh runs it).
find_program(SOMOTEKA_MAKENSIS makensis)
set(installer_name somoteka-${PROJECT_VERSION}-win64-setup.exe)
set(installer_work ${PROJECT_BINARY_DIR}/installer)
set(installer_files ${installer_work}/files)
string(REPLACE "." ";" version_numbers "${PROJECT_VERSION}.0.0.0")
list(SUBLIST version_numbers 0 4 version_numbers)
string(REPLACE ";" "." version_numbers "${version_numbers}")
add_custom_target(installer
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_files}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${installer_files} --strip
  COMMAND ${CMAKE_COMMAND} -DFILES=${installer_files} -DINSTALL_NSH=${installer_work}/install_files.nsh
          -DREMOVE_NSH=${installer_work}/remove_files.nsh
          -P ${PROJECT_SOURCE_DIR}/cmake/windows_installer_files.cmake
  COMMAND ${SOMOTEKA_MAKENSIS} -V2 -NOCD
          -DVERSION=${PROJECT_VERSION} -DVERSION_NUMBERS=${version_numbers}
          -DPRODUCT=${SOMOTEKA_PRODUCT} -DPUBLISHER=${SOMOTEKA_PUBLISHER} -DCOPYRIGHT=${SOMOTEKA_COPYRIGHT}
          -DICON=${SOMOTEKA_ICO} -DLICENCE=${PROJECT_SOURCE_DIR}/LICENSE
          -DOUTFILE=${PROJECT_BINARY_DIR}/${installer_name}
          -DINSTALL_FILES=${installer_work}/install_files.nsh -DREMOVE_FILES=${installer_work}/remove_files.nsh
          ${PROJECT_SOURCE_DIR}/windows/installer.nsi
  BYPRODUCTS ${PROJECT_BINARY_DIR}/${installer_name}
  COMMENT "Making the installer ${installer_name}"
  VERBATIM)
# The files it installs are those of the zip: the program, the DLLs, the media and the texts.
add_dependencies(installer somoteka)
