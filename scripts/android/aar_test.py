#!/usr/bin/python3
"""Self-test of aar.py's checks, run by aar.py before it judges what it
wrote: each check on a copy of the outputs with one fault planted, so that a
check that stopped catching its fault is noticed.

  aar_test.py AAR.PY'S ARGUMENTS...

BUILD, the first of them, holds the outputs of aar.py for those libraries.
"""
import dataclasses
import json
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import aar  # noqa: E402

SUBJECT = None


def edit_archive(subject, change):
    files = subject.archive()
    change(files)
    subject.outputs.aar.write_bytes(aar.zipped(files))


def edit_class(subject, change):
    def in_jar(files):
        jar = aar.unzipped(files["classes.jar"])
        jar[f"{aar.CLASS}.class"] = change(jar[f"{aar.CLASS}.class"])
        files["classes.jar"] = aar.zipped(jar)
    edit_archive(subject, in_jar)


def edit_published(subject, classifier, change):
    """edit_published changes the entries of a classifier artifact and
    publishes it again with checksums that agree, so that only the planted
    fault is wrong."""
    path = subject.published(classifier)
    files = aar.unzipped(path.read_bytes())
    change(files)
    aar.publish(path, aar.zipped(files))


def edit_text(path, change):
    """edit_text changes a published text file, its checksums following."""
    aar.publish(path, change(path.read_text()).encode())


def edit_sbom(subject, change, where=("build", "maven", "classes.jar", "sources", aar.HOST)):
    """edit_sbom changes the bill of materials (its parsed JSON) and writes it
    again, its serial number and checksums following, in each copy where
    names, so that only the planted fault is wrong."""
    bom = json.loads(subject.outputs.sbom.read_bytes())
    change(bom)
    data = aar.sbom.serialised(bom)
    if "build" in where:
        subject.outputs.sbom.write_bytes(data)
    if "maven" in where:
        aar.publish(subject.published_sbom(), data)
    if "classes.jar" in where:
        def in_jar(files):
            jar = aar.unzipped(files["classes.jar"])
            jar[aar.SBOM_ENTRY] = data
            files["classes.jar"] = aar.zipped(jar)
        edit_archive(subject, in_jar)
    if "sources" in where:
        edit_published(subject, "sources", lambda files: files.update({aar.SBOM_ENTRY: data}))
    if aar.HOST in where:
        edit_published(subject, aar.HOST, lambda files: files.update({aar.SBOM_ENTRY: data}))


def component(bom, ref):
    return next(entry for entry in bom["components"] if entry["bom-ref"] == ref)


def first_notice(subject):
    return f"{aar.NOTICES}{next(iter(subject.notices))}"


def entry_of(abi):
    return f"jni/{abi}/{aar.LIBRARY}"


def other_machine(subject, abi):
    def change(files):
        other = next(number for number, _ in aar.MACHINES.values() if number != aar.MACHINES[abi][0])
        data = bytearray(files[entry_of(abi)])
        data[18:20] = other.to_bytes(2, "little")
        files[entry_of(abi)] = bytes(data)
    edit_archive(subject, change)


def unstripped(subject):
    abi = next(iter(subject.libraries))
    edit_archive(subject, lambda files: files.update({entry_of(abi): Path(subject.libraries[abi]).read_bytes()}))


def another_build_id(subject, abi):
    symbols = aar.unzipped(subject.outputs.symbols.read_bytes())
    data = symbols[f"{abi}/{aar.LIBRARY}"]
    build_id = bytes.fromhex(aar.elf_machine_and_build_id(data)[1])
    changed = bytes([build_id[0] ^ 1]) + build_id[1:]
    symbols[f"{abi}/{aar.LIBRARY}"] = data.replace(build_id, changed)
    subject.outputs.symbols.write_bytes(aar.zipped(symbols))


def stale_checksum(subject):
    Path(f"{subject.outputs.published('aar')}.sha1").write_text("0" * 40)


def jar_packaging(subject):
    pom = subject.outputs.published("pom")
    pom.write_bytes(pom.read_bytes().replace(b"<packaging>aar</packaging>", b"<packaging>jar</packaging>"))


def host_library(change):
    """host_library changes the library of the Linux jar, its checksums
    following."""
    entry = f"{aar.HOST}/{aar.LIBRARY}"
    return lambda s: edit_published(s, aar.HOST, lambda files: files.update({entry: change(s, files[entry])}))


def for_aarch64(_, data):
    """for_aarch64 returns an ELF file's bytes with the machine EM_AARCH64."""
    return data[:18] + aar.MACHINES["arm64-v8a"][0].to_bytes(2, "little") + data[20:]


def without_host_library(bom):
    """without_host_library drops the Linux library from the bill of
    materials' files."""
    files = bom["metadata"]["component"]["components"]
    files[:] = [entry for entry in files if entry["name"] != f"{aar.HOST}/{aar.LIBRARY}"]


def javadoc_page(change):
    page = f"{aar.CLASS}.html"
    return lambda s: edit_published(s, "javadoc", lambda files: files.update({page: change(files[page])}))


def rules(text):
    return lambda subject: edit_archive(subject, lambda files: files.update({"proguard.txt": text.encode()}))


def built_for(api):
    """built_for plants what --api API gives: the archive written for that
    level and judged with it, so that a check taking its level from there
    would pass it."""
    def plant(subject):
        subject.api = api
        edit_archive(subject, lambda files: files.update({"AndroidManifest.xml": aar.manifest(api)}))
    return plant


def written_with_package(package):
    """written_with_package gives the manifest's check as it runs once the
    archive is written with `package` (MANIFEST_PACKAGE changed): the
    manifest is written again and judged while the change stands, so that a
    check taking its package from there would pass it."""
    def check(subject):
        written = aar.MANIFEST_PACKAGE
        aar.MANIFEST_PACKAGE = package
        try:
            edit_archive(subject, lambda files: files.update({"AndroidManifest.xml": aar.manifest(subject.api)}))
            return aar.check_manifest(subject)
        finally:
            aar.MANIFEST_PACKAGE = written
    return check


def dated_now(subject):
    subject.outputs.aar.write_bytes(aar.zipped(subject.archive(), (2025, 3, 1, 12, 0, 0)))


# name, check, how the fault is planted, a text the problems must hold
CASES = [
    ("an entry the format does not have", aar.check_archive,
     lambda s: edit_archive(s, lambda files: files.update({"classes2.jar": b""})), "unexpected classes2.jar"),
    ("no R.txt", aar.check_archive, lambda s: edit_archive(s, lambda files: files.pop("R.txt")), "missing R.txt"),
    ("entries dated when they were written", aar.check_archive, dated_now, "is dated (2025, 3, 1, 12, 0, 0)"),
    ("minSdkVersion 21", aar.check_manifest,
     lambda s: edit_archive(s, lambda files: files.update({"AndroidManifest.xml": aar.manifest(21)})),
     "minSdkVersion 21, not 26"),
    ("a build for API 28", aar.check_manifest, built_for(28), "minSdkVersion 28, not 26"),
    ("another package", written_with_package("com.tovanpasswords.sync"), lambda s: None,
     "package=com.tovanpasswords.sync>, not <manifest package=com.tovanpasswords.sync.vornnoise>"),
    ("class files for Java 17", aar.check_classes,
     lambda s: edit_class(s, lambda data: data[:6] + (61).to_bytes(2, "big") + data[8:]), "major version 61"),
    ("a native method renamed", aar.check_classes,
     lambda s: edit_class(s, lambda data: data.replace(b"nativeClose", b"nativeClosf")), "unexpected nativeClosf"),
    ("a stale checksum", aar.check_maven, stale_checksum, "sha1 does not agree"),
    ("no maven-metadata.xml", aar.check_maven, lambda s: s.outputs.metadata.unlink(),
     "missing com/tovanpasswords/sync/vornnoise/maven-metadata.xml"),
    ("no sha256 of the sources jar", aar.check_maven,
     lambda s: Path(f"{s.published('sources')}.sha256").unlink(), "sources.jar.sha256"),
    ("debug symbols in the repository of another build", aar.check_maven,
     lambda s: edit_published(s, "native-debug-symbols", lambda files: files.popitem()),
     "is not vornnoise-"),
    ("a sources jar dated when it was written", aar.check_maven,
     lambda s: aar.publish(s.published("sources"),
                           aar.zipped(aar.unzipped(s.published("sources").read_bytes()), (2025, 3, 1, 12, 0, 0))),
     "is dated (2025, 3, 1, 12, 0, 0)"),
    ("jar packaging", aar.check_pom, jar_packaging, "packaging jar, not aar"),
    ("a pom without the bundled licences", aar.check_pom,
     lambda s: edit_text(s.outputs.published("pom"), lambda text: re.sub(r"(?s)<licenses>.*</licenses>", "", text)),
     "licenses: missing Apache-2.0"),
    ("metadata of another version", aar.check_metadata,
     lambda s: edit_text(s.outputs.metadata, lambda text: text.replace(s.outputs.version, "0.0.9")),
     "versioning/latest 0.0.9"),
    ("a library's sha256 of another build in the bill of materials", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: bom["metadata"]["component"]["components"][0]["hashes"][0].update(
         {"content": "0" * 64})), "libvornnoise.so sha256"),
    ("another OpenSSL version in the bill of materials", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: component(bom, aar.sbom.OPENSSL_REF).update({"version": "3.0.22"})),
     "OpenSSL's version"),
    ("an OpenSSL tarball of another sha256 in the bill of materials", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: component(bom, aar.sbom.OPENSSL_REF)["externalReferences"][0]["hashes"][0]
                         .update({"content": "1" * 64})), "OpenSSL's source tarball sha256"),
    ("a Configure option missing from the bill of materials", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: component(bom, aar.sbom.OPENSSL_REF)["properties"].pop(0)),
     "Configure options"),
    ("a C++ runtime of other sources in the bill of materials", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: component(bom, "llvm-libcxx")["externalReferences"][0]["hashes"][0]
                         .update({"content": "2" * 64})), "libc++'s sources"),
    ("a licence CycloneDX's schema does not know", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: component(bom, aar.sbom.OPENSSL_REF).update(
         {"licenses": [{"license": {"id": "Apache 2"}}]})), "against CycloneDX's schema: components/0/licenses"),
    ("a bill of materials without the Linux library", aar.check_sbom, lambda s: edit_sbom(s, without_host_library),
     "the libraries listed"),
    ("another Debian package version of the Linux library's libc++", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: component(bom, f"{aar.HOST}-llvm-libcxx").update({"version": "19.1.6"})),
     "as dpkg-query has it"),
    ("a stale bill of materials in the Linux jar", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: bom.update({"version": 2}), where=(aar.HOST,)),
     f"the {aar.HOST} jar's META-INF/vornnoise/bom.cdx.json is not"),
    ("a stale bill of materials in classes.jar", aar.check_sbom,
     lambda s: edit_sbom(s, lambda bom: bom.update({"version": 2}), where=("classes.jar",)),
     "classes.jar's META-INF/vornnoise/bom.cdx.json is not"),
    ("a serial number not derived from the document", aar.check_sbom,
     lambda s: s.outputs.sbom.write_bytes(s.outputs.sbom.read_bytes().replace(b'"version": 1', b'"version": 3')),
     "serialNumber"),
    ("a notice missing from classes.jar", aar.check_notices,
     lambda s: edit_archive(s, lambda files: files.update({"classes.jar": aar.zipped(
         {name: data for name, data in aar.unzipped(files["classes.jar"]).items() if name != first_notice(s)})})),
     "classes.jar: notices: missing"),
    ("a notice cut short in the sources jar", aar.check_notices,
     lambda s: edit_published(s, "sources", lambda files: files.update({first_notice(s): files[first_notice(s)][:100]})),
     "sources.jar: META-INF/vornnoise/"),
    ("a sources jar of another source", aar.check_sources,
     lambda s: edit_published(s, "sources", lambda files: files.update({aar.source_path(): b"class Other {}\n"})),
     "is not java/src/main/java/"),
    ("a javadoc jar without the class's page", aar.check_javadoc,
     lambda s: edit_published(s, "javadoc", lambda files: files.pop(f"{aar.CLASS}.html")),
     f"missing {aar.CLASS}.html"),
    ("a javadoc page without a method", aar.check_javadoc,
     javadoc_page(lambda data: data.replace(b'id="nativeClose(', b'id="nativeShut(')), "missing nativeClose"),
    ("a javadoc page that records when it was made", aar.check_javadoc,
     javadoc_page(lambda data: data.replace(b"<head>", b'<head>\n<meta name="dc.created" content="2025-03-01">')),
     "record when they were made"),
    ("the library unstripped", aar.check_libraries, unstripped, "stripped"),
    ("a Linux jar without the library", aar.check_host_jar,
     lambda s: edit_published(s, aar.HOST, lambda files: files.pop(f"{aar.HOST}/{aar.LIBRARY}")),
     f"missing {aar.HOST}/{aar.LIBRARY}"),
    ("a library for another machine in the Linux jar", aar.check_host_jar, host_library(for_aarch64),
     "has ELF machine 183"),
    ("the Linux library unstripped", aar.check_host_jar, host_library(lambda s, _: Path(s.host).read_bytes()),
     "stripped"),
    ("a Linux jar whose library the JVM cannot load", aar.check_unit_test, host_library(for_aarch64),
     "UnsatisfiedLinkError"),
    ("no keep rules", aar.check_keep_rules, rules(""), "renamed or removed"),
    ("keep rules for the class alone", aar.check_keep_rules,
     rules("-keep class com.tovanpasswords.sync.VornNoiseNative\n"), "renamed, removed or changed"),
]

# Planted in the library of each ABI in turn, so that the header and the
# notes of each ELF class and machine are read: name, how the fault is
# planted in ABI's library, a text the problems must hold.
LIBRARY_CASES = [
    ("a library for another machine", other_machine, "has ELF machine"),
    ("debug symbols of another build", another_build_id, "its debug-symbols copy"),
]


class PlantedFaults(unittest.TestCase):
    def planted(self, check, plant, text, libraries=None):
        """planted judges a copy of the outputs with one fault planted by check,
        for libraries (every library when None), and wants a problem holding
        text."""
        with tempfile.TemporaryDirectory() as folder:
            outputs = aar.Outputs(Path(folder), SUBJECT.outputs.version)
            shutil.copy(SUBJECT.outputs.aar, outputs.aar)
            shutil.copy(SUBJECT.outputs.symbols, outputs.symbols)
            shutil.copy(SUBJECT.outputs.sbom, outputs.sbom)
            shutil.copytree(SUBJECT.outputs.maven, outputs.maven)
            subject = dataclasses.replace(SUBJECT, outputs=outputs, libraries=libraries or SUBJECT.libraries)
            plant(subject)
            _, problems = aar.judge(check, subject)
            self.assertTrue(any(text in problem for problem in problems), problems)

    def test_each_check_catches_its_fault(self):
        for name, check, plant, text in CASES:
            with self.subTest(fault=name):
                self.planted(check, plant, text)

    def test_each_library_check_catches_its_fault_in_every_abi(self):
        # Judged for the ABI's library alone, so that each turn strips and
        # reads one library, not all (the other ABIs' entries then show as
        # unexpected too).
        for abi, library in SUBJECT.libraries.items():
            for name, plant, text in LIBRARY_CASES:
                with self.subTest(fault=name, abi=abi):
                    self.planted(aar.check_libraries, lambda subject: plant(subject, abi), text, {abi: library})


if __name__ == "__main__":
    SUBJECT = aar.subject_of(aar.parser().parse_args(sys.argv[1:]))
    unittest.main(argv=sys.argv[:1], verbosity=1)
