#!/usr/bin/python3
"""Prints a deb822 stanza that makes apt see the source packages of the
machine's own Debian archive:

  debian_sources.py [APT_ETC]     (default /etc/apt)

It reads sources.list and sources.list.d/*.list (one-line form) and
sources.list.d/*.sources (deb822), takes the binary ("deb") entry for the
Debian release of this machine, the one whose suites include its codename
itself (not only -security or -updates), and gives that entry again with
Types deb-src: the same URI, suites, components and signing key. It fails,
saying so, when no such entry is there.
"""
import re
import sys
from pathlib import Path


def codename():
    for line in Path("/etc/os-release").read_text().splitlines():
        key, _, value = line.partition("=")
        if key == "VERSION_CODENAME":
            return value.strip('"')
    raise SystemExit("/etc/os-release names no VERSION_CODENAME")


def deb822_entries(path):
    for stanza in re.split(r"\n\s*\n", path.read_text()):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and key:
                fields[key] += " " + line.strip()
            else:
                key, _, value = line.partition(":")
                key = key.strip().lower()
                fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        if "deb" in fields.get("types", "").split():
            yield {"uris": fields.get("uris", "").split(), "suites": fields.get("suites", "").split(),
                   "components": fields.get("components", "").split(), "signed-by": fields.get("signed-by")}


def one_line_entries(path):
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        match = re.fullmatch(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
        if not match:
            continue
        options = dict(option.split("=", 1) for option in (match.group(1) or "").strip("[] \t").split()
                       if "=" in option)
        yield {"uris": [match.group(2)], "suites": [match.group(3)], "components": match.group(4).split(),
               "signed-by": options.get("signed-by")}


def main():
    etc = Path(sys.argv[1] if len(sys.argv) > 1 else "/etc/apt")
    release = codename()
    entries = []
    for path in [etc / "sources.list", *sorted((etc / "sources.list.d").glob("*.list"))]:
        if path.is_file():
            entries += one_line_entries(path)
    for path in sorted((etc / "sources.list.d").glob("*.sources")):
        entries += deb822_entries(path)
    for entry in entries:
        if release in entry["suites"] and entry["uris"] and entry["components"]:
            print("Types: deb-src")
            print(f"URIs: {' '.join(entry['uris'])}")
            print(f"Suites: {' '.join(entry['suites'])}")
            print(f"Components: {' '.join(entry['components'])}")
            if entry["signed-by"]:
                print(f"Signed-By: {entry['signed-by']}")
            return 0
    raise SystemExit(f"no apt source in {etc} has a 'deb' entry for Debian {release}")


if __name__ == "__main__":
    sys.exit(main())
