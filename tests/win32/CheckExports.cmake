# Checks framewriter.dll's tables as objdump -p prints them:
#   - a 32-bit x86 image;
#   - exports: exactly AddFrame, CloseStream and InitMFSink at ordinals 1, 2, 3, then
#     framewriter_settings_default, framewriter_open, framewriter_add, framewriter_close,
#     framewriter_result_name and framewriter_result_code_at at 4 to 9, and
#     framewriter_last_failure at 10, all undecorated;
#   - imports: system DLLs only (the C and C++ runtimes are linked in), among them Media
#     Foundation and COM (the DLL runs on the real platform).
#
#   cmake -DOBJDUMP=<objdump for the target> -DDLL=<framewriter.dll> -P CheckExports.cmake
cmake_minimum_required(VERSION 3.16)

foreach(variable OBJDUMP DLL)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DDLL=... -P CheckExports.cmake")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_errors RESULT_VARIABLE dump_status)
if(NOT dump_status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${dump_status}): ${dump_errors}")
endif()

set(failures "")

if(NOT dump MATCHES "file format pei-i386")
  list(APPEND failures "not a 32-bit x86 DLL (objdump: no 'file format pei-i386')")
endif()

# ---- exports ---------------------------------------------------------------------------------

string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" base_line "${dump}")
set(ordinal_base "${CMAKE_MATCH_1}")
if(ordinal_base STREQUAL "")
  list(APPEND failures "no export table")
  set(ordinal_base 0)
endif()

# The name table: one line per exported name, "[ k] Name", where k is the name's ordinal less
# the base (newer objdumps add "+base[ n]" with the ordinal itself, and a hint).
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+[^\n]*\n)*)" name_section "${dump}")
string(REPLACE "\n" ";" name_lines "${CMAKE_MATCH_1}")
set(exports "")
foreach(line IN LISTS name_lines)
  if(line MATCHES "^[ \t]*\\[ *([0-9]+)\\]( \\+base\\[ *([0-9]+)\\])?( +[0-9a-fA-F]+)? +([^ \t]+)[ \t]*$")
    set(name "${CMAKE_MATCH_5}")
    set(biased_ordinal "${CMAKE_MATCH_3}")
    set(unbiased_ordinal "${CMAKE_MATCH_1}")
    if(NOT "${biased_ordinal}" STREQUAL "")
      set(ordinal "${biased_ordinal}")
    else()
      math(EXPR ordinal "${ordinal_base} + ${unbiased_ordinal}")
    endif()
    list(APPEND exports "${name}@${ordinal}")
  elseif(NOT line STREQUAL "")
    list(APPEND failures "unreadable export line: '${line}'")
  endif()
endforeach()
list(SORT exports)

set(expected_exports
  AddFrame@1 CloseStream@2 InitMFSink@3
  framewriter_settings_default@4 framewriter_open@5 framewriter_add@6 framewriter_close@7
  framewriter_result_name@8 framewriter_result_code_at@9 framewriter_last_failure@10)
list(SORT expected_exports)
message(STATUS "exports (name@ordinal): ${exports}")
if(NOT exports STREQUAL expected_exports)
  list(APPEND failures "exports are '${exports}', expected exactly '${expected_exports}'")
endif()

# ---- imports ---------------------------------------------------------------------------------

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll_name "${line}")
  string(STRIP "${dll_name}" dll_name)
  string(TOLOWER "${dll_name}" dll_name)
  list(APPEND imports "${dll_name}")
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
message(STATUS "imports: ${imports}")

# What every Windows has; the universal C runtime's forwarders (api-ms-win-crt-*) as well.
set(system_dlls kernel32.dll user32.dll advapi32.dll ole32.dll oleaut32.dll msvcrt.dll
  ucrtbase.dll ntdll.dll mfplat.dll mfreadwrite.dll)
foreach(dll IN LISTS imports)
  if(dll MATCHES "^(libstdc\\+\\+|libgcc|libwinpthread|libssp|libatomic|libgomp)")
    list(APPEND failures "imports the compiler's runtime ${dll}: it must be linked statically")
  elseif(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
    list(APPEND failures "imports ${dll}, which is not a system DLL")
  endif()
endforeach()
foreach(dll mfplat.dll mfreadwrite.dll ole32.dll)
  if(NOT dll IN_LIST imports)
    list(APPEND failures "does not import ${dll}: it must run on the system's Media Foundation")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " failure_text)
  message(FATAL_ERROR "${DLL}:\n  ${failure_text}")
endif()
message(STATUS "${DLL}: exports and imports as expected")
