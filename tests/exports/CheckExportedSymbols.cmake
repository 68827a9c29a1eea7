# The shared library exports exactly its C functions (the three functions, the recordings with
# settings, the result names and the words of the last failure), unmangled, and nothing of the writer, the platform or the libraries it links.
#   cmake -DNM=nm -DLIBRARY=libframewriter.so -P CheckExportedSymbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT exported)
set(expected "T AddFrame;T CloseStream;T InitMFSink;T framewriter_add;T framewriter_close;T framewriter_finish;T framewriter_last_failure;T framewriter_open;T framewriter_result_code_at;T framewriter_result_name;T framewriter_settings_default")
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${exported}")
