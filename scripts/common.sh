# What the scripts that build and run the suite share; sourced, not run.

# VORN_JOBS: how many compile jobs and tests run at a time, in every script
# that builds; the machine's processor count unless set.
VORN_JOBS=${VORN_JOBS:-$(nproc)}
export VORN_JOBS

# take_options ARGS... puts the -D<CMake option> arguments into the array
# `options`, in order, and every other argument into the array `others`.
take_options() {
  options=()
  others=()
  local arg
  for arg in "$@"; do
    case "$arg" in
      -D*) options+=("$arg") ;;
      *) others+=("$arg") ;;
    esac
  done
}

# configure_and_build BUILD [CMAKE CONFIGURE ARGUMENTS...] configures the
# build folder BUILD from this checkout and builds everything in it.
configure_and_build() {
  local build=$1
  shift
  cmake -S . -B "$build" "$@"
  cmake --build "$build" -j "$VORN_JOBS"
}

# run_suite BUILD [CTEST ARGUMENTS...] runs the tests of BUILD through CTest,
# VORN_JOBS at a time.
run_suite() {
  local build=$1
  shift
  ctest --test-dir "$build" --output-on-failure -j "$VORN_JOBS" "$@"
}
