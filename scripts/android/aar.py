#!/usr/bin/python3
"""The Android archive (AAR) of libvornnoise.so, with the native debug
symbols and a Maven repository beside it, and the checks of all three.

  aar.py BUILD --api 26 --strip STRIP --nm NM --notice NAME=FILE... --openssl ABI=PREFIX...
         --openssl-source TARBALL (--runtime-source FOLDER | --runtime-ndk NDK) --schema-cache FOLDER
         --release-abis "ABI..." --linux-x86_64 LIBRARY [--summary FILE] ABI=LIBRARY...

BUILD is the Android build folder. Each ABI=LIBRARY names a
libvornnoise.so that has passed scripts/android.sh's checks, for an Android
ABI (x86_64, arm64-v8a or armeabi-v7a); the CMake cache of the first one's
build tree (TREE/src/libvornnoise.so) gives the version (the top-level
project(VERSION)), since BUILD holds a tree only when x86_64 is built. Each
--notice names the licence text FILE of something the libraries bundle, to
be carried as META-INF/vornnoise/NAME. The bill of materials (sbom.py)
takes OpenSSL from each ABI's libcrypto PREFIX (scripts/openssl.sh) and its
TARBALL, and the C++ runtime from the FOLDER of the Debian source package
the look-alike built it from, or from the NDK that ships it; CycloneDX's
schema is fetched into the schema cache. --linux-x86_64 names the Linux
library for an app's JVM unit tests, which the same checks have passed
(its libcrypto's PREFIX is --openssl's linux-x86_64=PREFIX; its C++
runtime is Debian's packages'). A release holds every ABI of
--release-abis; a build of fewer is a partial one, whose version names its
ABIs (VERSION-arm64-v8a) and whose outputs go to BUILD/partial instead, so
that it never replaces a release's files. Writes into BUILD (or
BUILD/partial):

  vornnoise-VERSION.aar            AndroidManifest.xml, classes.jar (the
                                   class, the notices and the bill of
                                   materials),
                                   jni/ABI/libvornnoise.so stripped,
                                   proguard.txt, R.txt
  vornnoise-VERSION-native-debug-symbols.zip
                                   ABI/libvornnoise.so as built
  vornnoise-VERSION-cyclonedx.json the bill of materials (CycloneDX JSON)
  maven/com/tovanpasswords/sync/vornnoise/
                                   maven-metadata.xml, and in VERSION/ the
                                   .aar, the .pom, the -sources.jar, the
                                   -javadoc.jar, the
                                   -native-debug-symbols.zip, the
                                   -linux-x86_64.jar (linux-x86_64/
                                   libvornnoise.so stripped, the notices
                                   and the bill of materials) and the
                                   -cyclonedx.json, each with
                                   md5, sha1, sha256 and sha512 checksums

then checks its checks on copies with one fault planted each (aar_test.py),
checks what it wrote (an app's JVM unit test, tests/hostjar, run with the
jar's library as docs/integration.md says, among it), and prints what it
checked, the size each ABI adds to an app, and how long it took; --summary
FILE then gets what to use: the repository, the coordinates, each ABI's
size in MiB and the bill of materials. Every zip has fixed timestamps and its
entries in name order, and the metadata the same fixed time, so that the
same inputs give the same bytes.
"""
import argparse
import hashlib
import io
import json
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
import zipfile
from dataclasses import dataclass
from pathlib import Path

import sbom

ROOT = Path(__file__).resolve().parents[2]
JAVA_SOURCE = ROOT / "java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java"
KEEP_RULES = ROOT / "java/consumer-rules.pro"
EXPORT_CHECK = ROOT / "java/cmake/check_exports.cmake"
SHRINK = Path(__file__).resolve().parent / "shrink"
# An app's JVM unit test, run against the Linux library as the docs say.
HOST_TEST_CLASS = "com.tovanpasswords.sync.hostjar.HostLibraryTest"
HOST_TEST = ROOT / "tests/hostjar/src" / f"{HOST_TEST_CLASS.replace('.', '/')}.java"
JUNIT_LAUNCHER = Path("/usr/share/java/junit-platform-console-standalone.jar")

GROUP, ARTIFACT = "com.tovanpasswords.sync", "vornnoise"
MANIFEST_PACKAGE = "com.tovanpasswords.sync.vornnoise"
CLASS = "com/tovanpasswords/sync/VornNoiseNative"
EXPORT_PREFIX = "Java_com_tovanpasswords_sync_VornNoiseNative_"
LIBRARY = "libvornnoise.so"
# The ELF machine of each ABI's libraries.
MACHINES = {"x86_64": (62, "EM_X86_64"), "arm64-v8a": (183, "EM_AARCH64"), "armeabi-v7a": (40, "EM_ARM")}
# The Linux library's platform, its classifier and its folder in the jar,
# and its ELF machine.
HOST = "linux-x86_64"
HOST_MACHINE = (62, "EM_X86_64")
JAVA8_MAJOR = 52
# Gradle's timestamp for reproducible archives: unlike 1980-01-01, the
# earliest DOS date, it stays a valid date when a reader shifts it into a
# time zone west of UTC.
ZIP_TIME = (1980, 2, 1, 0, 0, 0)
# maven-metadata.xml's lastUpdated, the same moment.
METADATA_TIME = "%04d%02d%02d%02d%02d%02d" % ZIP_TIME
CHECKSUMS = ("md5", "sha1", "sha256", "sha512")
ANDROID_NS = "http://schemas.android.com/apk/res/android"
POM_NS = "http://maven.apache.org/POM/4.0.0"
# Where classes.jar and the sources jar carry the licence texts: a folder of
# the library's own, so that Android's packaging merges them into the app
# as they are, beside other libraries' notices and not in their place.
NOTICES = "META-INF/vornnoise/"
# The licences of what libvornnoise.so bundles, for the .pom. The project's
# own licence is not yet given.
BUNDLED_LICENSES = (
    ("Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0.txt",
     "OpenSSL's libcrypto, linked statically into libvornnoise.so"),
    ("Apache-2.0 WITH LLVM-exception", "https://llvm.org/LICENSE.txt",
     "LLVM's libc++, libc++abi, libunwind and compiler-rt builtins, linked statically into libvornnoise.so"),
)
# What an app's IDE and crash tooling take beside the archive, published as
# classifier artifacts of it.
CLASSIFIED = (("sources", "jar"), ("javadoc", "jar"), ("native-debug-symbols", "zip"), (HOST, "jar"))
# The bill of materials, published as the classifier artifact CycloneDX's
# own Maven and Gradle plugins publish, and carried beside the notices.
SBOM_CLASSIFIER = ("cyclonedx", "json")
SBOM_ENTRY = f"{NOTICES}bom.cdx.json"
ACC_NATIVE = 0x0100


class Failure(Exception):
    """A tool that failed, with what it said."""


def run(*command, cwd=None):
    """run runs command and returns its standard output; raises Failure with
    its output when it exits non-zero."""
    done = subprocess.run([str(part) for part in command], cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"{Path(str(command[0])).name} failed:\n{done.stdout}{done.stderr}".rstrip())
    return done.stdout


@dataclass
class Outputs:
    """Where the archive, the debug symbols and the Maven repository of one
    version go in a build folder, and whether that version is a partial
    build's."""
    build: Path
    version: str
    partial: bool = False

    @property
    def aar(self):
        return self.build / f"{ARTIFACT}-{self.version}.aar"

    @property
    def symbols(self):
        return self.build / f"{ARTIFACT}-{self.version}-native-debug-symbols.zip"

    @property
    def sbom(self):
        return self.build / f"{ARTIFACT}-{self.version}-cyclonedx.json"

    @property
    def maven(self):
        return self.build / "maven"

    @property
    def artifact(self):
        return self.maven.joinpath(*GROUP.split("."), ARTIFACT)

    @property
    def metadata(self):
        return self.artifact / "maven-metadata.xml"

    def published(self, extension, classifier=None):
        suffix = f"-{classifier}" if classifier else ""
        return self.artifact / self.version / f"{ARTIFACT}-{self.version}{suffix}.{extension}"

    def repository_files(self):
        """repository_files returns every file the Maven repository should
        hold, checksum files included."""
        files = [self.metadata, self.published("aar"), self.published("pom"),
                 *(self.published(extension, classifier) for classifier, extension in CLASSIFIED),
                 self.published(SBOM_CLASSIFIER[1], SBOM_CLASSIFIER[0])]
        return files + [Path(f"{path}.{kind}") for path in files for kind in CHECKSUMS]


def outputs_for(build, version, abis, release_abis):
    """outputs_for returns where a build of abis goes: a release, of every
    ABI of release_abis, in build under version; a partial build, of fewer,
    in build/partial under version and its ABIs (0.1.0-arm64-v8a)."""
    if set(abis) >= set(release_abis):
        return Outputs(build, version)
    named = sorted(abis, key=lambda abi: release_abis.index(abi) if abi in release_abis else len(release_abis))
    return Outputs(build / "partial", "-".join([version, *named]), partial=True)


def project_version(library):
    """project_version returns the project's version from the CMake cache of
    the build tree that built library (TREE/src/libvornnoise.so); raises
    Failure when the cache has none."""
    cache = Path(library).resolve().parents[1] / "CMakeCache.txt"
    found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", cache.read_text(), re.MULTILINE)
    if not found:
        raise Failure(f"{cache} has no CMAKE_PROJECT_VERSION")
    return found.group(1)


def zipped(files, time_stamp=ZIP_TIME):
    """zipped returns the bytes of a zip file holding files ({entry name:
    bytes}) in name order, every entry with the same timestamp and mode."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, time_stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            archive.writestr(info, files[name])
    return buffer.getvalue()


def unzipped(data):
    """unzipped returns the entries of a zip file's bytes as {name: bytes}."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def javac(sources, classpath=None):
    """javac compiles sources to Java 8 class files (javac --release 8) and
    returns them as {path in a jar: bytes}; raises Failure on any warning or
    error."""
    with tempfile.TemporaryDirectory() as out:
        command = ["javac", "--release", "8", "-encoding", "UTF-8", "-Xlint:all", "-Werror", "-d", out]
        if classpath:
            command += ["-cp", classpath]
        run(*command, *sources, cwd=out)
        return {path.relative_to(out).as_posix(): path.read_bytes() for path in Path(out).rglob("*.class")}


def javadoc(source):
    """javadoc returns the Javadoc HTML of a source file as {path in a jar:
    bytes}, without the time it was made; raises Failure on any warning or
    error, a broken link among them."""
    with tempfile.TemporaryDirectory() as out:
        run("javadoc", "-quiet", "-notimestamp", "-encoding", "UTF-8", "-docencoding", "UTF-8", "-charset", "UTF-8",
            "-Xdoclint:all,-missing", "-Werror", "-d", out, source, cwd=out)
        return {path.relative_to(out).as_posix(): path.read_bytes() for path in Path(out).rglob("*") if path.is_file()}


def stripped(library, strip):
    """stripped returns the bytes of library after strip --strip-unneeded,
    what an app's packaging does to its native libraries."""
    with tempfile.TemporaryDirectory() as work:
        out = Path(work) / LIBRARY
        run(strip, "--strip-unneeded", "-o", out, library)
        return out.read_bytes()


def manifest(api):
    return (f'<?xml version="1.0" encoding="utf-8"?>\n'
            f'<manifest xmlns:android="{ANDROID_NS}"\n'
            f'    package="{MANIFEST_PACKAGE}">\n'
            f'    <uses-sdk android:minSdkVersion="{api}" />\n'
            f'</manifest>\n').encode()


def pom(version):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<project xmlns="{POM_NS}">\n'
            f'  <modelVersion>4.0.0</modelVersion>\n'
            f'  <groupId>{GROUP}</groupId>\n'
            f'  <artifactId>{ARTIFACT}</artifactId>\n'
            f'  <version>{version}</version>\n'
            f'  <packaging>aar</packaging>\n'
            f'  <name>Vorn Noise</name>\n'
            f'  <description>Encrypted, authenticated Noise channels (KK and NK, 25519, ChaChaPoly, '
            f'BLAKE2s) for an Android app\'s Java sync code</description>\n'
            f'  <!-- The licence of Vorn Noise\'s own code is not yet given. These are the licences of what\n'
            f'       libvornnoise.so bundles; their texts are in {NOTICES} of classes.jar. -->\n'
            f'  <licenses>\n'
            + "".join(f'    <license>\n'
                      f'      <name>{name}</name>\n'
                      f'      <url>{url}</url>\n'
                      f'      <distribution>repo</distribution>\n'
                      f'      <comments>{comments}</comments>\n'
                      f'    </license>\n' for name, url, comments in BUNDLED_LICENSES)
            + f'  </licenses>\n'
            f'</project>\n').encode()


def metadata(version):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<metadata>\n'
            f'  <groupId>{GROUP}</groupId>\n'
            f'  <artifactId>{ARTIFACT}</artifactId>\n'
            f'  <versioning>\n'
            f'    <latest>{version}</latest>\n'
            f'    <release>{version}</release>\n'
            f'    <versions>\n'
            f'      <version>{version}</version>\n'
            f'    </versions>\n'
            f'    <lastUpdated>{METADATA_TIME}</lastUpdated>\n'
            f'  </versioning>\n'
            f'</metadata>\n').encode()


def publish(path, data):
    """publish writes data to path with a checksum file of each kind beside it."""
    path.write_bytes(data)
    for kind in CHECKSUMS:
        Path(f"{path}.{kind}").write_text(hashlib.new(kind, data).hexdigest())


def source_path():
    """source_path returns the class's source file's path in a sources jar."""
    return f"{CLASS}.java"


def notice_entries(notices):
    """notice_entries returns the jar entries of notices ({name: path})."""
    return {f"{NOTICES}{name}": Path(path).read_bytes() for name, path in notices.items()}


def shipped(abi, data, components):
    """shipped is the bill of materials' entry of ABI's stripped library,
    with everything of components (its entries) linked into it."""
    return sbom.Binary(f"jni/{abi}/{LIBRARY}", abi, data, [entry["bom-ref"] for entry in components])


def host_shipped(data, components, host_components):
    """host_shipped is the bill of materials' entry of the stripped Linux
    library: OpenSSL, of components, and host_components (the C++ runtime of
    Debian's packages) are linked into it."""
    linked = [entry for entry in components if entry["bom-ref"] == sbom.OPENSSL_REF] + host_components
    return sbom.Binary(f"{HOST}/{LIBRARY}", HOST, data, [entry["bom-ref"] for entry in linked])


def package(outputs, libraries, host, notices, components, host_components, api, strip):
    """package writes the archive, the debug symbols, the bill of materials
    and the Maven repository of libraries ({ABI: path}) for API level api
    and of the Linux library host, with the licence texts notices ({name:
    path}) and the bill of materials' components (its entries of what the
    Android libraries link, and host_components, what the Linux library
    links besides OpenSSL), into outputs, replacing what an earlier run
    left there; raises Failure when javac, javadoc or strip fails."""
    outputs.build.mkdir(parents=True, exist_ok=True)
    for pattern in (f"{ARTIFACT}-*.aar", f"{ARTIFACT}-*-native-debug-symbols.zip", f"{ARTIFACT}-*-cyclonedx.json"):
        for old in outputs.build.glob(pattern):
            old.unlink()
    shutil.rmtree(outputs.maven, ignore_errors=True)
    libraries_stripped = {abi: stripped(library, strip) for abi, library in libraries.items()}
    host_stripped = stripped(host, strip)
    bom = sbom.document(GROUP, ARTIFACT, outputs.version,
                        [*(shipped(abi, data, components) for abi, data in libraries_stripped.items()),
                         host_shipped(host_stripped, components, host_components)], components + host_components)
    outputs.sbom.write_bytes(bom)
    carried = {**notice_entries(notices), SBOM_ENTRY: bom}
    files = {
        "AndroidManifest.xml": manifest(api),
        "classes.jar": zipped({**javac([JAVA_SOURCE]), **carried}),
        "proguard.txt": KEEP_RULES.read_bytes(),
        "R.txt": b"",
    }
    for abi, data in libraries_stripped.items():
        files[f"jni/{abi}/{LIBRARY}"] = data
    outputs.aar.write_bytes(zipped(files))
    outputs.symbols.write_bytes(zipped({f"{abi}/{LIBRARY}": Path(library).read_bytes()
                                        for abi, library in libraries.items()}))
    outputs.published("aar").parent.mkdir(parents=True)
    publish(outputs.metadata, metadata(outputs.version))
    publish(outputs.published("aar"), outputs.aar.read_bytes())
    publish(outputs.published("pom"), pom(outputs.version))
    publish(outputs.published("jar", "sources"), zipped({source_path(): JAVA_SOURCE.read_bytes(), **carried}))
    publish(outputs.published("jar", "javadoc"), zipped(javadoc(JAVA_SOURCE)))
    publish(outputs.published("zip", "native-debug-symbols"), outputs.symbols.read_bytes())
    publish(outputs.published("jar", HOST), zipped({f"{HOST}/{LIBRARY}": host_stripped, **carried}))
    publish(outputs.published(SBOM_CLASSIFIER[1], SBOM_CLASSIFIER[0]), bom)


# Reading what was written.

# Where a little-endian ELF file's header and program headers keep what is
# read of them, by class (e_ident[EI_CLASS]): e_phoff, e_phentsize and
# e_phnum, and a program header's p_type, p_offset and p_filesz.
ELF_LAYOUTS = {
    1: {"phoff": "<28xI", "ph": "<42xHH", "segment": "<II8xI"},     # ELF32
    2: {"phoff": "<32xQ", "ph": "<54xHH", "segment": "<I4xQ16xQ"},  # ELF64
}


def elf_machine_and_build_id(data):
    """elf_machine_and_build_id returns (e_machine, build id in hex or None)
    of a little-endian ELF32 or ELF64 file's bytes; raises ValueError for
    other bytes."""
    if data[:4] != b"\x7fELF" or data[4] not in ELF_LAYOUTS or data[5] != 1:
        raise ValueError("not a little-endian ELF file")
    layout = ELF_LAYOUTS[data[4]]
    (machine,) = struct.unpack_from("<H", data, 18)
    (phoff,) = struct.unpack_from(layout["phoff"], data)
    phentsize, phnum = struct.unpack_from(layout["ph"], data)
    build_id = None
    for index in range(phnum):
        kind, offset, size = struct.unpack_from(layout["segment"], data, phoff + index * phentsize)
        if kind != 4:  # PT_NOTE
            continue
        at, end = offset, offset + size
        while at + 12 <= end:
            namesz, descsz, note = struct.unpack_from("<III", data, at)
            desc = at + 12 + (namesz + 3) // 4 * 4
            if note == 3 and data[at + 12:at + 12 + namesz] == b"GNU\0":  # NT_GNU_BUILD_ID
                build_id = data[desc:desc + descsz].hex()
            at = desc + (descsz + 3) // 4 * 4
    return machine, build_id


def class_file(data):
    """class_file returns (major version, class name, [(method name,
    descriptor, access flags)]) of a class file's bytes; raises ValueError
    for bytes that are not one."""
    magic, _, major, count = struct.unpack_from(">IHHH", data, 0)
    if magic != 0xCAFEBABE:
        raise ValueError("not a class file")
    pool, at, index = {}, 10, 1
    while index < count:
        tag = data[at]
        if tag == 1:  # Utf8
            (length,) = struct.unpack_from(">H", data, at + 1)
            pool[index] = data[at + 3:at + 3 + length].decode("utf-8", "replace")
            at += 3 + length
        elif tag in (7, 8, 16, 19, 20):  # Class, String, MethodType, Module, Package
            pool[index] = struct.unpack_from(">H", data, at + 1)[0]
            at += 3
        elif tag == 15:  # MethodHandle
            at += 4
        elif tag in (3, 4, 9, 10, 11, 12, 17, 18):
            at += 5
        elif tag in (5, 6):  # Long and Double take two slots
            at += 9
            index += 1
        else:
            raise ValueError(f"unknown constant pool tag {tag}")
        index += 1
    _, this_class, _, interfaces = struct.unpack_from(">HHHH", data, at)
    at += 8 + 2 * interfaces

    def members(at):
        (number,) = struct.unpack_from(">H", data, at)
        at += 2
        found = []
        for _ in range(number):
            flags, name, descriptor, attributes = struct.unpack_from(">HHHH", data, at)
            at += 8
            for _ in range(attributes):
                at += 6 + struct.unpack_from(">I", data, at + 2)[0]
            found.append((pool[name], pool[descriptor], flags))
        return found, at

    _, at = members(at)
    methods, _ = members(at)
    return major, pool[pool[this_class]], methods


def natives(data):
    """natives returns the (name, descriptor) pairs of a class file's native
    methods."""
    _, _, methods = class_file(data)
    return {(name, descriptor) for name, descriptor, flags in methods if flags & ACC_NATIVE}


def exported_natives(library, nm):
    """exported_natives returns the method names of the JNI functions that a
    library's dynamic symbol table defines."""
    table = run(nm, "-D", "--defined-only", "--format=posix", library)
    return {line.split()[0][len(EXPORT_PREFIX):] for line in table.splitlines()
            if line.startswith(EXPORT_PREFIX)}


# The checks: each returns (what it found when it passes, the problems).

@dataclass
class Materials:
    """What the bill of materials is made from and checked against: each
    ABI's libcrypto prefix ({ABI: path}), OpenSSL's tarball, the folder of
    the C++ runtime's Debian source package or else the NDK that ships the
    runtime, and where CycloneDX's schema is kept."""
    openssl: dict
    openssl_source: Path
    runtime_source: Path
    runtime_ndk: Path
    schema_cache: Path

    def components(self):
        """components returns the bill of materials' entries of what the
        libraries link; raises sbom.Problem when they cannot be made."""
        runtime = sbom.llvm_runtime(self.runtime_source) if self.runtime_source else sbom.ndk_runtime(self.runtime_ndk)
        return [sbom.openssl(self.openssl), *runtime]

    @staticmethod
    def host_components():
        """host_components returns the entries of the C++ runtime the Linux
        library links, Debian's; raises sbom.Problem when they cannot be
        made."""
        return sbom.debian_runtime(HOST)


@dataclass
class Subject:
    """What the checks judge: the outputs, the libraries they were made from,
    the API level, the tools and the bill of materials' materials."""
    outputs: Outputs
    libraries: dict
    notices: dict
    api: int
    strip: str
    nm: str
    materials: Materials
    host: str

    def archive(self):
        return unzipped(self.outputs.aar.read_bytes())

    def classes(self):
        return unzipped(self.archive()["classes.jar"])

    def published(self, classifier):
        extension = dict(CLASSIFIED)[classifier]
        return self.outputs.published(extension, classifier)

    def published_sbom(self):
        return self.outputs.published(SBOM_CLASSIFIER[1], SBOM_CLASSIFIER[0])

    def expected_entries(self):
        return {"AndroidManifest.xml", "classes.jar", "proguard.txt", "R.txt",
                *(f"jni/{abi}/{LIBRARY}" for abi in self.libraries)}


def differences(found, expected, what):
    """differences returns the problems of names found that differ from those
    expected, none when they are the same."""
    unexpected, missing = sorted(set(found) - set(expected)), sorted(set(expected) - set(found))
    return ([f"{what}: unexpected {' '.join(unexpected)}"] if unexpected else []) + \
           ([f"{what}: missing {' '.join(missing)}"] if missing else [])


def zip_form(name, data):
    """zip_form returns the problems of a zip file's bytes whose entries are
    not dated and ordered as zipped() writes them, none when they are."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        infos = archive.infolist()
    problems = [f"{name}: entry {info.filename} is dated {info.date_time}, not the fixed {ZIP_TIME}"
                for info in infos if info.date_time != ZIP_TIME]
    names = [info.filename for info in infos]
    if names != sorted(names):
        problems.append(f"{name}: entries are not in name order: {' '.join(names)}")
    return problems


def check_archive(subject):
    files = subject.archive()
    problems = differences(files, subject.expected_entries(), f"{subject.outputs.aar.name}: entries")
    for name, data in ((subject.outputs.aar.name, subject.outputs.aar.read_bytes()),
                       (subject.outputs.symbols.name, subject.outputs.symbols.read_bytes()),
                       ("classes.jar", files.get("classes.jar"))):
        if data is not None:
            problems += zip_form(name, data)
    if files.get("R.txt", b"") != b"":
        problems.append("R.txt is not empty")
    if "proguard.txt" in files and files["proguard.txt"] != KEEP_RULES.read_bytes():
        problems.append(f"proguard.txt is not {KEEP_RULES.relative_to(ROOT)}")
    return f"entries {', '.join(sorted(subject.expected_entries()))}; fixed timestamps, name order", problems


# What apps rely on in the manifest, stated for its check apart from what
# the archive is written from (MANIFEST_PACKAGE, --api), so that a change
# there cannot move both: the package, by which an app's build merges the
# manifest and names the library's R class, and the lowest API level, that
# of the libraries and of the oldest system they are run on (Android 8.0),
# so that an app with a lower minSdkVersion fails its manifest merge rather
# than crashing on an older device.
APP_PACKAGE = "com.tovanpasswords.sync.vornnoise"
APP_MIN_SDK = 26


def check_manifest(subject):
    try:
        root = ElementTree.fromstring(subject.archive()["AndroidManifest.xml"])
    except (KeyError, ElementTree.ParseError) as error:
        return "", [f"AndroidManifest.xml does not parse: {error}"]
    problems = []
    if root.tag != "manifest" or root.get("package") != APP_PACKAGE:
        problems.append(f"AndroidManifest.xml: root <{root.tag} package={root.get('package')}>, "
                        f"not <manifest package={APP_PACKAGE}>")
    sdk = root.find("uses-sdk")
    level = None if sdk is None else sdk.get(f"{{{ANDROID_NS}}}minSdkVersion")
    if level != str(APP_MIN_SDK):
        problems.append(f"AndroidManifest.xml: minSdkVersion {level}, not {APP_MIN_SDK}")
    return f"package {APP_PACKAGE}, minSdkVersion {APP_MIN_SDK}", problems


def check_classes(subject):
    jar = subject.classes()
    problems = differences(jar, {f"{CLASS}.class", *notice_entries(subject.notices), SBOM_ENTRY},
                           "classes.jar: entries")
    if f"{CLASS}.class" not in jar:
        return "", problems
    major, holds, _ = class_file(jar[f"{CLASS}.class"])
    if major != JAVA8_MAJOR:
        problems.append(f"{CLASS}.class has class-file major version {major}, not {JAVA8_MAJOR} (Java 8)")
    if holds != CLASS:
        problems.append(f"{CLASS}.class holds class {holds}")
    declared = {name for name, _ in natives(jar[f"{CLASS}.class"])}
    for abi, library in subject.libraries.items():
        problems += differences(declared, exported_natives(library, subject.nm),
                                f"native methods of {CLASS}.class, against the exports of {library}")
    return (f"VornNoiseNative.class, the notices and the bill of materials, major version {major}, "
            f"{len(declared)} native methods, "
            f"those the libraries export"), problems


def check_notices(subject):
    """check_notices returns as problems every licence text that classes.jar
    (whence the app's packaging takes it) or the sources jar lacks, or holds
    otherwise than the file it comes from."""
    expected = notice_entries(subject.notices)
    problems = [f"{name}: {path} is empty" for name, path in subject.notices.items() if not expected[f"{NOTICES}{name}"]]
    for jar_name, jar in (("classes.jar", subject.classes()),
                          (subject.published("sources").name, unzipped(subject.published("sources").read_bytes()))):
        held = {name: data for name, data in jar.items() if name.startswith(NOTICES) and name != SBOM_ENTRY}
        problems += differences(held, expected, f"{jar_name}: notices")
        problems += [f"{jar_name}: {name} is not {subject.notices[name[len(NOTICES):]]}"
                     for name in sorted(held.keys() & expected.keys()) if held[name] != expected[name]]
    return f"{', '.join(sorted(expected))} in classes.jar and the sources jar, as the build's sources have them", \
        problems


def packaged_problems(subject, entry, packaged, library, machine):
    """packaged_problems returns the build id of a packaged library's bytes
    and its problems: an ELF machine other than machine ((number, name)),
    bytes other than library stripped, or exports other than the sixteen."""
    number, name = machine
    found_machine, build_id = elf_machine_and_build_id(packaged)
    problems = [] if found_machine == number else [f"{entry} has ELF machine {found_machine}, not {name} ({number})"]
    if packaged != stripped(library, subject.strip):
        problems.append(f"{entry} is not {library} stripped")
    with tempfile.TemporaryDirectory() as work:
        copy = Path(work) / LIBRARY
        copy.write_bytes(packaged)
        try:
            run("cmake", f"-DNM={subject.nm}", f"-DLIBRARY={copy}", f"-DJAVA_SOURCE={JAVA_SOURCE}",
                "-P", EXPORT_CHECK)
        except Failure as failure:
            problems.append(f"{entry} fails the export check: {failure}")
    return build_id, problems


def check_libraries(subject):
    files = subject.archive()
    debug = unzipped(subject.outputs.symbols.read_bytes())
    problems = differences(debug, {f"{abi}/{LIBRARY}" for abi in subject.libraries},
                           f"{subject.outputs.symbols.name}: entries")
    found = []
    for abi, library in subject.libraries.items():
        entry = f"jni/{abi}/{LIBRARY}"
        if entry not in files:
            continue
        packaged, built = files[entry], Path(library).read_bytes()
        machine = MACHINES[abi][1]
        build_id, library_problems = packaged_problems(subject, entry, packaged, library, MACHINES[abi])
        problems += library_problems
        symbols = debug.get(f"{abi}/{LIBRARY}")
        if symbols is not None:
            if symbols != built:
                problems.append(f"{subject.outputs.symbols.name}: {abi}/{LIBRARY} is not {library}")
            debug_id = elf_machine_and_build_id(symbols)[1]
            if build_id is None or build_id != debug_id:
                problems.append(f"{entry} has build id {build_id}, its debug-symbols copy {debug_id}")
        found.append(f"{entry}: {machine}, {library} stripped, the sixteen exports, build id {build_id} "
                     f"as {abi}/{LIBRARY} in the debug symbols")
    return "; ".join(found), problems


def check_host_jar(subject):
    """check_host_jar returns as problems a Linux jar whose entries are not
    the library, the notices and the bill of materials (check_sbom judges
    that), or whose library is not the checked Linux library, stripped, of
    its machine and with the sixteen exports."""
    name = subject.published(HOST).name
    jar = unzipped(subject.published(HOST).read_bytes())
    entry = f"{HOST}/{LIBRARY}"
    problems = differences(jar, {entry, SBOM_ENTRY, *notice_entries(subject.notices)}, f"{name}: entries")
    problems += [f"{name}: {notice} is not {subject.notices[notice[len(NOTICES):]]}"
                 for notice, data in notice_entries(subject.notices).items() if notice in jar and jar[notice] != data]
    if entry in jar:
        problems += packaged_problems(subject, f"{name}: {entry}", jar[entry], subject.host, HOST_MACHINE)[1]
    return (f"{name}: {entry}, {HOST_MACHINE[1]}, {subject.host} stripped, the sixteen exports; the notices "
            f"and the bill of materials"), problems


def check_unit_test(subject):
    """check_unit_test runs an app's JVM unit test (HOST_TEST) as
    docs/integration.md tells an app to: the Linux jar's library extracted
    into a folder, that folder as java.library.path, and the archive's
    classes.jar on the class path, as the Android Gradle plugin gives it to
    unit tests; returns as problems what JUnit reported when a test fails."""
    jar = unzipped(subject.published(HOST).read_bytes())
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        folder = work / "vornnoise-host"
        (folder / HOST).mkdir(parents=True)
        (folder / HOST / LIBRARY).write_bytes(jar[f"{HOST}/{LIBRARY}"])
        (work / "classes.jar").write_bytes(subject.archive()["classes.jar"])
        (work / "tests").mkdir()
        for path, data in javac([HOST_TEST], f"{work / 'classes.jar'}:{JUNIT_LAUNCHER}").items():
            (work / "tests" / path).parent.mkdir(parents=True, exist_ok=True)
            (work / "tests" / path).write_bytes(data)
        try:
            output = run("java", f"-Djava.library.path={folder / HOST}", "-jar", JUNIT_LAUNCHER,
                         "--class-path", f"{work / 'tests'}:{work / 'classes.jar'}", "--select-class", HOST_TEST_CLASS,
                         "--fail-if-no-tests", "--disable-banner", "--disable-ansi-colors", "--details=tree",
                         cwd=work)
        except Failure as failure:
            return "", [str(failure)]
    passed = re.search(r"\[\s*(\d+) tests successful\s*\]", output)
    return (f"{HOST_TEST_CLASS.rsplit('.', 1)[1]}: {passed.group(1) if passed else '?'} tests passed on the JVM, "
            f"with {HOST}/{LIBRARY} of the jar as java.library.path and the archive's classes.jar"), []


def check_maven(subject):
    outputs = subject.outputs
    expected = set(outputs.repository_files())
    present = {path for path in outputs.maven.rglob("*") if path.is_file()}
    problems = differences({str(path.relative_to(outputs.maven)) for path in present},
                           {str(path.relative_to(outputs.maven)) for path in expected}, "maven/: files")
    for published, built in ((outputs.published("aar"), outputs.aar),
                             (subject.published("native-debug-symbols"), outputs.symbols)):
        if published.exists() and published.read_bytes() != built.read_bytes():
            problems.append(f"{published} is not {built.name}")
    for path in sorted(present & expected):
        kind = path.suffix[1:]
        checked = Path(str(path)[:-len(path.suffix)])
        if kind in CHECKSUMS and checked.exists():
            if path.read_text().strip() != hashlib.new(kind, checked.read_bytes()).hexdigest():
                problems.append(f"{path.name} does not agree with {path.stem}")
    for classifier, extension in CLASSIFIED:
        if subject.published(classifier).exists():
            problems += zip_form(subject.published(classifier).name, subject.published(classifier).read_bytes())
    artifact = outputs.artifact.relative_to(outputs.maven)
    return (f"{artifact}/: maven-metadata.xml, and in {outputs.version}/ the .aar (the archive), the .pom and the "
            f"{', '.join(classifier for classifier, _ in CLASSIFIED)} classifiers (the debug-symbols zip the "
            f"archive's), with {'/'.join(CHECKSUMS)} checksums that agree"), problems


def check_sbom(subject):
    """check_sbom returns as problems a bill of materials that is not the
    same bytes wherever it is carried, fails CycloneDX's schema, or says
    otherwise than what was built (sbom.expected_problems)."""
    outputs, materials = subject.outputs, subject.materials
    bom = outputs.sbom.read_bytes()
    host_jar = unzipped(subject.published(HOST).read_bytes())
    copies = {subject.published_sbom().relative_to(outputs.build): subject.published_sbom().read_bytes(),
              f"classes.jar's {SBOM_ENTRY}": subject.classes().get(SBOM_ENTRY),
              f"the sources jar's {SBOM_ENTRY}": unzipped(subject.published("sources").read_bytes()).get(SBOM_ENTRY),
              f"the {HOST} jar's {SBOM_ENTRY}": host_jar.get(SBOM_ENTRY)}
    problems = [f"{where} is not {outputs.sbom.name}" for where, data in copies.items() if data != bom]
    schemas = sbom.schema(materials.schema_cache)
    problems += [f"against CycloneDX's schema: {problem}" for problem in sbom.schema_problems(bom, schemas)]
    files = subject.archive()
    components, host_components = materials.components(), materials.host_components()
    shipped_now = [shipped(abi, files[f"jni/{abi}/{LIBRARY}"], components) for abi in subject.libraries
                   if f"jni/{abi}/{LIBRARY}" in files]
    if f"{HOST}/{LIBRARY}" in host_jar:
        shipped_now.append(host_shipped(host_jar[f"{HOST}/{LIBRARY}"], components, host_components))
    problems += sbom.expected_problems(bom, GROUP, ARTIFACT, outputs.version, shipped_now, materials.openssl,
                                       materials.openssl_source, materials.runtime_source)
    # The Linux library's C++ runtime, as the packages installed now give it.
    listed = {entry.get("bom-ref"): entry for entry in json.loads(bom).get("components", [])}
    problems += [f"{entry['bom-ref']}: {listed.get(entry['bom-ref'])}, not {entry}, as dpkg-query has it"
                 for entry in host_components if listed.get(entry["bom-ref"]) != entry]
    return (f"{outputs.sbom.name}: CycloneDX {sbom.SPEC_VERSION}, valid against {sbom.SCHEMA} of "
            f"{sbom.SCHEMA_PACKAGE}; the version, each library's sha256, OpenSSL's version, tarball sha256 and "
            f"Configure options and the C++ runtime's version and sources as built, the {HOST} library's "
            f"runtime as Debian's packages are installed; the same bytes in the Maven repository, classes.jar, the "
            f"sources jar and the {HOST} jar"), problems


def xml_fields(path, namespace, fields):
    """xml_fields returns the problems of an XML file whose fields ({path
    below the root: value}) do not have their values."""
    try:
        root = ElementTree.fromstring(path.read_bytes())
    except ElementTree.ParseError as error:
        return [f"{path.name} does not parse: {error}"]
    problems = []
    for field, value in fields.items():
        found = root.findtext("/".join(f"{namespace}{part}" for part in field.split("/")))
        if found != value:
            problems.append(f"{path.name}: {field} {found}, not {value}")
    return problems


def check_pom(subject):
    pom_file = subject.outputs.published("pom")
    problems = xml_fields(pom_file, f"{{{POM_NS}}}", {
        "groupId": GROUP, "artifactId": ARTIFACT, "version": subject.outputs.version, "packaging": "aar"})
    if problems and "does not parse" in problems[0]:
        return "", problems
    project = ElementTree.fromstring(pom_file.read_bytes())
    for field in ("name", "description"):
        if not (project.findtext(f"{{{POM_NS}}}{field}") or "").strip():
            problems.append(f"{pom_file.name}: no {field}")
    found = {(element.findtext(f"{{{POM_NS}}}name"), element.findtext(f"{{{POM_NS}}}url"))
             for element in project.iterfind(f"{{{POM_NS}}}licenses/{{{POM_NS}}}license")}
    problems += differences({f"{name} ({url})" for name, url in found},
                            {f"{name} ({url})" for name, url, _ in BUNDLED_LICENSES}, f"{pom_file.name}: licenses")
    return (f"{GROUP}:{ARTIFACT}:{subject.outputs.version}, aar packaging, a name, a description and the licences "
            f"{', '.join(name for name, _, _ in BUNDLED_LICENSES)}"), problems


def check_metadata(subject):
    version = subject.outputs.version
    problems = xml_fields(subject.outputs.metadata, "", {
        "groupId": GROUP, "artifactId": ARTIFACT, "versioning/latest": version, "versioning/release": version,
        "versioning/versions/version": version, "versioning/lastUpdated": METADATA_TIME})
    return f"maven-metadata.xml: {GROUP}:{ARTIFACT}, version {version} latest and release, " \
        f"lastUpdated {METADATA_TIME}", problems


def check_sources(subject):
    jar = unzipped(subject.published("sources").read_bytes())
    problems = differences({name for name in jar if not name.startswith(NOTICES)}, {source_path()},
                           f"{subject.published('sources').name}: entries")
    if source_path() in jar and jar[source_path()] != JAVA_SOURCE.read_bytes():
        problems.append(f"{subject.published('sources').name}: {source_path()} is not {JAVA_SOURCE.relative_to(ROOT)}")
    return f"{source_path()}, the source classes.jar was compiled from", problems


def check_javadoc(subject):
    """check_javadoc returns as problems a Javadoc jar without the class's
    page, a page that does not document every native method of the class in
    classes.jar, or a page that records when it was made."""
    name = subject.published("javadoc").name
    jar = unzipped(subject.published("javadoc").read_bytes())
    page = f"{CLASS}.html"
    problems = differences(jar.keys() & {"index.html", page}, {"index.html", page}, f"{name}: entries")
    if page in jar:
        text = jar[page].decode("utf-8", "replace")
        declared = {method for method, _ in natives(subject.classes()[f"{CLASS}.class"])}
        documented = {method for method in declared if f'id="{method}(' in text}
        problems += differences(documented, declared, f"{name}: {page} documents the native methods")
    dated = sorted(entry for entry, data in jar.items() if entry.endswith(".html") and
                   re.search(rb'name="dc\.created"|Generated by javadoc \([^)]*\) on ', data))
    if dated:
        problems.append(f"{name}: {' '.join(dated)} record when they were made")
    return f"{page} documents every native method; no page records when it was made", problems


def check_keep_rules(subject):
    """check_keep_rules shrinks and obfuscates the test's app jar with the
    archive's classes and keep rules, as an app's release build does, and
    returns as problems the native methods that do not come out as they went
    in, or ProGuard's failure."""
    files = subject.archive()
    jar = unzipped(files["classes.jar"])
    expected = natives(jar[f"{CLASS}.class"])
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        (work / "classes.jar").write_bytes(files["classes.jar"])
        (work / "proguard.txt").write_bytes(files["proguard.txt"])
        # ProGuard 6.2 reads class files up to Java 13 and so none of JDK
        # 17's; a stub of the few runtime classes the two jars use, built for
        # Java 8 as Android's android.jar is a stub, is its library instead.
        compiled = javac([SHRINK / "App.java", *sorted((SHRINK / "runtime").rglob("*.java"))], work / "classes.jar")
        runtime = {name: data for name, data in compiled.items() if name.startswith("java/")}
        (work / "runtime.jar").write_bytes(zipped(runtime))
        (work / "app.jar").write_bytes(zipped({name: data for name, data in compiled.items() if name not in runtime}))
        (work / "app.pro").write_text(
            "-injars app.jar\n-injars classes.jar\n-outjars shrunk.jar\n-libraryjars runtime.jar\n"
            "-keep public class App { public static void main(java.lang.String[]); }\n"
            "-include proguard.txt\n")
        try:
            run("proguard", "@app.pro", cwd=work)
        except Failure as failure:
            return "", [str(failure)]
        shrunk = unzipped((work / "shrunk.jar").read_bytes())
    def listed(methods):
        return " ".join(f"{name}{descriptor}" for name, descriptor in sorted(methods)) or "none"

    if f"{CLASS}.class" not in shrunk:
        classes = [f"{name[:-len('.class')]} (native methods {listed(natives(data))})"
                   for name, data in sorted(shrunk.items()) if name.endswith(".class")]
        return "", [f"ProGuard renamed or removed {CLASS}: the shrunk jar holds {', '.join(classes)}"]
    kept = natives(shrunk[f"{CLASS}.class"])
    problems = [f"ProGuard renamed, removed or changed {listed(expected - kept)}: the shrunk class has native "
                f"methods {listed(kept)}"] if expected - kept else []
    return (f"ProGuard shrank and obfuscated an app jar with the archive's classes.jar and proguard.txt: "
            f"VornNoiseNative and its {len(kept)} native methods keep their names and descriptors"), problems


def judge(check, subject):
    """judge runs one check and returns (what it found, its problems), with
    an archive too broken to read as one problem."""
    try:
        return check(subject)
    except (Failure, sbom.Problem, KeyError, ValueError, zipfile.BadZipFile, OSError) as error:
        return "", [f"cannot be checked: {error!r}"]


CHECKS = (
    ("archive", check_archive),
    ("manifest", check_manifest),
    ("classes", check_classes),
    ("libraries", check_libraries),
    ("linux jar", check_host_jar),
    ("notices", check_notices),
    ("maven", check_maven),
    ("sbom", check_sbom),
    ("pom", check_pom),
    ("metadata", check_metadata),
    ("sources", check_sources),
    ("javadoc", check_javadoc),
    ("keep rules", check_keep_rules),
    ("unit test", check_unit_test),
)


def libraries_argument(text):
    abi, _, library = text.partition("=")
    if abi not in MACHINES or not library:
        raise argparse.ArgumentTypeError(f"expected ABI=LIBRARY with ABI one of {', '.join(MACHINES)}: {text}")
    return abi, library


def platform_argument(text):
    """platform_argument reads PLATFORM=PATH, the platform an Android ABI or
    the Linux library's."""
    platform, _, path = text.partition("=")
    if platform not in (*MACHINES, HOST) or not path:
        raise argparse.ArgumentTypeError(f"expected PLATFORM=PATH with PLATFORM one of {', '.join((*MACHINES, HOST))}: "
                                         f"{text}")
    return platform, path


def notice_argument(text):
    name, _, path = text.partition("=")
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", name) or not path:
        raise argparse.ArgumentTypeError(f"expected NAME=FILE with NAME a plain file name: {text}")
    return name, path


def app_sizes(subject):
    """app_sizes returns, for each ABI, what its library adds to an app: its
    bytes stored (uncompressed in the APK, as the packaging keeps native
    libraries by default) and deflated (compressed, with
    useLegacyPackaging, and about what a download of either takes), as the
    archive holds it."""
    with zipfile.ZipFile(subject.outputs.aar) as archive:
        return {abi: (info.file_size, info.compress_size) for abi in subject.libraries
                for info in [archive.getinfo(f"jni/{abi}/{LIBRARY}")]}


def what_to_use(subject, release_abis):
    """what_to_use returns the lines that tell what a build gives an app:
    the Maven repository, the coordinates, each ABI's size in an app in MiB,
    and the SBOM."""
    outputs = subject.outputs
    mib = 1024 * 1024
    lines = []
    if outputs.partial:
        lines.append(f"a partial build ({' '.join(subject.libraries)}; a release has {' '.join(release_abis)}): "
                     f"version {outputs.version}, in {outputs.build}, not a release")
    classifiers = ", ".join(f"{classifier}@{extension}" if extension != "jar" else classifier
                            for classifier, extension in CLASSIFIED)
    lines += [f"Maven repository: {outputs.maven.resolve()}",
              f"coordinates: {GROUP}:{ARTIFACT}:{outputs.version} (the .aar), with the classifiers {classifiers}"]
    lines += [f"{abi}: {stored / mib:.2f} MiB stripped (stored in an APK), {deflated / mib:.2f} MiB deflated"
              for abi, (stored, deflated) in app_sizes(subject).items()]
    lines.append(f"SBOM (CycloneDX): {subject.published_sbom().resolve()}")
    return lines


def parser():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=Path)
    parser.add_argument("--api", type=int, required=True)
    parser.add_argument("--strip", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--notice", action="append", type=notice_argument, required=True, metavar="NAME=FILE")
    parser.add_argument("--openssl", action="append", type=platform_argument, required=True, metavar="ABI=PREFIX")
    parser.add_argument("--openssl-source", type=Path, required=True, metavar="TARBALL")
    runtime = parser.add_mutually_exclusive_group(required=True)
    runtime.add_argument("--runtime-source", type=Path, metavar="FOLDER")
    runtime.add_argument("--runtime-ndk", type=Path, metavar="NDK")
    parser.add_argument("--schema-cache", type=Path, required=True, metavar="FOLDER")
    parser.add_argument("--release-abis", required=True, type=str.split, metavar='"ABI..."')
    parser.add_argument(f"--{HOST}", dest="host", required=True, metavar="LIBRARY")
    parser.add_argument("--summary", type=Path, metavar="FILE")
    parser.add_argument("libraries", nargs="+", type=libraries_argument, metavar="ABI=LIBRARY")
    return parser


def subject_of(args):
    """subject_of returns the Subject of aar.py's arguments; raises Failure
    when the version cannot be read."""
    materials = Materials(dict(args.openssl), args.openssl_source, args.runtime_source, args.runtime_ndk,
                          args.schema_cache)
    libraries = dict(args.libraries)
    outputs = outputs_for(args.build, project_version(args.libraries[0][1]), list(libraries), args.release_abis)
    return Subject(outputs, libraries, dict(args.notice), args.api, args.strip, args.nm, materials, args.host)


def main():
    args = parser().parse_args()
    subprocess.run([ROOT / "scripts/deps.sh", "android"], check=True)
    if args.summary:
        args.summary.unlink(missing_ok=True)
    start = time.monotonic()
    try:
        subject = subject_of(args)
        outputs = subject.outputs
        package(outputs, subject.libraries, subject.host, subject.notices, subject.materials.components(),
                subject.materials.host_components(), args.api, args.strip)
    except (Failure, sbom.Problem) as failure:
        print(f"packaging failed: {failure}", file=sys.stderr)
        return 1
    packaged = time.monotonic()
    print(f"wrote {outputs.aar}, {outputs.symbols}, {outputs.sbom} and {outputs.artifact}/ "
          f"({packaged - start:.1f} s)")
    selftest = subprocess.run([sys.executable, Path(__file__).parent / "aar_test.py", *sys.argv[1:]],
                              capture_output=True, text=True)
    if selftest.returncode != 0:
        print(selftest.stdout + selftest.stderr, file=sys.stderr)
        print("the self-test of scripts/android/aar.py failed (above)", file=sys.stderr)
        return 1
    print("self-test: each check catches its planted fault")
    failed = 0
    for name, check in CHECKS:
        found, problems = judge(check, subject)
        for problem in problems:
            print(f"{name}: {problem}", file=sys.stderr)
        if problems:
            failed += 1
        else:
            print(f"{name}: {found}")
    if not failed:
        for abi, (stored, deflated) in app_sizes(subject).items():
            print(f"size in an app, {abi}: {stored:,} bytes stored (uncompressed in the APK), "
                  f"{deflated:,} deflated (compressed, and about what a download takes)")
    print(f"packaging {packaged - start:.1f} s, self-test and checks {time.monotonic() - packaged:.1f} s")
    print(f"archive checks: {len(CHECKS) - failed} passed, {failed} failed")
    if failed:
        return 1
    if args.summary:
        args.summary.write_text("".join(f"{line}\n" for line in what_to_use(subject, args.release_abis)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
