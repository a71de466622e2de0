#!/usr/bin/python3
"""Self-test of bionic.py, run by scripts/android.sh before it judges
libvornnoise.so: the NDK's rules on a small map file, the real map files on
symbols whose fate is known, and the check on small libraries built with one
fault each, so that a check that stopped catching its fault is noticed.

  bionic_test.py MAPDIR STUBDIR CLANG READELF NM ARCH

ARCH is the architecture under test, as bionic names it (x86_64, arm64,
arm); STUBDIR holds its API-26 stub libraries to link against, and CLANG
must target it at API 26 (x86_64-linux-android26, aarch64-linux-android26,
armv7a-linux-androideabi26).
"""
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bionic  # noqa: E402

MAPDIR = STUBDIR = CLANG = READELF = NM = ARCH = None

SMALL_MAP = textwrap.dedent("""\
    LIBC {
      global:
        plain;
        later; # introduced=28
        earlier; # introduced=21
        x86_only; # x86
        arm_and_x86_64; # arm x86_64
        arch_override; # introduced=21 introduced-x86_64=27
        arch_earlier; # introduced=30 introduced-x86_64=24
        arm64_later; # introduced=21 introduced-arm64=28
        arm_later; # introduced=21 introduced-arm=28
        misspelt_arch; # introduced-x64_64=28
        for_vendors; # llndk
        for_apex; # apex
        for_system; # systemapi
        for_platform; # platform-only
        data; # var
      local:
        *;
    };
    LIBC_O { # introduced=26
      global:
        in_o;
        in_o_later; # introduced=27
    } LIBC;
    LIBC_P { # introduced=28
      global:
        in_p;
        in_p_claims_earlier; # introduced=21
    } LIBC_O;
    LIBC_ARM { # arm
      global:
        in_arm_block;
    };
    LIBC_PRIVATE {
      global:
        private_symbol;
    } LIBC_P;
    LIBC_PLATFORM {
      global:
        platform_symbol;
    } LIBC_P;
    """)


# The architectures whose rules are judged, in the order of the tables'
# columns.
ARCHES = ("x86_64", "arm64", "arm")


class MapRules(unittest.TestCase):
    """The NDK's stub rules, case by case, at API 26 on every architecture
    the library is built for: why each symbol is refused there, or None where
    apps may link it."""

    CASES = [
        # symbol, on x86_64, on arm64, on arm
        ("plain", None, None, None),
        ("later", "introduced at API 28", "introduced at API 28", "introduced at API 28"),
        ("earlier", None, None, None),
        ("x86_only", "not on x86_64 (x86 only)", "not on arm64 (x86 only)", "not on arm (x86 only)"),
        ("arm_and_x86_64", None, "not on arm64 (arm x86_64 only)", None),
        ("arch_override", "introduced at API 27", None, None),
        ("arch_earlier", None, "introduced at API 30", "introduced at API 30"),
        # An introduced-arm64= holds for arm64 alone, and an introduced-arm=
        # for arm alone.
        ("arm64_later", None, "introduced at API 28", None),
        ("arm_later", None, None, "introduced at API 28"),
        ("misspelt_arch", None, None, None),
        ("for_vendors", "not for apps (llndk)", "not for apps (llndk)", "not for apps (llndk)"),
        ("for_apex", "not for apps (apex)", "not for apps (apex)", "not for apps (apex)"),
        ("for_system", "not for apps (systemapi)", "not for apps (systemapi)", "not for apps (systemapi)"),
        ("for_platform", "not for apps (platform-only)", "not for apps (platform-only)",
         "not for apps (platform-only)"),
        ("data", None, None, None),
        ("in_o", None, None, None),
        ("in_o_later", "introduced at API 27", "introduced at API 27", "introduced at API 27"),
        ("in_p", "introduced at API 28", "introduced at API 28", "introduced at API 28"),
        ("in_p_claims_earlier", "introduced at API 28", "introduced at API 28", "introduced at API 28"),
        ("in_arm_block", "not on x86_64 (arm only)", "not on arm64 (arm only)", None),
        ("private_symbol", "not for apps (LIBC_PRIVATE)", "not for apps (LIBC_PRIVATE)", "not for apps (LIBC_PRIVATE)"),
        ("platform_symbol", "not for apps (LIBC_PLATFORM)", "not for apps (LIBC_PLATFORM)",
         "not for apps (LIBC_PLATFORM)"),
        ("absent", "bionic does not export it", "bionic does not export it", "bionic does not export it"),
    ]

    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            for library in bionic.LIBRARIES:
                text = SMALL_MAP if library == "libc" else "LIBC {\n  global:\n    other;\n};\n"
                (Path(folder) / f"{library}.map.txt").write_text(text)
            rules = {arch: bionic.Bionic(folder, arch, 26) for arch in ARCHES}
        for symbol, *reasons in self.CASES:
            for arch, reason in zip(rules, reasons):
                with self.subTest(symbol=symbol, arch=arch):
                    explained = rules[arch].explain(symbol)
                    self.assertEqual(rules[arch].allows(symbol), reason is None, explained)
                    if reason:
                        self.assertIn(reason, explained)

    def test_bionic_maps(self):
        rules = {arch: bionic.Bionic(MAPDIR, arch, 26) for arch in ARCHES}
        cases = [
            # symbol, apps may link it on x86_64, on arm64, on arm
            ("memcpy", True, True, True), ("android_set_abort_message", True, True, True),
            ("syscall", True, True, True), ("__cxa_thread_atexit_impl", True, True, True),
            ("getauxval", True, True, True), ("dlsym", True, True, True), ("sin", True, True, True),
            ("getrandom", False, False, False), ("getentropy", False, False, False),
            ("__tls_get_addr", False, False, False), ("atexit", False, False, False),
            ("__system_properties_init", False, False, False), ("android_fdsan_close_with_tag", False, False, False),
            # The one difference between the 64-bit ABIs at API 26: its map
            # line misspells x86_64 in its own introduced-x86_64, and gives
            # arm64 API 28; arm has it from API 9.
            ("pthread_cond_timedwait_monotonic_np", True, False, True),
            # 32-bit ARM's own: the run-time ABI's memory calls and the
            # exception index lookup are libc's and libdl's from the start,
            # but the unwinder is libc's only from API 30 and libgcc's
            # helpers never for apps, so both must come with the library.
            ("__aeabi_memcpy", False, False, True), ("__gnu_Unwind_Find_exidx", False, False, True),
            ("dl_unwind_find_exidx", False, False, True), ("__aeabi_unwind_cpp_pr0", False, False, False),
            ("_Unwind_VRS_Get", False, False, False), ("_Unwind_Resume", False, False, False),
            ("__adddf3", False, False, False), ("__aeabi_uldivmod", False, False, False),
        ]
        for symbol, *allowed in cases:
            for arch, expected in zip(rules, allowed):
                with self.subTest(symbol=symbol, arch=arch):
                    self.assertEqual(rules[arch].allows(symbol), expected, rules[arch].explain(symbol))


TLS = "__thread int counter; int f(void) { return ++counter; }"
MEMCPY = ("extern void* memcpy(void*, const void*, __SIZE_TYPE__);"
          "void f(void* a, const void* b) { memcpy(a, b, 4); }")
GETRANDOM = ("extern __INTPTR_TYPE__ getrandom(void*, __SIZE_TYPE__, unsigned);"
             "__INTPTR_TYPE__ f(void* b) { return getrandom(b, 4, 0); }")
TIMEDWAIT = ("extern int pthread_cond_timedwait_monotonic_np(void*, void*, const void*);"
             "int f(void* c, void* m) { return pthread_cond_timedwait_monotonic_np(c, m, 0); }")


class LibraryCheck(unittest.TestCase):
    """bionic.py check on one small library per fault, judged by the map
    files and by a folder laid out like an NDK's API-level stubs."""

    # name, C source, extra compile flags, link against the stubs, passes,
    # texts the verdict must hold
    CASES = [
        ("libc calls of API 26", MEMCPY, [], True, True, ["NEEDED libc.so"]),
        ("getrandom, API 28", GETRANDOM, [], True, False, ["undefined symbol getrandom", "introduced at API 28"]),
        ("weak getentropy, API 28", "extern int getentropy(void*, __SIZE_TYPE__) __attribute__((weak));"
         "int f(char* b) { return getentropy ? getentropy(b, 4) : -1; }", [], True, True, []),
        ("real TLS", TLS, ["-fno-emulated-tls"], True, False, ["PT_TLS"]),
        ("emulated TLS without compiler-rt", TLS, [], True, False, ["undefined symbol __emutls_get_address"]),
        ("the C++ runtime left out", "extern int __cxa_guard_acquire(long*);"
         "int f(long* g) { return __cxa_guard_acquire(g); }", [], True, False,
         ["undefined symbol __cxa_guard_acquire", "bionic does not export it"]),
        ("a symbol for the platform only", "extern void __system_properties_init(void);"
         "void f(void) { __system_properties_init(); }", [], True, False,
         ["undefined symbol __system_properties_init", "not for apps (apex)"]),
        ("another library needed", "void f(void) {}", [], False, False, ["libz.so"]),
    ]

    # The rows of the architecture under test alone, libraries of every
    # other machine among them.
    ARCH_CASES = {
        "x86_64": [
            ("real TLS through __tls_get_addr", TLS, ["-fno-emulated-tls"], True, False,
             ["undefined symbol __tls_get_addr", "introduced at API 29"]),
            ("pthread_cond_timedwait_monotonic_np, there from the start", TIMEDWAIT, [], True, True, []),
            ("an arm64 library", "void f(void) {}", ["--target=aarch64-linux-android26"], False, False,
             ["not an ELF64 X86-64 file"]),
            ("32-bit x86", "void f(void) {}", ["--target=i686-linux-android26"], False, False,
             ["not an ELF64 X86-64 file"]),
        ],
        "arm64": [
            ("pthread_cond_timedwait_monotonic_np, API 28", TIMEDWAIT, [], True, False,
             ["undefined symbol pthread_cond_timedwait_monotonic_np", "introduced at API 28"]),
            ("an x86_64 library", "void f(void) {}", ["--target=x86_64-linux-android26"], False, False,
             ["not an ELF64 AArch64 file"]),
            ("32-bit arm", "void f(void) {}", ["--target=armv7a-linux-androideabi26"], False, False,
             ["not an ELF64 AArch64 file"]),
        ],
        "arm": [
            ("real TLS through __tls_get_addr", TLS, ["-fno-emulated-tls"], True, False,
             ["undefined symbol __tls_get_addr", "introduced at API 29"]),
            ("pthread_cond_timedwait_monotonic_np, there from the start", TIMEDWAIT, [], True, True, []),
            ("the exception index from libc, there from the start", "extern void* __gnu_Unwind_Find_exidx(void*, int*);"
             "void* f(void* pc, int* count) { return __gnu_Unwind_Find_exidx(pc, count); }", [], True, True, []),
            ("the unwinder left to libc, API 30", "extern void __aeabi_unwind_cpp_pr0(void);"
             "void f(void) { __aeabi_unwind_cpp_pr0(); }", [], True, False,
             ["undefined symbol __aeabi_unwind_cpp_pr0", "introduced at API 30"]),
            ("libgcc's helpers left to libc", "extern double __adddf3(double, double);"
             "double f(double a, double b) { return __adddf3(a, b); }", [], True, False,
             ["undefined symbol __adddf3", "not for apps (LIBC_PRIVATE)"]),
            ("an arm64 library", "void f(void) {}", ["--target=aarch64-linux-android26"], False, False,
             ["not an ELF32 ARM file"]),
            ("32-bit x86", "void f(void) {}", ["--target=i686-linux-android26"], False, False,
             ["not an ELF32 ARM file"]),
        ],
    }

    # What only the stub folder can get wrong: an NDK's API folder also holds
    # linker scripts and libraries other than bionic's, whose symbols are not
    # libc's. Each: name, C source, passes, texts the verdict must hold.
    STUB_CASES = [
        ("libc calls of API 26", MEMCPY, True, ["judged by the stub libraries"]),
        ("getrandom, API 28", GETRANDOM, False, ["undefined symbol getrandom", "the API-level stubs do not define it"]),
        ("a symbol of another library in the folder", "extern void vorn_logged(void);"
         "void f(void) { vorn_logged(); }", False, ["undefined symbol vorn_logged"]),
    ]

    def build(self, folder, source, flags, with_stubs, name="libcase.so"):
        c = folder / "case.c"
        c.write_text(source + "\n")
        out = folder / name
        command = [CLANG, "-shared", "-fPIC", "-nostdlib", "-fuse-ld=lld", *flags, str(c), "-o", str(out),
                   "-Wl,--unresolved-symbols=ignore-all"]
        if with_stubs:
            command += [f"-L{STUBDIR}", "-lc"]
        else:
            libz = folder / "libz.so"
            subprocess.run([CLANG, "-shared", "-nostdlib", "-fuse-ld=lld", *flags, "-Wl,-soname,libz.so",
                            "-o", str(libz), "-x", "c", "/dev/null"], check=True)
            command += [str(libz)]
        subprocess.run(command, check=True)
        return out

    def verdict(self, library, *source):
        command = [sys.executable, str(Path(bionic.__file__)), "check", str(library),
                   "--readelf", READELF, "--nm", NM, "--arch", ARCH, *source]
        result = subprocess.run(command, capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_cases(self):
        for name, source, flags, with_stubs, passes, texts in self.CASES + self.ARCH_CASES[ARCH]:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                library = self.build(Path(folder), source, flags, with_stubs)
                code, verdict = self.verdict(library, "--maps", MAPDIR)
                self.assertEqual(code == 0, passes, verdict)
                for text in texts:
                    self.assertIn(text, verdict)

    def test_stub_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            ndk = Path(folder) / "ndk"
            ndk.mkdir()
            for library in bionic.LIBRARIES:
                (ndk / f"{library}.so").symlink_to(Path(STUBDIR, f"{library}.so").resolve())
            (ndk / "libc++.so").write_text("INPUT(-lc++_shared)\n")
            self.build(ndk, "void vorn_logged(void) {}", [], False, name="liblog.so")
            for name, source, passes, texts in self.STUB_CASES:
                with self.subTest(case=name):
                    library = self.build(Path(folder), source, [], True)
                    code, verdict = self.verdict(library, "--stubs", str(ndk))
                    self.assertEqual(code == 0, passes, verdict)
                    self.assertNotIn("Traceback", verdict)
                    for text in texts:
                        self.assertIn(text, verdict)


if __name__ == "__main__":
    MAPDIR, STUBDIR, CLANG, READELF, NM, ARCH = sys.argv[1:7]
    unittest.main(argv=sys.argv[:1], verbosity=1)
