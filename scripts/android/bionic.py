#!/usr/bin/python3
"""What bionic lets an app link, read from its symbol map files, and the
check of an Android build of libvornnoise.so against it.

  bionic.py stubs MAPDIR OUTDIR --cc CLANG --triple T [--api 26] [--arch x86_64]
      Writes OUTDIR/libc.so, libm.so and libdl.so: stub libraries that
      define exactly the symbols an app may link at that API level on that
      architecture, with bionic's symbol versions, for a sysroot without the
      NDK's own stubs. CLANG builds them for target T (x86_64-linux-android,
      aarch64-linux-android, armv7a-linux-androideabi).

  bionic.py check LIBRARY --readelf R --nm N (--maps MAPDIR | --stubs DIR)
                  [--api 26] [--arch x86_64|arm64|arm]
      Checks a shared library for that architecture (of the ELF class and
      machine MACHINES gives it) that needs at most libc.so, libm.so and
      libdl.so, whose every undefined non-weak symbol bionic exports to apps
      at that API level or below, and that has no PT_TLS segment. --maps
      judges symbols by the map files (and says why one is refused); --stubs
      by the dynamic symbols of the libc.so, libm.so
      and libdl.so stubs for that level (an NDK's folder holds other
      libraries and linker scripts too, which say nothing of bionic).

The rules are the ones the NDK applies when it makes its stubs from the same
files: version blocks named *_PRIVATE or *_PLATFORM are not for apps, nor are
blocks or symbols tagged llndk, apex, systemapi, platform-only or future; an
architecture list limits a block or symbol to those architectures; the API
level is `introduced=N`, overridden by `introduced-ARCH=N` for that
architecture, and a symbol inherits its block's.
"""
import argparse
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

LIBRARIES = ("libc", "libm", "libdl")
ARCHES = {"arm", "arm64", "x86", "x86_64", "riscv64"}
BARRED_TAGS = {"llndk", "apex", "systemapi", "platform-only", "future"}

# How readelf names the ELF class and the machine of each architecture's
# files.
MACHINES = {"x86_64": ("ELF64", "X86-64"), "arm64": ("ELF64", "AArch64"), "arm": ("ELF32", "ARM")}


@dataclass
class Version:
    name: str
    tags: list
    parent: str = ""
    symbols: list = field(default_factory=list)  # (name, tags)


def parse_map(path):
    versions = []
    current = None
    global_scope = True
    for number, raw in enumerate(Path(path).read_text().splitlines(), 1):
        text, _, comment = raw.partition("#")
        text = text.strip()
        tags = comment.split()
        if not text:
            continue
        opened = re.fullmatch(r"([A-Za-z0-9_]+)\s*\{", text)
        closed = re.fullmatch(r"\}\s*([A-Za-z0-9_]*)\s*;", text)
        if opened:
            current = Version(opened.group(1), tags)
            global_scope = True
        elif closed and current:
            current.parent = closed.group(1)
            versions.append(current)
            current = None
        elif text in ("global:", "local:") and current:
            global_scope = text == "global:"
        elif text.endswith(";") and current:
            if global_scope:
                current.symbols.append((text[:-1].strip(), tags))
        else:
            raise SystemExit(f"{path}:{number}: cannot read: {raw}")
    return versions


def introduced(tags, arch):
    """The API level the tags give for arch, or None if they give none."""
    level = None
    for tag in tags:
        key, _, value = tag.partition("=")
        if key == f"introduced-{arch}":
            return int(value)
        if key == "introduced":
            level = int(value)
    return level


def refusal(version, tags, arch, api):
    """Why a symbol with these tags in this version block is kept from apps
    at api on arch, or None when apps may link it."""
    if version.name.endswith(("_PRIVATE", "_PLATFORM")):
        return f"not for apps ({version.name})"
    barred = BARRED_TAGS.intersection(version.tags + tags)
    if barred:
        return f"not for apps ({' '.join(sorted(barred))})"
    for listed in (tags, version.tags):
        arches = ARCHES.intersection(listed)
        if arches and arch not in arches:
            return f"not on {arch} ({' '.join(sorted(arches))} only)"
    levels = [level for level in (introduced(version.tags, arch), introduced(tags, arch)) if level is not None]
    if levels and max(levels) > api:
        return f"introduced at API {max(levels)}"
    return None


class Bionic:
    """Every symbol of the map files, with what makes each one available or not."""

    def __init__(self, mapdir, arch, api):
        self.arch, self.api = arch, api
        self.available = {}  # library -> [(version, [(symbol, tags)])] in map order
        self.verdicts = {}   # symbol -> [(library, version, reason or None)]
        for library in LIBRARIES:
            kept = []
            for version in parse_map(Path(mapdir) / f"{library}.map.txt"):
                symbols = []
                for name, tags in version.symbols:
                    reason = refusal(version, tags, arch, api)
                    self.verdicts.setdefault(name, []).append((library, version.name, reason))
                    if reason is None:
                        symbols.append((name, tags))
                if symbols:
                    kept.append((version, symbols))
            self.available[library] = kept

    def allows(self, symbol):
        return any(reason is None for _, _, reason in self.verdicts.get(symbol, []))

    def explain(self, symbol):
        found = self.verdicts.get(symbol)
        if not found:
            return "bionic does not export it"
        return "; ".join(f"{library} {version}: {reason}" for library, version, reason in found)


def write_stub(bionic, library, outdir, cc, triple):
    """Assembles one stub library: a definition and a version node per symbol.
    Nothing runs a stub, so a function is a label with no code, and the
    assembly reads the same for every architecture (% for the types: @
    starts a comment in ARM's assembly)."""
    assembly, script = [], []
    seen = set()
    kept_names = {version.name for version, _ in bionic.available[library]}
    for version, symbols in bionic.available[library]:
        names = []
        for name, tags in symbols:
            if name in seen:
                continue
            seen.add(name)
            names.append(name)
            binding = ".weak" if "weak" in tags else ".globl"
            if "var" in tags:
                assembly += [".data", f"{binding} {name}", f".type {name},%object", f".size {name},8",
                             f"{name}:", ".zero 8"]
            else:
                assembly += [".text", f"{binding} {name}", f".type {name},%function", f"{name}:"]
        parent = version.parent if version.parent in kept_names else ""
        body = "".join(f"    {name};\n" for name in names)
        script.append(f"{version.name} {{\n  global:\n{body}}} {parent};\n".replace(" ;", ";"))
    assembly.append('.section .note.GNU-stack,"",%progbits')
    source = outdir / f"{library}.stub.S"
    versions = outdir / f"{library}.stub.map"
    source.write_text("\n".join(assembly) + "\n")
    versions.write_text("".join(script))
    subprocess.run([cc, f"--target={triple}{bionic.api}", "-nostdlib", "-shared",
                    "-fuse-ld=lld", f"-Wl,-soname,{library}.so", f"-Wl,--version-script={versions}",
                    "-o", str(outdir / f"{library}.so"), str(source)], check=True)
    return len(seen)


def stubs(args):
    bionic = Bionic(args.mapdir, args.arch, args.api)
    outdir = Path(args.outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    for library in LIBRARIES:
        count = write_stub(bionic, library, outdir, args.cc, args.triple)
        print(f"{library}.so: {count} symbols for apps at API {args.api} on {args.arch}")


def tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def dynamic_symbols(nm, library, defined):
    """(name without version, nm type letter) of the dynamic symbol table."""
    which = "--defined-only" if defined else "--undefined-only"
    out = tool(nm, "-D", which, "--format=posix", str(library))
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            symbols.append((parts[0].split("@")[0], parts[1]))
    return symbols


def check(args):
    problems = []
    header = tool(args.readelf, "-hW", args.library)
    elf_class, machine = MACHINES[args.arch]
    if not re.search(rf"Class:\s+{elf_class}$", header, re.MULTILINE) or \
            not re.search(rf"Machine:\s+.*\b{re.escape(machine)}$", header, re.MULTILINE):
        problems.append(f"not an {elf_class} {machine} file")

    dynamic = tool(args.readelf, "-dW", args.library)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    extra = [name for name in needed if name not in {"libc.so", "libm.so", "libdl.so"}]
    if extra:
        problems.append(f"needs libraries besides libc.so, libm.so and libdl.so: {' '.join(extra)}")

    segments = tool(args.readelf, "-lW", args.library)
    if re.search(r"^\s*TLS\s", segments, re.MULTILINE):
        problems.append("has a PT_TLS segment: some thread_local was compiled to real TLS, which bionic "
                        "loads from API 29 (x86_64 and arm through __tls_get_addr); below API 29 it must use "
                        "emulated TLS")

    if args.maps:
        bionic = Bionic(args.maps, args.arch, args.api)
        allows, explain, source = bionic.allows, bionic.explain, f"the map files in {args.maps}"
    else:
        offered = set()
        for library in LIBRARIES:
            stub = Path(args.stubs) / f"{library}.so"
            if stub.read_bytes()[:4] != b"\x7fELF":
                raise SystemExit(f"{stub} is not an ELF file")
            offered.update(name for name, _ in dynamic_symbols(args.nm, stub, defined=True))
        allows = offered.__contains__
        explain = lambda symbol: "the API-level stubs do not define it"
        source = f"the stub libraries in {args.stubs}"

    undefined = dynamic_symbols(args.nm, args.library, defined=False)
    strong = [name for name, kind in undefined if kind not in ("w", "v")]
    from_bionic = sorted(name for name in set(strong) if allows(name))
    refused = sorted(set(strong) - set(from_bionic))
    for name in refused:
        problems.append(f"undefined symbol {name} is not available to apps at API {args.api} "
                        f"on {args.arch}: {explain(name)}")

    if problems:
        print(f"{args.library} does not fit Android {args.arch} API {args.api}:", file=sys.stderr)
        for problem in problems:
            print(f"  {problem}", file=sys.stderr)
        return 1
    print(f"{elf_class} {machine}; NEEDED {' '.join(needed) or 'nothing'}; no PT_TLS segment")
    print(f"{len(from_bionic)} undefined symbols, all exported by bionic to apps at API <= {args.api} "
          f"on {args.arch} (judged by {source})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("stubs")
    make.add_argument("mapdir")
    make.add_argument("outdir")
    make.add_argument("--cc", required=True)
    make.add_argument("--triple", required=True)
    judge = commands.add_parser("check")
    judge.add_argument("library")
    judge.add_argument("--readelf", required=True)
    judge.add_argument("--nm", required=True)
    source = judge.add_mutually_exclusive_group(required=True)
    source.add_argument("--maps")
    source.add_argument("--stubs")
    for sub in (make, judge):
        sub.add_argument("--api", type=int, default=26)
        sub.add_argument("--arch", default="x86_64", choices=sorted(MACHINES))
    args = parser.parse_args()
    sys.exit(stubs(args) if args.command == "stubs" else check(args))


if __name__ == "__main__":
    main()
