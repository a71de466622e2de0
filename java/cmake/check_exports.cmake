# Checks that libvornnoise.so defines exactly the sixteen native methods of
# VornNoiseNative in its dynamic symbol table, all of them functions, and
# that they are exactly the natives the Java class declares.
foreach(var NM LIBRARY JAVA_SOURCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix Java_com_tovanpasswords_sync_VornNoiseNative_)
set(expected)
foreach(method
    nativeCreateKkInitiator nativeCreateKkInitiatorForTest
    nativeCreateKkResponder nativeCreateKkResponderForTest
    nativeCreateNkInitiator nativeCreateNkInitiatorForTest
    nativeCreateNkResponder nativeCreateNkResponderForTest
    nativeWriteHandshake nativeReadHandshake nativeHandshakeHash
    nativeEncrypt nativeDecrypt
    nativeRekeyIncoming nativeRekeyOutgoing
    nativeClose)
  list(APPEND expected ${prefix}${method})
endforeach()
list(SORT expected)

execute_process(
  COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE table
  ERROR_VARIABLE errors
)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# POSIX format: "name type value [size]", one symbol a line.
set(defined)
string(REPLACE "\n" ";" lines "${table}")
foreach(line ${lines})
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    list(APPEND defined ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 STREQUAL "T")
      message(SEND_ERROR "${CMAKE_MATCH_1} is exported as type ${CMAKE_MATCH_2}, not as a function")
    endif()
  endif()
endforeach()
list(SORT defined)

if(NOT defined STREQUAL expected)
  set(extra ${defined})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(defined)
    list(REMOVE_ITEM missing ${defined})
  endif()
  message(FATAL_ERROR "dynamic symbols of ${LIBRARY} differ from the sixteen native methods\n"
                      "  not expected: ${extra}\n  missing: ${missing}")
endif()

file(READ ${JAVA_SOURCE} java)
string(REGEX MATCHALL "native (long|void|byte\\[\\]) native[A-Za-z]+\\(" declarations "${java}")
set(declared)
foreach(declaration ${declarations})
  string(REGEX REPLACE ".* (native[A-Za-z]+)\\($" "\\1" method "${declaration}")
  list(APPEND declared ${prefix}${method})
endforeach()
list(SORT declared)
if(NOT declared STREQUAL expected)
  message(FATAL_ERROR "VornNoiseNative.java declares other natives than the library exports: ${declared}")
endif()
message(STATUS "libvornnoise.so exports exactly the sixteen native methods")
