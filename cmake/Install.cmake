# Installing the library for hosts: `make install PREFIX=P` (which runs `cmake --install build
# --prefix P`; DESTDIR=D stages it in D/P) puts into P
#   lib/libframewriter.so*                      the library, with its soname links
#   include/framewriter.h                       the public header
#   include/framewriter.hpp                     its C++17 face (header-only, over the C functions)
#   lib/cmake/framewriter/                      find_package(framewriter): framewriter::framewriter
#   lib/pkgconfig/framewriter.pc                pkg-config --cflags --libs framewriter
#   bin/framewriter-record                      the command-line recorder
#   lib/python3/dist-packages/framewriter/      the Python binding (finds the library itself)
# Every installed path names the others relatively, so a prefix may be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FRAMEWRITER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/framewriter CACHE STRING
  "Where find_package(framewriter) files go, relative to the prefix")
set(FRAMEWRITER_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
  "Where the Python package framewriter goes, relative to the prefix")

# The library's platform (a static library with FFmpeg and libyuv behind it) is linked PRIVATE
# into the shared library, so the exported target carries only the library and its header.
install(TARGETS framewriter EXPORT framewriterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/framewriter.h ${PROJECT_SOURCE_DIR}/include/framewriter.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET framewriter-record)
  install(TARGETS framewriter-record EXPORT framewriterTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# CMake package.
install(EXPORT framewriterTargets
  NAMESPACE framewriter::
  FILE framewriterTargets.cmake
  DESTINATION ${FRAMEWRITER_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/framewriterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/framewriterConfig.cmake
  INSTALL_DESTINATION ${FRAMEWRITER_INSTALL_CMAKEDIR})
# The soname stays libframewriter.so.0 for every 0.x release: one major version, one ABI.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/framewriterConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/framewriterConfig.cmake
  ${PROJECT_BINARY_DIR}/package/framewriterConfigVersion.cmake
  DESTINATION ${FRAMEWRITER_INSTALL_CMAKEDIR})

# pkg-config file, relocatable: its prefix is found from the .pc file's own folder.
set(framewriter_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH FRAMEWRITER_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${framewriter_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" FRAMEWRITER_PC_PREFIX_FROM_PCFILEDIR "${FRAMEWRITER_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/framewriter.pc.in ${PROJECT_BINARY_DIR}/package/framewriter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/framewriter.pc DESTINATION ${framewriter_pkgconfig_dir})

# Python binding: the package, and beside it the library's path relative to the package.
get_target_property(framewriter_soversion framewriter SOVERSION)
file(RELATIVE_PATH FRAMEWRITER_PYTHON_TO_LIBDIR
  /prefix/${FRAMEWRITER_INSTALL_PYTHONDIR}/framewriter /prefix/${CMAKE_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" FRAMEWRITER_PYTHON_TO_LIBDIR "${FRAMEWRITER_PYTHON_TO_LIBDIR}")
set(FRAMEWRITER_PYTHON_LIBRARY_FILE libframewriter.so.${framewriter_soversion})
configure_file(${PROJECT_SOURCE_DIR}/cmake/installed_library.py.in
  ${PROJECT_BINARY_DIR}/package/_installed_library.py @ONLY)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/framewriter
  DESTINATION ${FRAMEWRITER_INSTALL_PYTHONDIR}
  PATTERN __pycache__ EXCLUDE
  PATTERN "*.pyc" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/package/_installed_library.py
  DESTINATION ${FRAMEWRITER_INSTALL_PYTHONDIR}/framewriter)
