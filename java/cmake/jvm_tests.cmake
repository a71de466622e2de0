# The JVM tests and the check of libvornnoise.so's exports, included by
# java/CMakeLists.txt when the tests are built.
set(VORN_JUNIT_JAR_DIR /usr/share/java CACHE PATH "Folder holding the JUnit 5 jars (Debian junit5)")
set(VORN_JUNIT_CLASSPATH)
foreach(jar junit-jupiter-api junit-jupiter-params apiguardian-api opentest4j junit-platform-console-standalone)
  string(MAKE_C_IDENTIFIER "VORN_JAR_${jar}" var)
  find_jar(${var} NAMES ${jar} PATHS ${VORN_JUNIT_JAR_DIR})
  if(NOT ${var})
    message(FATAL_ERROR "${jar}.jar not found in ${VORN_JUNIT_JAR_DIR}: install junit5")
  endif()
  if(NOT jar STREQUAL "junit-platform-console-standalone")
    list(APPEND VORN_JUNIT_CLASSPATH ${${var}})
  endif()
endforeach()

file(GLOB VORN_JVM_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/test/java/com/tovanpasswords/sync/*.java)
add_jar(vornnoise_jvm_tests
  SOURCES ${VORN_JVM_TEST_SOURCES}
  INCLUDE_JARS vornnoise_java ${VORN_JUNIT_CLASSPATH}
  OUTPUT_NAME vornnoise-tests
)
add_dependencies(vornnoise_jvm_tests vornnoise)

get_target_property(VORN_JAVA_JAR vornnoise_java JAR_FILE)
get_target_property(VORN_JVM_TESTS_JAR vornnoise_jvm_tests JAR_FILE)
set(VORN_JVM_CLASSPATH ${VORN_JVM_TESTS_JAR} ${VORN_JAVA_JAR} ${VORN_JUNIT_CLASSPATH})
string(REPLACE ";" ":" VORN_JVM_CLASSPATH "${VORN_JVM_CLASSPATH}")

# System properties through which the tests find their data and tools.
set(VORN_SOAK_SECONDS 5 CACHE STRING "How long jvm.SoakTest runs its sixteen threads (30 for the full soak)")
set(VORN_OVERSIZED_ARGUMENT_BYTES 268435456 CACHE STRING
    "Length of the arrays jvm.OversizedArgumentTest passes (2147483645, the largest Java array, for the full run)")
set(VORN_JVM_TEST_PROPERTIES
  vorn.transcripts=${PROJECT_SOURCE_DIR}/tests/data/dissononce_transcripts.json
  vorn.interop.peer=${PROJECT_SOURCE_DIR}/tests/interop/noise_peer.py
  vorn.soak.seconds=${VORN_SOAK_SECONDS}
  vorn.oversized.bytes=${VORN_OVERSIZED_ARGUMENT_BYTES}
)
string(REPLACE ";" "|" VORN_JVM_TEST_PROPERTIES "${VORN_JVM_TEST_PROPERTIES}")

# JVM options of single test classes, separated by '|'. MemoryPressureTest
# fills the heap, which must be small for that to be quick; the serial
# collector gives up on a full heap without handing work to other threads.
set(VORN_JVM_OPTIONS_MemoryPressureTest "-Xmx64m|-XX:+UseSerialGC")

# Under VORN_SANITIZE, libvornnoise.so is instrumented but the JVM that loads
# it is not, so the JVM gets the sanitizer runtime preloaded: ASan must come
# first in the process to replace malloc, and TSan must see every thread from
# its start. That takes a shared runtime, which g++ links by default (a
# clang build links the library with -shared-libsan, src/CMakeLists.txt, but
# its runtime is not preloaded here: the JVM tests run under g++'s).
# run_junit.cmake adds the runtime options the JVM needs.
set(VORN_JVM_SANITIZER "")
set(VORN_JVM_PRELOAD "")
if(VORN_SANITIZE)
  if(VORN_SANITIZE MATCHES "(^|,)address(,|$)")
    set(VORN_JVM_SANITIZER asan)
  elseif(VORN_SANITIZE MATCHES "(^|,)thread(,|$)")
    set(VORN_JVM_SANITIZER tsan)
  elseif(VORN_SANITIZE STREQUAL "undefined")
    set(VORN_JVM_SANITIZER ubsan)
  endif()
  if(NOT VORN_JVM_SANITIZER OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "The JVM tests run under -DVORN_SANITIZE=address[,undefined], thread or undefined "
      "built by g++, not ${VORN_SANITIZE} with ${CMAKE_CXX_COMPILER_ID}; configure with -DVORN_BUILD_JAVA_TESTS=OFF")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${VORN_JVM_SANITIZER}.so
    OUTPUT_VARIABLE VORN_JVM_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${VORN_JVM_PRELOAD}" OR NOT EXISTS "${VORN_JVM_PRELOAD}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no lib${VORN_JVM_SANITIZER}.so to preload into the JVM")
  endif()
endif()

# Each test class runs in a JVM of its own, so a class that needs a fresh
# process (the handle sequence from 1) or JVM options of its own gets one,
# and failures are reported per class.
foreach(source ${VORN_JVM_TEST_SOURCES})
  get_filename_component(class ${source} NAME_WE)
  if(NOT class MATCHES "Test$")
    continue()
  endif()
  add_test(NAME jvm.${class}
    COMMAND ${CMAKE_COMMAND}
      -DJAVA=${Java_JAVA_EXECUTABLE}
      "-DJVM_OPTIONS=${VORN_JVM_OPTIONS_${class}}"
      -DLAUNCHER=${VORN_JAR_junit_platform_console_standalone}
      -DCLASSPATH=${VORN_JVM_CLASSPATH}
      -DLIBRARY_DIR=$<TARGET_FILE_DIR:vornnoise>
      -DTEST_CLASS=com.tovanpasswords.sync.${class}
      "-DPROPERTIES=${VORN_JVM_TEST_PROPERTIES}"
      -DSANITIZER=${VORN_JVM_SANITIZER}
      -DPRELOAD=${VORN_JVM_PRELOAD}
      -DCRASH_DIR=${CMAKE_CURRENT_BINARY_DIR}/jvm-crash/${class}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/run_junit.cmake)
  set_tests_properties(jvm.${class} PROPERTIES LABELS jvm)
endforeach()

add_test(NAME vornnoise.exports
  COMMAND ${CMAKE_COMMAND}
    -DNM=${CMAKE_NM}
    -DLIBRARY=$<TARGET_FILE:vornnoise>
    -DJAVA_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java
    -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_exports.cmake)

