# The Debian package of the agent (cpack -G DEB): the program in /usr/bin, its desktop entry and
# icon, shared-library dependencies found by dpkg-shlibdeps, and the outside programs it runs.
# The development backend, the tests and the benchmarks stay out of it.
if(NOT UNIX OR APPLE)
    return()
endif()

include(GNUInstallDirs)
install(TARGETS kestrova-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrova-agent.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrova-agent.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(KESTROVA_PACKAGE_MAINTAINER "Kestrova agent developers <agent-developers@kestrova.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Rent this computer's GPU through the Kestrova marketplace")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The Kestrova Compute Agent checks that this computer can host rental sessions, signs the "
    "owner in, registers the GPU and turns every booked session into a Docker container with an "
    "SSH server, reached through a reverse SSH tunnel from a relay.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTROVA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sessions need the Docker client and ssh for the tunnel; the engine may run elsewhere, so it is
# only recommended, and the GPU runtime is the owner's choice. libcurl is loaded by name on the
# first request, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, openssh-client, docker.io | docker-ce-cli")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "docker.io | docker-ce")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nvidia-container-toolkit")
include(CPack)
