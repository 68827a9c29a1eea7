# The 32-bit Windows DLL on the system's Media Foundation.
#
# Included by the top-level CMakeLists.txt on Windows, for mingw-w64 (cross or native) and for
# MSVC alike:
#   mingw-w64 here:  make win32  (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake)
#   Visual Studio:   cmake -S . -B build -A Win32 && cmake --build build --config Release
#
# framewriter.dll exports AddFrame, CloseStream and InitMFSink (ordinals 1, 2, 3), the six
# functions of the recordings with settings and the result names (ordinals 4 to 9) and the
# words of the last failure (framewriter_last_failure, ordinal 10), all
# undecorated and stdcall, through exports/framewriter.def, and imports nothing but system
# DLLs: the C and C++ runtimes are linked into it.

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(WARNING "framewriter.dll is meant for 32-bit hosts; this build targets "
                  "${CMAKE_SIZEOF_VOID_P}-byte pointers (use -A Win32 or the i686 toolchain).")
endif()

# The writer is compiled against the SDK headers. Windows 7 is the first with the H.264 encoder
# behind the sink writer; it also selects MF_VERSION 0x00020070 in mfapi.h.
set(FRAMEWRITER_WINDOWS_DEFINITIONS _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_definitions(framewriter_core PUBLIC ${FRAMEWRITER_WINDOWS_DEFINITIONS})

add_library(framewriter SHARED
  $<TARGET_OBJECTS:framewriter_core>
  exports/DllMain.cpp
  exports/framewriter.def)
target_compile_definitions(framewriter PRIVATE ${FRAMEWRITER_WINDOWS_DEFINITIONS})
target_include_directories(framewriter PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
target_link_libraries(framewriter PRIVATE framewriter_failure_words mfplat mfreadwrite mfuuid ole32)
set_target_properties(framewriter PROPERTIES
  PREFIX ""                      # framewriter.dll, also with mingw (not libframewriter.dll)
  OUTPUT_NAME framewriter
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}   # Visual Studio adds Release/, Debug/
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(MSVC)
  # The static C and C++ runtime (/MT, /MTd), so the DLL needs no Visual C++ redistributable.
  set_property(TARGET framewriter_core framewriter PROPERTY
    MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
else()
  # mingw-w64: libgcc, libstdc++ and (with the posix thread model) winpthread go into the DLL.
  # The .def file names the plain exports; stdcall fix-up binds them to the decorated
  # symbols (_AddFrame@4, ...) without a warning for each.
  target_link_options(framewriter PRIVATE
    -static -static-libgcc -static-libstdc++
    -Wl,--enable-stdcall-fixup
    -Wl,--no-undefined
    # Release builds ship without the symbol table (about 440 KB down to 150 KB).
    $<$<OR:$<CONFIG:Release>,$<CONFIG:MinSizeRel>>:-s>)
  # The linker's import library names the plain exports as cdecl symbols, which no caller of the
  # stdcall header links against: it is written again from the decorated names.
  find_program(FRAMEWRITER_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool)
  if(FRAMEWRITER_DLLTOOL)
    add_custom_command(TARGET framewriter POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${FRAMEWRITER_DLLTOOL}
              -DDEF=${CMAKE_CURRENT_SOURCE_DIR}/exports/framewriter-import.def
              -DOUTPUT=$<TARGET_LINKER_FILE:framewriter>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteImportLibrary.cmake
      COMMENT "Writing the import library of framewriter.dll from its stdcall names")
  else()
    message(WARNING "framewriter: no dlltool found; hosts cannot link against libframewriter.dll.a")
  endif()
endif()
