# What the Windows cross build takes from the Linux host: the header-only Boost and
# nlohmann::json, and GoogleTest built from its sources with the cross compiler. The cross
# compiler must not see the rest of /usr/include (glibc's headers break it), so it gets a
# folder holding links to just those two.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir boost nlohmann)
  if(NOT EXISTS ${host_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(zemlo_host_headers INTERFACE)
target_include_directories(zemlo_host_headers SYSTEM INTERFACE ${host_headers})
add_library(Boost::headers ALIAS zemlo_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS zemlo_host_headers)

# Windows 10 and later; Asio sockets need Winsock and its extensions.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
link_libraries(ws2_32 mswsock)
# Static executables import only the system's own DLLs, so they run on any machine (and under
# wine) without the compiler's runtime beside them.
add_link_options(-static)

if(ZEMLO_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Its own CMake defines the GTest:: names.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# The test programs are listed when CTest runs, under the wine prefix of that run, rather than
# at build time, when there is no prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
