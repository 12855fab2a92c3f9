# Values fixed when the program is built. The program itself reads no option, file or environment
# variable of its own, so these are the only knobs.

set(KESTROVA_API_BASE "http://127.0.0.1:8000/api" CACHE STRING
    "Base URL of the marketplace backend's API (the default is the development backend)")

set(KESTROVA_TOKEN_REFRESH_PATH "" CACHE STRING
    "Path under the API base where the backend renews an access token with the refresh token (the development backend's is /auth/refresh/); empty: a refused token is not renewed")

set(KESTROVA_INITIAL_PASSWORD "" CACHE STRING
    "Password of the container account before a session sets its own; empty means a random value per run")

set(KESTROVA_GEO_HOST_1 "ipapi.co" CACHE STRING "First IP-geolocation service (asked at /json/)")
set(KESTROVA_GEO_HOST_2 "ipinfo.io" CACHE STRING "Second IP-geolocation service (asked at /json)")
set(KESTROVA_GEO_HOST_3 "ipwho.is" CACHE STRING "Third IP-geolocation service (asked at /)")

set(KESTROVA_STORE_APP_LINK "ms-windows-store://pdp/?ProductId=9PN20MSR04DW" CACHE STRING
    "Store application link to Ubuntu 22.04 LTS")
set(KESTROVA_STORE_WEB_PAGE "https://apps.microsoft.com/detail/9PN20MSR04DW" CACHE STRING
    "Store web page of Ubuntu 22.04 LTS")
set(KESTROVA_DOCKER_DESKTOP_PAGE "https://www.docker.com/products/docker-desktop/" CACHE STRING
    "Docker Desktop download page")

# Pages the setup wizard opens on Linux, one per missing piece, beside the commands it logs.
set(KESTROVA_LINUX_ENGINE_PAGE "https://wiki.debian.org/Docker" CACHE STRING
    "Installing and starting the distribution's Docker engine (docker.io)")
set(KESTROVA_LINUX_DOCKER_GROUP_PAGE "https://docs.docker.com/engine/install/linux-postinstall/"
    CACHE STRING "Using the Docker engine as a non-root user (the docker group)")
set(KESTROVA_LINUX_DRIVER_PAGE "https://wiki.debian.org/NvidiaGraphicsDrivers" CACHE STRING
    "Installing the NVIDIA driver")
set(KESTROVA_LINUX_TOOLKIT_PAGE
    "https://docs.nvidia.com/datacenter/cloud-native/container-toolkit/latest/install-guide.html"
    CACHE STRING "Installing the NVIDIA Container Toolkit and configuring Docker for it")

set(KESTROVA_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
    ${KESTROVA_GENERATED_DIR}/build_settings.h @ONLY)
