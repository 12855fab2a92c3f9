# The Windows installer, built with NSIS: `cmake --build <dir> --target installer` writes
# kestrova-agent-setup-<version>.exe into the build folder.
find_program(KESTROVA_MAKENSIS makensis REQUIRED)

set(KESTROVA_INSTALLER_FILE
    ${CMAKE_BINARY_DIR}/kestrova-agent-setup-${PROJECT_VERSION}.exe)
set(stage_dir ${CMAKE_BINARY_DIR}/installer-stage)
set(uninstall_list ${CMAKE_BINARY_DIR}/installer-uninstall-files.nsh)

add_custom_command(
    OUTPUT ${KESTROVA_INSTALLER_FILE}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows/stage_files.sh
            $<TARGET_FILE:kestrova-agent> ${stage_dir} ${uninstall_list}
            ${KESTROVA_WINDOWS_PREFIX} ${KESTROVA_WINDOWS_KEYCHAIN_PREFIX}
    COMMAND ${KESTROVA_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage_dir}
            -DFILELIST=${uninstall_list} -DOUTFILE=${KESTROVA_INSTALLER_FILE}
            ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
    DEPENDS kestrova-agent
            ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
            ${PROJECT_SOURCE_DIR}/scripts/windows/stage_files.sh
    COMMENT "Building the Windows installer"
    VERBATIM)
add_custom_target(installer ALL DEPENDS ${KESTROVA_INSTALLER_FILE})
