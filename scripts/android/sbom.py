"""The software bill of materials of the Android archive: a CycloneDX 1.6
JSON document naming the library, the sha256 of each library it ships, and
every component linked into them, with the versions and the sha256 of the
sources they were built from. aar.py writes it into the archive and the
Maven repository and checks it with check() below, which validates it
against CycloneDX's own JSON schema (schema()) and against what was built.

What goes in:

- the library (metadata.component): group, name and version as the Maven
  repository has them, and one file component for each library shipped
  (Binary: its path in what ships it, its platform and its bytes), each
  depending on the components linked into it;
- OpenSSL (openssl()), from the build.json of each libcrypto prefix that
  scripts/openssl.sh wrote: version, package URL and CPE, licence, the
  tarball's name and sha256, the Configure options as properties;
- LLVM's C++ runtime (llvm_runtime()): libc++, libc++abi, libunwind and
  compiler-rt's builtins, each with its version, the Debian source package
  it was built from and that package's upstream tarball with its sha256;
  for the Linux library (debian_runtime()), the same parts as Debian's
  packages give them, each with its package, version and source package.

Nothing in it depends on the folder or the time of the build; the serial
number is derived from the rest of the document.
"""
import base64
import hashlib
import json
import re
import subprocess
import urllib.parse
import tarfile
import tempfile
import uuid
from dataclasses import dataclass, field
from pathlib import Path

SPEC_VERSION = "1.6"
SCHEMA = f"bom-{SPEC_VERSION}.SNAPSHOT.schema.json"
# The npm package whose res/schema/ holds CycloneDX's published JSON schemas,
# pinned by its integrity (the sha512 of the package's tarball).
SCHEMA_PACKAGE = "@cyclonedx/cyclonedx-library@10.3.0"
SCHEMA_INTEGRITY = "sha512-RIT28sp1U0PCHaaeF3yNRwk6Jig/XJ8UsYAVOMYaHQ+0VVOvsjcp0PTWQFLUqJFF8XMud+Kdq6G+wtDAh+QJFA=="
PROPERTY = "vornnoise:"
OPENSSL_REF = "openssl"
LLVM_LICENCE = "Apache-2.0 WITH LLVM-exception"
# The parts of LLVM's runtime the NDK links into a library as c++_static,
# by their folders in LLVM's sources.
LLVM_PARTS = (("libc++", "libcxx"), ("libc++abi", "libcxxabi"), ("libunwind", "libunwind"),
              ("compiler-rt builtins", "compiler-rt"))
# The Debian packages whose static libraries link those parts into the
# Linux library, by their folders in LLVM's sources.
DEBIAN_RUNTIME = {"libcxx": "libc++-19-dev", "libcxxabi": "libc++abi-19-dev", "libunwind": "libunwind-19-dev",
                  "compiler-rt": "libclang-rt-19-dev"}


class Problem(Exception):
    """Inputs the bill of materials cannot be made from, or a schema that
    cannot be had."""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def properties(pairs):
    return [{"name": f"{PROPERTY}{name}", "value": value} for name, value in pairs]


def source_reference(name, digest, url=None):
    """source_reference is the externalReferences entry of a source tarball:
    its address (or, without one, its file name) and its sha256."""
    return {"type": "source-distribution", "url": url or name, "hashes": [{"alg": "SHA-256", "content": digest}]}


@dataclass
class Binary:
    """One library shipped: where it is in what ships it, the platform it
    is for (an Android ABI, or another platform's name), its bytes and the
    bom-refs of the components linked into it."""
    path: str
    platform: str
    data: bytes
    linked: list = field(default_factory=list)


def openssl(prefixes):
    """openssl returns the component of the libcrypto of prefixes ({platform:
    prefix}), all built by scripts/openssl.sh from one tarball with the same
    options; raises Problem otherwise."""
    builds = {platform: json.loads((Path(prefix) / "build.json").read_text()) for platform, prefix in prefixes.items()}
    first = next(iter(builds.values()))
    for platform, build in builds.items():
        for key in ("version", "source", "sha256", "options"):
            if build[key] != first[key]:
                raise Problem(f"libcrypto of {platform} has {key} {build[key]}, another has {first[key]}")
    version, digest = first["version"], first["sha256"]
    url = f"https://github.com/openssl/openssl/releases/download/openssl-{version}/{first['source']}"
    return {
        "type": "library",
        "bom-ref": OPENSSL_REF,
        "supplier": {"name": "The OpenSSL Project", "url": ["https://www.openssl.org"]},
        "name": "openssl",
        "version": version,
        "description": "OpenSSL's libcrypto, built from the source tarball as a static library and linked into "
                       "libvornnoise.so",
        "licenses": [{"license": {"id": "Apache-2.0"}}],
        "cpe": f"cpe:2.3:a:openssl:openssl:{version}:*:*:*:*:*:*:*",
        "purl": f"pkg:generic/openssl@{version}?download_url={url}&checksum=sha256:{digest}",
        "externalReferences": [source_reference(first["source"], digest, url)],
        "properties": properties([("openssl:configure-option", option) for option in first["options"]] +
                                 [(f"openssl:configure-target:{platform}", " ".join(build["target"]))
                                  for platform, build in builds.items()]),
    }


def debian_source(folder):
    """debian_source returns (package, version, upstream tarball) of the one
    Debian source package whose .dsc is in folder, with the tarball's sha256
    checked against the .dsc's; raises Problem otherwise."""
    descriptions = sorted(Path(folder).glob("*.dsc"))
    if len(descriptions) != 1:
        raise Problem(f"{folder} holds {len(descriptions)} .dsc files, not one")
    text = descriptions[0].read_text()
    package = re.search(r"^Source: (\S+)$", text, re.MULTILINE)
    version = re.search(r"^Version: (\S+)$", text, re.MULTILINE)
    if not package or not version:
        raise Problem(f"{descriptions[0]} names no source package and version")
    sums = dict((name, digest) for digest, _, name in
                re.findall(r"^ ([0-9a-f]{64}) (\d+) (\S+)$", text.split("Checksums-Sha256:")[-1], re.MULTILINE))
    tarballs = [name for name in sums if ".orig.tar." in name]
    if len(tarballs) != 1:
        raise Problem(f"{descriptions[0]} lists {len(tarballs)} upstream tarballs, not one")
    tarball = Path(folder) / tarballs[0]
    if not tarball.is_file() or file_sha256(tarball) != sums[tarballs[0]]:
        raise Problem(f"{tarball} is missing or not the tarball {descriptions[0].name} names")
    return package.group(1), version.group(1), tarball


def llvm_runtime(folder):
    """llvm_runtime returns the components of LLVM's C++ runtime, built from
    the upstream tarball of the Debian source package in folder (the
    look-alike's, apt-get source)."""
    package, version, tarball = debian_source(folder)
    upstream = version.split(":", 1)[-1].rsplit("-", 1)[0]
    return [{
        "type": "library",
        "bom-ref": f"llvm-{part}",
        "supplier": {"name": "LLVM Project", "url": ["https://llvm.org"]},
        "name": name,
        "version": upstream,
        "description": f"LLVM's {name} from {part}/ of the LLVM {upstream} sources, built as a static library "
                       "for each ABI and linked into libvornnoise.so",
        "licenses": [{"expression": LLVM_LICENCE}],
        "purl": f"pkg:deb/debian/{package}@{version}?arch=source",
        "externalReferences": [source_reference(tarball.name, file_sha256(tarball))],
        "properties": properties([("debian-source-package", package), ("debian-source-version", version),
                                  ("llvm-source-folder", part)]),
    } for name, part in LLVM_PARTS]


def ndk_runtime(ndk):
    """ndk_runtime returns the components of the C++ runtime an Android NDK
    ships, which the NDK built from its own LLVM: its version is the NDK's
    clang's, and the NDK's revision says which sources."""
    revision = re.search(r"^Pkg\.Revision *= *(\S+)", (Path(ndk) / "source.properties").read_text(), re.MULTILINE)
    clang = subprocess.run([Path(ndk) / "toolchains/llvm/prebuilt/linux-x86_64/bin/clang", "--version"],
                           capture_output=True, text=True, check=True).stdout
    version = re.search(r"clang version (\S+)", clang)
    if not revision or not version:
        raise Problem(f"{ndk} names no revision or clang version")
    return [{
        "type": "library",
        "bom-ref": f"llvm-{part}",
        "supplier": {"name": "LLVM Project", "url": ["https://llvm.org"]},
        "name": name,
        "version": version.group(1),
        "description": f"LLVM's {name} as the Android NDK r{revision.group(1)} ships it, linked into libvornnoise.so",
        "licenses": [{"expression": LLVM_LICENCE}],
        "properties": properties([("android-ndk-revision", revision.group(1)), ("llvm-source-folder", part)]),
    } for name, part in LLVM_PARTS]


def debian_runtime(platform):
    """debian_runtime returns the components of LLVM's C++ runtime as the
    installed Debian packages of DEBIAN_RUNTIME give it to the library for
    platform, which links their static libraries: each package's version,
    architecture and source package, from dpkg-query; raises Problem when
    one is not installed."""
    components = []
    for name, part in LLVM_PARTS:
        package = DEBIAN_RUNTIME[part]
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}\t${source:Package}\t"
                               "${source:Version}", package], capture_output=True, text=True)
        if done.returncode != 0 or done.stdout.count("\t") != 3:
            raise Problem(f"dpkg-query knows no installed {package}: {done.stderr.strip()}")
        version, architecture, source, source_version = done.stdout.split("\t")
        upstream = version.split(":", 1)[-1].rsplit("-", 1)[0]
        components.append({
            "type": "library",
            "bom-ref": f"{platform}-llvm-{part}",
            "supplier": {"name": "LLVM Project", "url": ["https://llvm.org"]},
            "name": name,
            "version": upstream,
            "description": f"LLVM's {name} as Debian's {package} {version} gives it, its static library linked "
                           f"into the {platform} libvornnoise.so",
            "licenses": [{"expression": LLVM_LICENCE}],
            "purl": f"pkg:deb/debian/{urllib.parse.quote(package, safe='')}@{version}?arch={architecture}",
            "properties": properties([("debian-package", package), ("debian-package-version", version),
                                      ("debian-source-package", source), ("debian-source-version", source_version),
                                      ("llvm-source-folder", part)]),
        })
    return components


def document(group, artifact, version, binaries, components):
    """document returns the bill of materials, as bytes, of version of the
    artifact group:artifact that ships binaries (Binary each), with
    components (the entries above)."""
    purl = f"pkg:maven/{group}/{artifact}@{version}?type=aar"
    files = [{
        "type": "file",
        "bom-ref": f"file:{binary.path}",
        "name": binary.path,
        "version": version,
        "hashes": [{"alg": "SHA-256", "content": sha256(binary.data)}],
        "properties": properties([("platform", binary.platform)]),
    } for binary in binaries]
    bom = {
        "$schema": f"http://cyclonedx.org/schema/bom-{SPEC_VERSION}.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": SPEC_VERSION,
        "version": 1,
        "metadata": {
            "component": {
                "type": "library",
                "bom-ref": purl,
                "group": group,
                "name": artifact,
                "version": version,
                "description": "Encrypted, authenticated Noise channels (KK and NK, 25519, ChaChaPoly, BLAKE2s) "
                               "for an Android app's Java sync code; the licence of its own code is not yet given",
                "purl": purl,
                "components": files,
            },
        },
        "components": components,
        "dependencies": [{"ref": purl, "dependsOn": [entry["bom-ref"] for entry in files]}] +
                        [{"ref": f"file:{binary.path}", "dependsOn": binary.linked} for binary in binaries] +
                        [{"ref": entry["bom-ref"], "dependsOn": []} for entry in components],
    }
    return serialised(bom)


def serial_number(bom):
    """serial_number is the URN a document is known by, derived from all of
    it but the serial number itself: the same build gives the same one."""
    rest = {key: value for key, value in bom.items() if key != "serialNumber"}
    return f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, sha256(json.dumps(rest, sort_keys=True).encode()))}"


def serialised(bom):
    """serialised returns the bytes of a document (its parsed JSON), with its
    serial number derived afresh after specVersion."""
    ordered = {}
    for key, value in bom.items():
        if key != "serialNumber":
            ordered[key] = value
        if key == "specVersion":
            ordered["serialNumber"] = serial_number(bom)
    return (json.dumps(ordered, indent=2, ensure_ascii=False) + "\n").encode()


# Checking what was written.

def schema(folder):
    """schema returns the folder, in folder, of CycloneDX's published JSON
    schemas from SCHEMA_PACKAGE, fetched with npm the first time and kept;
    raises Problem when npm fails or the package's integrity is not the
    pinned one."""
    name = SCHEMA_PACKAGE.replace("@", "").replace("/", "-")
    kept = Path(folder) / name
    if (kept / SCHEMA).is_file():
        return kept
    with tempfile.TemporaryDirectory() as work:
        done = subprocess.run(["npm", "pack", "--silent", SCHEMA_PACKAGE, "--pack-destination", work],
                              capture_output=True, text=True, cwd=work)
        packed = list(Path(work).glob("*.tgz"))
        if done.returncode != 0 or len(packed) != 1:
            raise Problem(f"npm pack {SCHEMA_PACKAGE} failed:\n{done.stdout}{done.stderr}".rstrip())
        integrity = "sha512-" + base64.b64encode(hashlib.sha512(packed[0].read_bytes()).digest()).decode()
        if integrity != SCHEMA_INTEGRITY:
            raise Problem(f"{SCHEMA_PACKAGE} has integrity {integrity}, not the pinned {SCHEMA_INTEGRITY}")
        staging = Path(work) / "schema"
        staging.mkdir()
        with tarfile.open(packed[0]) as package:
            for member in package.getmembers():
                if member.isfile() and re.fullmatch(r"package/res/schema/[^/]+\.schema\.json", member.name):
                    (staging / Path(member.name).name).write_bytes(package.extractfile(member).read())
        if not (staging / SCHEMA).is_file():
            raise Problem(f"{SCHEMA_PACKAGE} holds no res/schema/{SCHEMA}")
        kept.parent.mkdir(parents=True, exist_ok=True)
        staging.rename(kept)
    return kept


def schema_problems(data, folder):
    """schema_problems returns how the document's bytes fail CycloneDX's
    schema in folder (schema()), none when they pass."""
    import jsonschema  # Debian's python3-jsonschema
    try:
        bom = json.loads(data)
    except ValueError as error:
        return [f"not JSON: {error}"]
    schemas = {path.name: json.loads(path.read_text()) for path in Path(folder).glob("*.schema.json")}
    main = schemas[SCHEMA]
    # The schemas name one another by file name, relative to their $id.
    base = main["$id"].rsplit("/", 1)[0]
    store = {f"{base}/{name}": document for name, document in schemas.items()}
    resolver = jsonschema.RefResolver.from_schema(main, store=store)
    validator = jsonschema.Draft7Validator(main, resolver=resolver, format_checker=jsonschema.FormatChecker())
    return [f"{'/'.join(str(part) for part in error.absolute_path) or 'the document'}: {error.message}"
            for error in sorted(validator.iter_errors(bom), key=lambda error: list(error.absolute_path))]


def expected_problems(data, group, artifact, version, binaries, openssl_prefixes, openssl_tarball, runtime_source):
    """expected_problems returns where the document's bytes differ from what
    was built, each judged afresh: the version, each shipped library's
    sha256 (from its bytes), OpenSSL's version (from each prefix's headers),
    its tarball's sha256 (from the tarball), its Configure options (from each
    prefix's build record), the runtime's version and tarball (from the
    Debian source package, its sha256 from the file) or None for an NDK's
    runtime, which is not checked here, and the serial number."""
    bom = json.loads(data)
    problems = []

    def expect(what, found, wanted):
        if found != wanted:
            problems.append(f"{what}: {found}, not {wanted}")

    main = bom.get("metadata", {}).get("component", {})
    expect("metadata.component group:name:version", f"{main.get('group')}:{main.get('name')}:{main.get('version')}",
           f"{group}:{artifact}:{version}")
    files = {entry.get("name"): entry for entry in main.get("components", [])}
    expect("the libraries listed", sorted(files), sorted(binary.path for binary in binaries))
    for binary in binaries:
        entry = files.get(binary.path, {})
        expect(f"{binary.path} sha256", [hashed.get("content") for hashed in entry.get("hashes", [])],
               [sha256(binary.data)])
    components = {entry.get("bom-ref"): entry for entry in bom.get("components", [])}
    ssl = components.get(OPENSSL_REF, {})
    for platform, prefix in openssl_prefixes.items():
        header = (Path(prefix) / "include/openssl/opensslv.h").read_text()
        built = re.search(r'^# *define OPENSSL_VERSION_STR "([^"]+)"', header, re.MULTILINE)
        expect(f"OpenSSL's version, against {platform}'s headers", ssl.get("version"), built and built.group(1))
        options = json.loads((Path(prefix) / "build.json").read_text())["options"]
        listed = [item["value"] for item in ssl.get("properties", [])
                  if item["name"] == f"{PROPERTY}openssl:configure-option"]
        expect(f"OpenSSL's Configure options, against {platform}'s build", listed, options)
    digest = file_sha256(openssl_tarball)
    expect("OpenSSL's source tarball sha256",
           [hashed["content"] for reference in ssl.get("externalReferences", []) for hashed in reference["hashes"]],
           [digest])
    if f"checksum=sha256:{digest}" not in ssl.get("purl", ""):
        problems.append(f"OpenSSL's package URL {ssl.get('purl')} does not carry the tarball's sha256")
    if runtime_source is not None:
        package, source_version, tarball = debian_source(runtime_source)
        upstream = source_version.split(":", 1)[-1].rsplit("-", 1)[0]
        for name, part in LLVM_PARTS:
            entry = components.get(f"llvm-{part}", {})
            expect(f"{name}'s version", entry.get("version"), upstream)
            expect(f"{name}'s sources", [(reference.get("url"), [hashed["content"] for hashed in reference["hashes"]])
                                         for reference in entry.get("externalReferences", [])],
                   [(tarball.name, [file_sha256(tarball)])])
            expect(f"{name}'s Debian source package",
                   {item["name"]: item["value"] for item in entry.get("properties", [])}.get(
                       f"{PROPERTY}debian-source-version"), source_version)
    expect("serialNumber", bom.get("serialNumber"), serial_number(bom))
    return problems
