# Writes framewriter.dll's import library from the decorated names of a .def file with dlltool,
# as the step after the DLL is linked (cmake/Windows.cmake):
#   cmake -DDLLTOOL=<dlltool> -DDEF=<.def file> -DOUTPUT=<libframewriter.dll.a>
#         -P WriteImportLibrary.cmake
# dlltool runs the assembler for the library's head and tail, and for each run makes a file in
# $TMPDIR (or /tmp) that it never removes: it is given a temporary folder of its own beside the
# output, removed when it is done, so that a build leaves nothing outside its build folder.
cmake_minimum_required(VERSION 3.16)

foreach(variable DLLTOOL DEF OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR
      "usage: cmake -DDLLTOOL=... -DDEF=... -DOUTPUT=... -P WriteImportLibrary.cmake")
  endif()
endforeach()

set(temporary "${OUTPUT}.temporary")
file(REMOVE_RECURSE "${temporary}")
file(MAKE_DIRECTORY "${temporary}")
set(ENV{TMPDIR} "${temporary}")
execute_process(COMMAND "${DLLTOOL}" --kill-at --input-def "${DEF}" --output-lib "${OUTPUT}"
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${temporary}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed (${status}) writing ${OUTPUT} from ${DEF}")
endif()
