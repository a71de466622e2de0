# Reads libvornnoise.so with readelf and checks the hardening an Android
# release build gives it: every LOAD segment aligned to at least 16 KB, full
# RELRO (a GNU_RELRO segment and BIND_NOW), a GNU_STACK segment that is not
# executable, a GNU build id note, stack canaries (__stack_chk_fail is
# referenced) and fortified libc calls where the compiler can fortify them
# (see below). The exports are checked by vornnoise.exports.
cmake_minimum_required(VERSION 3.25)
foreach(var READELF LIBRARY COMPILER_ID FORTIFIED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_hardening.cmake needs -D${var}=...")
  endif()
endforeach()

function(readelf out)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${LIBRARY}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} failed on ${LIBRARY}: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems)

# Program headers: "Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align".
readelf(headers -l)
string(REGEX MATCHALL "\n *LOAD +[^\n]*" loads "${headers}")
if(NOT loads)
  list(APPEND problems "no LOAD segment found")
endif()
foreach(load ${loads})
  if(NOT load MATCHES "(0x[0-9a-fA-F]+)$")
    list(APPEND problems "cannot read the alignment of:${load}")
    continue()
  endif()
  math(EXPR align "${CMAKE_MATCH_1}")
  if(align LESS 16384)
    list(APPEND problems "a LOAD segment is aligned to ${CMAKE_MATCH_1}, less than 16 KB:${load}")
  endif()
endforeach()
if(NOT headers MATCHES "\n *GNU_RELRO ")
  list(APPEND problems "no GNU_RELRO segment (RELRO is off)")
endif()
# GNU readelf prints an alignment of zero, as lld writes it, as a bare 0.
if(NOT headers MATCHES "\n *GNU_STACK +[^\n]* (R?W?E?) +(0x[0-9a-fA-F]+|0)\n")
  list(APPEND problems "no GNU_STACK segment (the stack would default to executable)")
elseif(CMAKE_MATCH_1 MATCHES "E")
  list(APPEND problems "the GNU_STACK segment is executable (${CMAKE_MATCH_1})")
endif()

readelf(dynamic -d)
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  list(APPEND problems "neither BIND_NOW nor FLAGS_1 NOW: RELRO is only partial")
endif()

readelf(notes -n)
if(NOT notes MATCHES "NT_GNU_BUILD_ID")
  list(APPEND problems "no GNU build id note")
endif()

# Undefined dynamic symbols: "Num: Value Size Type Bind Vis UND Name".
readelf(symbols --dyn-syms)
string(REGEX MATCHALL " UND [^ \n@]+" undefined "${symbols}")
list(TRANSFORM undefined REPLACE " UND " "")
if(NOT "__stack_chk_fail" IN_LIST undefined)
  list(APPEND problems "__stack_chk_fail is not referenced: no stack protector")
endif()
# Fortification only replaces calls whose buffer sizes the compiler knows,
# so plain memcpy and the like may remain. Under GCC, glibc fortifies every
# printf-family call; with clang it cannot (no __va_arg_pack), so that rule is
# GCC's alone. FORTIFIED is false for builds without optimisation (Debug),
# which do not fortify.
set(fortified ${undefined})
list(FILTER fortified INCLUDE REGEX "^__.+_chk$")
list(REMOVE_ITEM fortified __stack_chk_fail)
if(FORTIFIED AND COMPILER_ID STREQUAL "GNU")
  foreach(plain printf fprintf sprintf snprintf vprintf vfprintf vsprintf vsnprintf)
    if(plain IN_LIST undefined)
      list(APPEND problems "${plain} is called unfortified: _FORTIFY_SOURCE was not in effect")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIBRARY} lacks release hardening:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: 16 KB LOAD alignment, full RELRO, non-executable stack, build id, "
               "stack protector, fortified calls: ${fortified}")
