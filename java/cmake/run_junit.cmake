# Runs one JUnit 5 test class in a JVM with -Xcheck:jni. The test fails when
# JUnit reports a failure or when CheckJNI prints a warning about how the
# library used the Java environment; CheckJNI only warns, so its output is
# read here.
foreach(var JAVA LAUNCHER CLASSPATH LIBRARY_DIR TEST_CLASS PROPERTIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_junit.cmake needs -D${var}=...")
  endif()
endforeach()

# PROPERTIES: name=value pairs separated by '|', passed as -Dname=value.
string(REPLACE "|" ";" properties "${PROPERTIES}")
list(TRANSFORM properties PREPEND "-D")
# JVM_OPTIONS (may be empty): options of this class's JVM, separated by '|'.
string(REPLACE "|" ";" jvm_options "${JVM_OPTIONS}")

execute_process(
  COMMAND ${JAVA} -Xcheck:jni ${jvm_options}
    -Djava.library.path=${LIBRARY_DIR}
    ${properties}
    -jar ${LAUNCHER}
    --class-path ${CLASSPATH}
    --select-class ${TEST_CLASS}
    --fail-if-no-tests
    --disable-banner
    --disable-ansi-colors
    --details=tree
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  ECHO_OUTPUT_VARIABLE
  ECHO_ERROR_VARIABLE
)

if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_CLASS}: JUnit exited with ${result}")
endif()
# CheckJNI writes "WARNING in native method: ..." and "WARNING: JNI local
# refs: ..." at the start of a line.
string(REGEX MATCHALL "(^|\n)WARNING[^\n]*" warnings "${out}\n${err}")
if(warnings)
  message(FATAL_ERROR "${TEST_CLASS}: the JVM reported JNI warnings:${warnings}")
endif()
