#!/usr/bin/python3
"""Self-test of bionic.py, run by scripts/android.sh before it judges
libvornnoise.so: the NDK's rules on a small map file, the real map files on
symbols whose fate is known, and the check on small libraries built with one
fault each, so that a check that stopped catching its fault is noticed.

  bionic_test.py MAPDIR STUBDIR CLANG READELF NM

STUBDIR holds the API-26 stub libraries to link against; CLANG must target
x86_64-linux-android26.
"""
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bionic  # noqa: E402

MAPDIR = STUBDIR = CLANG = READELF = NM = None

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


class MapRules(unittest.TestCase):
    """The NDK's stub rules, case by case, at API 26 on x86_64."""

    CASES = [
        ("plain", True, None),
        ("later", False, "introduced at API 28"),
        ("earlier", True, None),
        ("x86_only", False, "not on x86_64 (x86 only)"),
        ("arm_and_x86_64", True, None),
        ("arch_override", False, "introduced at API 27"),
        ("arch_earlier", True, None),
        ("misspelt_arch", True, None),
        ("for_vendors", False, "not for apps (llndk)"),
        ("for_apex", False, "not for apps (apex)"),
        ("for_system", False, "not for apps (systemapi)"),
        ("for_platform", False, "not for apps (platform-only)"),
        ("data", True, None),
        ("in_o", True, None),
        ("in_o_later", False, "introduced at API 27"),
        ("in_p", False, "introduced at API 28"),
        ("in_p_claims_earlier", False, "introduced at API 28"),
        ("in_arm_block", False, "not on x86_64 (arm only)"),
        ("private_symbol", False, "not for apps (LIBC_PRIVATE)"),
        ("platform_symbol", False, "not for apps (LIBC_PLATFORM)"),
        ("absent", False, "bionic does not export it"),
    ]

    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            for library in bionic.LIBRARIES:
                text = SMALL_MAP if library == "libc" else "LIBC {\n  global:\n    other;\n};\n"
                (Path(folder) / f"{library}.map.txt").write_text(text)
            rules = bionic.Bionic(folder, "x86_64", 26)
        for symbol, allowed, reason in self.CASES:
            with self.subTest(symbol=symbol):
                self.assertEqual(rules.allows(symbol), allowed, rules.explain(symbol))
                if reason:
                    self.assertIn(reason, rules.explain(symbol))

    def test_bionic_maps(self):
        rules = bionic.Bionic(MAPDIR, "x86_64", 26)
        cases = [
            ("memcpy", True), ("android_set_abort_message", True), ("syscall", True),
            ("__cxa_thread_atexit_impl", True), ("getauxval", True), ("dlsym", True), ("sin", True),
            ("getrandom", False), ("getentropy", False), ("__tls_get_addr", False),
            ("atexit", False), ("__system_properties_init", False), ("android_fdsan_close_with_tag", False),
        ]
        for symbol, allowed in cases:
            with self.subTest(symbol=symbol):
                self.assertEqual(rules.allows(symbol), allowed, rules.explain(symbol))


class LibraryCheck(unittest.TestCase):
    """bionic.py check on one small library per fault, judged by the map
    files and by a folder laid out like an NDK's API-level stubs."""

    # name, C source, extra compile flags, link against the stubs, passes,
    # texts the verdict must hold
    CASES = [
        ("libc calls of API 26", "extern void* memcpy(void*, const void*, unsigned long);"
         "void f(void* a, const void* b) { memcpy(a, b, 4); }", [], True, True, ["NEEDED libc.so"]),
        ("getrandom, API 28", "extern long getrandom(void*, unsigned long, unsigned);"
         "long f(void* b) { return getrandom(b, 4, 0); }", [], True, False,
         ["undefined symbol getrandom", "introduced at API 28"]),
        ("weak getentropy, API 28", "extern int getentropy(void*, unsigned long) __attribute__((weak));"
         "int f(char* b) { return getentropy ? getentropy(b, 4) : -1; }", [], True, True, []),
        ("real TLS", "__thread int counter; int f(void) { return ++counter; }", ["-fno-emulated-tls"], True,
         False, ["PT_TLS", "undefined symbol __tls_get_addr", "introduced at API 29"]),
        ("emulated TLS without compiler-rt", "__thread int counter; int f(void) { return ++counter; }", [], True,
         False, ["undefined symbol __emutls_get_address"]),
        ("the C++ runtime left out", "extern int __cxa_guard_acquire(long*);"
         "int f(long* g) { return __cxa_guard_acquire(g); }", [], True, False,
         ["undefined symbol __cxa_guard_acquire", "bionic does not export it"]),
        ("a symbol for the platform only", "extern void __system_properties_init(void);"
         "void f(void) { __system_properties_init(); }", [], True, False,
         ["undefined symbol __system_properties_init", "not for apps (apex)"]),
        ("another library needed", "void f(void) {}", [], False, False, ["libz.so"]),
        ("32-bit x86", "void f(void) {}", ["--target=i686-linux-android26"], False, False,
         ["not an ELF64 X86-64 file"]),
    ]

    # What only the stub folder can get wrong: an NDK's API folder also holds
    # linker scripts and libraries other than bionic's, whose symbols are not
    # libc's. Each: name, C source, passes, texts the verdict must hold.
    STUB_CASES = [
        ("libc calls of API 26", "extern void* memcpy(void*, const void*, unsigned long);"
         "void f(void* a, const void* b) { memcpy(a, b, 4); }", True, ["judged by the stub libraries"]),
        ("getrandom, API 28", "extern long getrandom(void*, unsigned long, unsigned);"
         "long f(void* b) { return getrandom(b, 4, 0); }", False,
         ["undefined symbol getrandom", "the API-level stubs do not define it"]),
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
                   "--readelf", READELF, "--nm", NM, *source]
        result = subprocess.run(command, capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_cases(self):
        for name, source, flags, with_stubs, passes, texts in self.CASES:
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
    MAPDIR, STUBDIR, CLANG, READELF, NM = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=1)
