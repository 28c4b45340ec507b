# The third-party libraries of the Windows cross build. scripts/setup.d/
# windows.sh builds OpenSSL, curl (on OpenSSL), RE2, libyaml, fmt and
# GoogleTest into folders of its own and hands their list over as
# QM_WINDOWS_PREFIXES; zlib is Debian's mingw-w64 package; nlohmann-json and
# toml++ (the tests' TOML oracle) are the host's headers, plain C++ that
# every target reaches through nlohmann-json's include folder.
# The targets defined here carry the names the Linux build gets from its
# packages, so the folders' CMakeLists are the same for both.
list(APPEND CMAKE_FIND_ROOT_PATH ${QM_WINDOWS_PREFIXES})

# Only the host's header-only libraries, never /usr/include itself.
set(qm_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir nlohmann toml++)
  if(NOT EXISTS ${qm_host_headers}/${dir})
    file(MAKE_DIRECTORY ${qm_host_headers})
    file(CREATE_LINK /usr/include/${dir} ${qm_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${qm_host_headers})

find_package(fmt REQUIRED CONFIG)
# OpenSSL first: libcurl's package names OpenSSL's targets.
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
find_package(CURL REQUIRED CONFIG)
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the import library of zlib1.dll
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(re2 REQUIRED CONFIG)
find_package(yaml REQUIRED CONFIG)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
add_library(PkgConfig::YAML INTERFACE IMPORTED)
target_link_libraries(PkgConfig::YAML INTERFACE yaml)

# The tests run under Wine, which shows the build machine's file system as
# drive Z:. The paths compiled into the tests and handed to them name their
# files there.
set(QM_TEST_ROOT "Z:")
