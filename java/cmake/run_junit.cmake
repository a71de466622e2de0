# Runs one JUnit 5 test class in a JVM with -Xcheck:jni. The test fails when
# JUnit reports a failure or when CheckJNI prints a warning about how the
# library used the Java environment; CheckJNI only warns, so its output is
# read here.
#
# SANITIZER (asan, tsan or ubsan; empty for none) names the sanitizer the
# library was built with, and PRELOAD its runtime, which the JVM then loads
# before anything else. Any sanitizer report fails the test too. CRASH_DIR
# receives the JVM's crash report, if there is one.
foreach(var JAVA LAUNCHER CLASSPATH LIBRARY_DIR TEST_CLASS PROPERTIES CRASH_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_junit.cmake needs -D${var}=...")
  endif()
endforeach()

# PROPERTIES: name=value pairs separated by '|', passed as -Dname=value.
string(REPLACE "|" ";" properties "${PROPERTIES}")
list(TRANSFORM properties PREPEND "-D")
# JVM_OPTIONS (may be empty): options of this class's JVM, separated by '|'.
string(REPLACE "|" ";" class_options "${JVM_OPTIONS}")

# jvm_options NAME FORCED: the runtime options in the environment variable
# NAME (those the caller chose, such as scripts/sanitize.sh's), followed by
# FORCED, since a later option overrides an earlier one.
function(jvm_options name forced)
  set(given "$ENV{${name}}")
  if(given)
    set(forced "${given}:${forced}")
  endif()
  set(ENV{${name}} "${forced}")
endfunction()

if(SANITIZER)
  if(NOT EXISTS "${PRELOAD}")
    message(FATAL_ERROR "run_junit.cmake: no sanitizer runtime to preload at '${PRELOAD}'")
  endif()
  # Only the JVM and what it starts see these: a preload takes effect in a
  # process started after it is set. The dissononce peers of
  # LiveInteropTest inherit it; with leaks off and uninstrumented code
  # ignored, the runtime has nothing to say about a python interpreter.
  set(ENV{LD_PRELOAD} "${PRELOAD}")
  if(SANITIZER STREQUAL "asan")
    # The JVM takes SIGSEGV on purpose (implicit null checks, safepoint
    # polls, stack guard pages) and must keep its handler. LeakSanitizer
    # stops with a fatal error of its own when the JVM exits; leaks are the
    # C++ tests' and valgrind's to find.
    jvm_options(ASAN_OPTIONS "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
  elseif(SANITIZER STREQUAL "tsan")
    # The JVM's code is not instrumented, so TSan sees its memsets and locks
    # (G1's allocation, Metaspace) but not how its threads synchronise, and
    # reports races inside the JVM; only the library's own accesses count.
    # A SIGSEGV the JVM does not claim reaches TSan's handler, which reports
    # it with the library's stack.
    jvm_options(TSAN_OPTIONS "ignore_noninstrumented_modules=1:halt_on_error=1:abort_on_error=1")
  endif()
  # UBSan, in the asan build or alone: -fno-sanitize-recover already makes
  # its reports fatal; these keep them so without it, and end the JVM with
  # an abort, as ASan's do.
  jvm_options(UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1:abort_on_error=1")
endif()

# A crash report names the JVM's pid, so every earlier one is cleared first.
file(REMOVE_RECURSE "${CRASH_DIR}")
file(MAKE_DIRECTORY "${CRASH_DIR}")

execute_process(
  COMMAND ${JAVA} -Xcheck:jni ${class_options}
    -XX:ErrorFile=${CRASH_DIR}/hs_err_pid%p.log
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

# A sanitizer report names its tool, or, from UBSan, gives the source
# position and "runtime error:". The output is read as well as the exit
# status: a runtime told to carry on after a report ends nothing, and an
# abort does not say why the JVM ended.
string(REGEX MATCHALL "[^\n]*(AddressSanitizer|ThreadSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:)[^\n]*"
  reports "${out}\n${err}")
if(reports)
  list(JOIN reports "\n  " reports)
  message(FATAL_ERROR "${TEST_CLASS}: sanitizer report in the JVM (${SANITIZER} build):\n  ${reports}")
endif()
file(GLOB crashes "${CRASH_DIR}/hs_err_pid*.log")
if(crashes)
  message(FATAL_ERROR "${TEST_CLASS}: the JVM crashed (${result}); its report: ${crashes}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_CLASS}: JUnit exited with ${result}")
endif()
# CheckJNI writes "WARNING in native method: ..." and "WARNING: JNI local
# refs: ..." at the start of a line.
string(REGEX MATCHALL "(^|\n)WARNING[^\n]*" warnings "${out}\n${err}")
if(warnings)
  message(FATAL_ERROR "${TEST_CLASS}: the JVM reported JNI warnings:${warnings}")
endif()
