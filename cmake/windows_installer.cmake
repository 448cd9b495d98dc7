# The Windows zip and installer, of one folder, so that both put the same files
# on the machine: `cmake --build BUILD --target installer` installs the
# program's files into it, stripped, dates them with the build's date, zips it
# and makes the installer of it with Debian's NSIS (scripts/windows.sh runs it).
find_program(SOMOTEKA_MAKENSIS makensis REQUIRED)
set(zip_name somoteka-${PROJECT_VERSION}-win64)
set(installer_name ${zip_name}-setup.exe)
set(installer_work ${PROJECT_BINARY_DIR}/installer)
string(REPLACE "." ";" version_numbers "${PROJECT_VERSION}.0.0.0")
list(SUBLIST version_numbers 0 4 version_numbers)
string(REPLACE ";" "." version_numbers "${version_numbers}")
add_custom_target(installer
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_work}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${installer_work}/${zip_name} --strip
  COMMAND /usr/bin/python3 ${SOMOTEKA_RELEASE_FILES} settle --date ${SOMOTEKA_SOURCE_DATE_EPOCH}
          ${installer_work}/${zip_name}
  COMMAND /usr/bin/python3 ${SOMOTEKA_RELEASE_FILES} zip --date ${SOMOTEKA_SOURCE_DATE_EPOCH}
          --top ${zip_name} ${PROJECT_BINARY_DIR}/${zip_name}.zip ${installer_work}/${zip_name}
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
