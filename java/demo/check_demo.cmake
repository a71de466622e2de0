# Runs the demo once, with CheckJNI in all three JVMs, and checks how it
# ended: the exit status, the lines the output must hold and, for a
# successful run, that both processes printed the same 32-byte handshake
# hash. Whatever the outcome, the run must end without a stack trace and
# without a CheckJNI warning; a bad command line gives exactly one line.
foreach(var DEMO STATUS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_demo.cmake needs -D${var}=...")
  endif()
endforeach()

set(ENV{VORN_DEMO_JAVA_OPTIONS} -Xcheck:jni)
execute_process(
  COMMAND ${DEMO} ${DEMO_ARGS}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
)
message("${out}")

if(NOT result STREQUAL STATUS)
  message(FATAL_ERROR "the demo exited with ${result}, expected ${STATUS}")
endif()
if(out MATCHES "(^|\n)(\tat |Exception in thread|Caused by)")
  message(FATAL_ERROR "the demo printed a stack trace")
endif()
if(out MATCHES "(^|\n)WARNING")
  message(FATAL_ERROR "the JVM reported JNI warnings")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "no output line matches: ${pattern}")
  endif()
endforeach()

if(STATUS EQUAL 0)
  foreach(role initiator responder)
    if(NOT out MATCHES "\\[${role}\\] handshake hash ([0-9a-f]+)\n")
      message(FATAL_ERROR "the ${role} printed no handshake hash")
    endif()
    set(${role}_hash ${CMAKE_MATCH_1})
  endforeach()
  string(LENGTH "${initiator_hash}" hex_digits)
  if(NOT hex_digits EQUAL 64)
    message(FATAL_ERROR "the handshake hash has ${hex_digits} hex digits, not 64")
  endif()
  if(NOT initiator_hash STREQUAL responder_hash)
    message(FATAL_ERROR "the handshake hashes differ: ${initiator_hash} and ${responder_hash}")
  endif()
endif()
if(STATUS EQUAL 2)
  string(STRIP "${out}" trimmed)
  if(trimmed MATCHES "\n")
    message(FATAL_ERROR "a bad command line must give exactly one line")
  endif()
endif()
