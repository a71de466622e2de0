# What the scripts that build and run the suite share; sourced, not run.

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
  cmake --build "$build" -j "$(nproc)"
}

# run_suite BUILD [CTEST ARGUMENTS...] runs the tests of BUILD through CTest,
# as many at a time as there are CPUs.
run_suite() {
  local build=$1
  shift
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
}
