# Runs the step that writes framewriter.dll's import library (cmake/WriteImportLibrary.cmake) as
# the build runs it, with TMPDIR an empty folder of the test's own, and checks that it writes the
# library and leaves that folder empty: a build leaves nothing in the system's temporary folder.
#
#   cmake -DDLLTOOL=<dlltool> -DDEF=<.def file> -DSTEP=<WriteImportLibrary.cmake>
#         -DSCRATCH=<a folder of the build, made afresh> -P CheckImportLibraryStep.cmake
cmake_minimum_required(VERSION 3.16)

foreach(variable DLLTOOL DEF STEP SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "usage: cmake -DDLLTOOL=... -DDEF=... -DSTEP=... -DSCRATCH=... "
                        "-P CheckImportLibraryStep.cmake")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/tmp" "${SCRATCH}/build")
set(ENV{TMPDIR} "${SCRATCH}/tmp")
set(library "${SCRATCH}/build/libframewriter.dll.a")
execute_process(COMMAND "${CMAKE_COMMAND}" -DDLLTOOL=${DLLTOOL} -DDEF=${DEF} -DOUTPUT=${library}
                        -P "${STEP}"
  WORKING_DIRECTORY "${SCRATCH}/build" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the step failed (${status})")
endif()
if(NOT EXISTS "${library}")
  message(FATAL_ERROR "the step wrote no ${library}")
endif()

file(GLOB left RELATIVE "${SCRATCH}/tmp" "${SCRATCH}/tmp/*")
file(GLOB beside RELATIVE "${SCRATCH}/build" "${SCRATCH}/build/*")
list(REMOVE_ITEM beside libframewriter.dll.a)
if(left OR beside)
  message(FATAL_ERROR
    "the step left files behind: in TMPDIR: ${left}; beside the library: ${beside}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "the import library written, nothing left in TMPDIR or beside it")
