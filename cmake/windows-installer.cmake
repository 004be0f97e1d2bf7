# The per-user Windows installer (resources/installer.nsi), made with NSIS's
# makensis on the build machine: `ninja installer` writes
# ValdrakeUploader-<version>-setup.exe into the build folder, with the
# program stripped of its debug information and the project's version.
find_program(VD_MAKENSIS makensis)
if(NOT VD_MAKENSIS)
  return()
endif()
list(JOIN VD_VERSION_NUMBERS "." vd_version4)
set(vd_setup ${CMAKE_BINARY_DIR}/ValdrakeUploader-${PROJECT_VERSION}-setup.exe)
set(vd_stripped ${CMAKE_BINARY_DIR}/installer/ValdrakeUploader.exe)
add_custom_command(OUTPUT ${vd_setup}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
  COMMAND ${CMAKE_STRIP} --strip-debug -o ${vd_stripped} $<TARGET_FILE:valdrake-uploader>
  COMMAND ${VD_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DVERSION4=${vd_version4} -DEXE=${vd_stripped}
          -DICON=${CMAKE_BINARY_DIR}/app/ValdrakeUploader.ico -DOUTFILE=${vd_setup}
          ${CMAKE_SOURCE_DIR}/resources/installer.nsi
  DEPENDS valdrake-uploader ${CMAKE_SOURCE_DIR}/resources/installer.nsi ${CMAKE_BINARY_DIR}/app/ValdrakeUploader.ico
  VERBATIM)
add_custom_target(installer DEPENDS ${vd_setup})
