#!/usr/bin/env bash
# Runs libvornnoise.so under ART, Android's own virtual machine: Debian's
# host build of ART 11 (glibc, x86_64), started by a launcher of the stage's
# own on a boot class path of stub classes that scripts/android/art/stubs.py
# derives from the sources of that very ART, with CheckJNI on. The driver
# (tests/art/), dexed with dx, loads the library through
# System.loadLibrary("vornnoise") and calls the sixteen methods as an app
# does, once with the switch interpreter and once with mterp; -verbose:jni
# shows that ART bound each of them by name.
#
# What it builds, in ${BUILD_DIR:-build}-art, each piece kept and reused
# while its inputs are unchanged:
#
# - ART's sources (apt-get source android-platform-art, in the version of
#   the installed android-libart) through scripts/debian_source.sh;
# - dx, the dexer, from ../shared/art/dalvik-dx-src.tar.xz (VORN_ART_DATA);
# - the boot class path: stubs.py's Java sources, compiled for Java 8
#   against themselves alone and dexed;
# - the launcher and the native libraries ART loads as it starts
#   (scripts/android/art/: libopenjdk.so, with the natives the stubs
#   declare, and an empty libjavacore.so and libicu_jni.so), and the
#   driver's own JNI library (tests/art/probe.c);
# - the driver, with the transcripts as Java constants
#   (scripts/android/art/transcripts.py) and VornNoiseNative, compiled with
#   javac --release 8 and dexed.
#
# The library is the host build's, ${BUILD_DIR:-build}/src/libvornnoise.so,
# built here (with the CMake arguments given) when it is absent.
#
# Each run prints the driver's "N passed, N failed"; the stage fails on any
# failure, an abort (a CheckJNI error ends the process), a method ART did
# not bind by name, or the other interpreter running. It skips in one line
# without ../shared/art, off x86_64, or where the packages cannot be had.
# It runs as any user once the packages are there.
# Usage: scripts/android/art_stage.sh [extra CMake configure arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh
say() { echo "art: $*"; }
fail() { echo "art: FAILED: $*" >&2; exit 1; }

data=${VORN_ART_DATA:-../shared/art}
[ -d "$data" ] || { say "skipped: no ART data ($data is absent)"; exit 0; }
[ "$(uname -m)" = x86_64 ] || { say "skipped: Debian's ART 11 is a host build for x86_64, not $(uname -m)"; exit 0; }

started=$SECONDS
step=$SECONDS
# step_done WHAT: prints how long the step since the last one took.
step_done() {
  say "$1 ($((SECONDS - step)) s)"
  step=$SECONDS
}

mapfile -t missing < <(scripts/deps.sh --missing art)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo > /dev/null; then
    say "skipped: not root, no sudo, and missing ${missing[*]}"
    exit 0
  fi
  if ! scripts/deps.sh art; then
    for p in "${missing[@]}"; do
      if ! apt-cache policy "$p" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
        say "skipped: no package $p in this machine's apt sources"
        exit 0
      fi
    done
    fail "the packages ${missing[*]} did not install"
  fi
fi
step_done "packages: ${missing[*]:-all there}"

build=${BUILD_DIR:-build}
work="$build-art"
mkdir -p "$work"
work=$(realpath "$work")
android=/usr/lib/x86_64-linux-gnu/android
here=scripts/android/art

# key FILE...: a short hash of the lines on standard input, the files'
# contents and this script's, which holds the build lines.
key() { { cat; cat "$@" "$0"; } | sha256sum | cut -c1-16; }

# fresh DIR: whether DIR was made complete; if not, empties it for a build.
fresh() {
  [ -f "$1/.complete" ] && return 0
  rm -rf "$1"
  mkdir -p "$1"
  return 1
}

# ART's sources, in the version of the ART installed.
version=$(dpkg-query -W -f='${source:Version}' android-libart)
source="$work/art-$version"
if ! fresh "$source"; then
  scripts/debian_source.sh android-platform-art "$version" "$work/art-download" "$work/apt" "$work/art-download.log" ||
    fail "the sources of android-platform-art $version could not be had"
  dpkg-source -x "$work/art-download/android-platform-art_$version.dsc" "$source/tree" > "$work/art-unpack.log" 2>&1 ||
    fail "the sources of android-platform-art $version did not unpack (log: $work/art-unpack.log)"
  rm -rf "$work/art-download" "$work/apt"
  touch "$source/.complete"
fi
step_done "ART $version's sources in $source/tree"

javac_version=$(javac -version 2>&1)
dx_key=$(echo "$javac_version" | key "$data/dalvik-dx-src.tar.xz")
dx="$work/dx-$dx_key"
if ! fresh "$dx"; then
  rm -rf "$work"/dx-*/
  mkdir -p "$dx"
  tar -xJf "$data/dalvik-dx-src.tar.xz" -C "$dx"
  find "$dx/dx/src" -name '*.java' > "$dx/sources.txt"
  javac -nowarn -encoding UTF-8 -d "$dx/classes" @"$dx/sources.txt" > "$dx/build.log" 2>&1 ||
    fail "dx did not build (log: $dx/build.log)"
  jar cfe "$dx/dx.jar" com.android.dx.command.Main -C "$dx/classes" .
  rm -rf "$dx/classes" "$dx/dx"
  touch "$dx/.complete"
fi
step_done "dx in $dx"
# dex OUT.jar CLASSES [dx options]: Java class files into a dex jar.
dex() {
  local out=$1 classes=$2
  shift 2
  java -jar "$dx/dx.jar" --dex --min-sdk-version=26 "$@" --output="$out" "$classes"
}

boot_key=$(echo "$version $javac_version $dx_key" | key "$here/stubs.py")
boot="$work/boot-$boot_key"
if ! fresh "$boot"; then
  rm -rf "$work"/boot-*/
  mkdir -p "$boot"
  python3 "$here/stubs.py" "$source/tree" "$boot/src" > "$boot/stubs.txt" || fail "stubs.py failed"
  find "$boot/src" -name '*.java' > "$boot/sources.txt"
  mkdir "$boot/classes"
  # Compiled against themselves alone: they are java.lang and the rest.
  javac -source 8 -target 8 -Xlint:-options -bootclasspath "$boot/classes" -encoding UTF-8 -nowarn \
    -d "$boot/classes" @"$boot/sources.txt" > "$boot/javac.log" 2>&1 ||
    fail "the boot class path did not compile (log: $boot/javac.log)"
  dex "$boot/boot.jar" "$boot/classes" --core-library
  rm -rf "$boot/classes"
  touch "$boot/.complete"
fi
step_done "boot class path $boot/boot.jar: $(cat "$boot/stubs.txt")"

# The launcher and the native libraries, against ART's and Android's
# libraries as packaged.
packages=$(dpkg-query -W android-libart android-libnativehelper-dev android-libbase p7zip-full)
natives_key=$( { echo "$packages"; cc --version | head -n 1; c++ --version | head -n 1; } |
               key "$here/launcher.c" "$here/openjdk.cpp" "$here/onload.c" tests/art/probe.c)
natives="$work/natives-$natives_key"
if ! fresh "$natives"; then
  rm -rf "$work"/natives-*/
  mkdir -p "$natives/lib"
  jni=(-I/usr/include/android/nativehelper)
  # libart.so.0 uses the other libraries without naming them, so the
  # launcher names them all.
  { cc -O2 -Wall -Wextra -Werror "${jni[@]}" -o "$natives/launcher" "$here/launcher.c" -L"$android" \
       -Wl,--no-as-needed -l:libart.so.0 -l:libsigchain.so.0 -l:libnativeloader.so.0 -l:libnativebridge.so.0 \
       -l:libbase.so.0 -l:liblog.so.0 -l:libziparchive.so.0 -l:libbacktrace.so.0 -l:libz.so.1 -l:liblz4.so.1 \
       -L/usr/lib/p7zip -l:7z.so -Wl,-rpath,"$android:/usr/lib/p7zip" &&
    c++ -O2 -Wall -Wextra -Werror -shared -fPIC "${jni[@]}" -o "$natives/lib/libopenjdk.so" "$here/openjdk.cpp" \
       -L"$android" -l:libart.so.0 &&
    cc -O2 -Wall -Wextra -Werror -shared -fPIC "${jni[@]}" -o "$natives/lib/libjavacore.so" "$here/onload.c" &&
    cp "$natives/lib/libjavacore.so" "$natives/lib/libicu_jni.so" &&
    cc -O2 -Wall -Wextra -Werror -shared -fPIC "${jni[@]}" -o "$natives/lib/libvornprobe.so" tests/art/probe.c -ldl
  } > "$natives/build.log" 2>&1 || { cat "$natives/build.log" >&2; fail "the launcher or a native library did not build"; }
  touch "$natives/.complete"
fi
step_done "launcher and native libraries in $natives"

library="$build/src/libvornnoise.so"
if [ ! -f "$library" ]; then
  cmake -S . -B "$build" "$@" > "$work/library.log" 2>&1 &&
    cmake --build "$build" --target vornnoise -j "$VORN_JOBS" >> "$work/library.log" 2>&1 ||
    fail "the host library did not build (log: $work/library.log)"
fi
step_done "library $library"

app_key=$(echo "$javac_version $dx_key" |
          key tests/art/src/com/tovanpasswords/sync/art/*.java java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java \
              tests/data/dissononce_transcripts.json "$here/transcripts.py")
app="$work/app-$app_key"
if ! fresh "$app"; then
  rm -rf "$work"/app-*/
  mkdir -p "$app/classes"
  transcripts="$app/src/com/tovanpasswords/sync/art/Transcripts.java"
  python3 "$here/transcripts.py" tests/data/dissononce_transcripts.json "$transcripts" || fail "transcripts.py failed"
  javac --release 8 -Xlint:all -Werror -encoding UTF-8 -d "$app/classes" \
    java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java tests/art/src/com/tovanpasswords/sync/art/*.java \
    "$transcripts" > "$app/javac.log" 2>&1 || { cat "$app/javac.log" >&2; fail "the driver did not compile"; }
  dex "$app/app.jar" "$app/classes"
  rm -rf "$app/classes"
  touch "$app/.complete"
fi
step_done "driver $app/app.jar"

# The folder ART finds its JNI libraries in (java.library.path and the
# launcher's LD_LIBRARY_PATH): the stand-ins, the probe and the library.
run="$work/run"
rm -rf "$run"
mkdir -p "$run/lib" "$run/data" "$run/root"
cp "$natives"/lib/*.so "$library" "$run/lib/"

# The sixteen, as the Java class declares them.
mapfile -t methods < <(sed -n 's/.*public static native [][a-z]* \(native[A-Za-z]*\)(.*/\1/p' \
                         java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java)
[ ${#methods[@]} -eq 16 ] || fail "VornNoiseNative.java declares ${#methods[@]} native methods, not 16"

failures=0
# run_driver INTERPRETER OPTIONS...: one run of the driver, and its checks.
run_driver() {
  local interpreter=$1
  shift
  local output="$run/driver-$interpreter.txt" log="$run/art-$interpreter.log" status=0
  # In a subshell, whose stderr is the log: the shell's word on a process
  # that a signal ended (CheckJNI aborts) goes there too.
  ( ANDROID_DATA="$run/data" ANDROID_ROOT="$run/root" LD_LIBRARY_PATH="$run/lib" \
      "$natives/launcher" -Xbootclasspath:"$boot/boot.jar" -Xbootclasspath-locations:"$boot/boot.jar" \
      -Ximage:/nonexistent.art -Xnoimage-dex2oat -Xint -Xcheck:jni -verbose:jni -Xmx64m \
      -Djava.class.path="$app/app.jar" -Djava.library.path="$run/lib" "$@" \
      com.tovanpasswords.sync.art.Driver "$interpreter"
    exit $? ) > "$output" 2> "$log" || status=$?
  grep -v '^ok \|^calling \|^[0-9]* passed, [0-9]* failed$' "$output" | sed "s/^/  $interpreter: /" || true
  local unbound=() method prefix="Found native code for Java_com_tovanpasswords_sync_VornNoiseNative_"
  for method in "${methods[@]}"; do
    grep -q "$prefix${method}__[^ ]* in \"$run/lib/libvornnoise.so\"" "$log" || unbound+=("$method")
  done
  local summary passed failed
  summary=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$output")
  read -r passed failed <<< "${summary:-0 0}"
  if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ] || [ ${#unbound[@]} -gt 0 ]; then
    grep -A4 'JNI DETECTED ERROR' "$log" | head -n 5 | sed "s/^launcher F [^]]*] //; s/^/  $interpreter: /" >&2 || true
    [ ${#unbound[@]} -eq 0 ] || echo "  $interpreter: not bound by name: ${unbound[*]}" >&2
    [ "$status" -eq 0 ] || echo "  $interpreter: exit status $status (ART's log: $log)" >&2
    failures=$((failures + 1))
  else
    say "$interpreter: ART bound all sixteen methods by name (-verbose:jni)"
  fi
  if [ -n "$summary" ]; then
    say "$interpreter: $passed passed, $failed failed"
  else
    say "$interpreter: the driver ended after $(grep -c '^ok ' "$output") cases passed, without its count," \
        "$(tail -n 1 "$output" | sed -n 's/^calling /while calling /p')"
  fi
  step_done "run with $interpreter"
}

# -Xint runs mterp on every method whose class verified. -Xverify:softfail
# takes every class as verified with soft failures, whose methods keep their
# access checks, which only the switch interpreter makes.
run_driver switch -Xverify:softfail
run_driver mterp
[ "$failures" -eq 0 ] || fail "$failures of the runs under ART failed (above)"
say "passed on both interpreters in $((SECONDS - started)) s"
