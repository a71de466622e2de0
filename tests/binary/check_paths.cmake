# Fails when libvornnoise.so names any of FOLDERS, separated by | (the
# folders it was built in: the checkout, the build tree, libcrypto's and the
# NDK's), in its debug information, a __FILE__ or anywhere else, which would
# make its bytes, and so its build id, depend on where it was built. The compiles map them out
# (the top-level CMakeLists.txt, scripts/android.sh, runtime.sh).
cmake_minimum_required(VERSION 3.25)
foreach(var LIBRARY FOLDERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_paths.cmake needs -D${var}=...")
  endif()
endforeach()

string(REPLACE "|" ";" FOLDERS "${FOLDERS}")
set(problems)
foreach(folder IN LISTS FOLDERS)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${folder}")
  file(STRINGS "${LIBRARY}" found REGEX "${pattern}" LIMIT_COUNT 1)
  if(found)
    list(APPEND problems "${folder}, in: ${found}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIBRARY} names the folders it was built in:\n  ${text}")
endif()
list(JOIN FOLDERS ", " names)
message(STATUS "${LIBRARY} names none of the folders it was built in (${names})")
