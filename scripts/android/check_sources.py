#!/usr/bin/python3
"""Compiles every source of a build tree once more, with -Wall -Wextra and
without code generation, and fails on any diagnostic: for an Android tree,
that the library's sources compile cleanly against the API-level headers
(bionic hides or refuses what is newer than the API level).

  check_sources.py BUILD_DIR --api 26

The sources and their exact commands come from BUILD_DIR's
compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS), so every file CMake
compiles is checked, wherever it lives; configure the tree with the library's
targets alone (VORN_BUILD_TESTS=OFF). Every command must target that API
level, so that a host compiler cannot pass for the Android one.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path


def syntax_only(arguments):
    """The compile command with its output dropped and -fsyntax-only added."""
    out = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
        elif argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif argument in ("-c", "-MD", "-MMD") or argument.startswith(("-o", "-MF")):
            continue
        else:
            out.append(argument)
    return out + ["-fsyntax-only", "-Wall", "-Wextra"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir")
    parser.add_argument("--api", type=int, required=True)
    args = parser.parse_args()

    database = Path(args.build_dir) / "compile_commands.json"
    entries = json.loads(database.read_text())
    if not entries:
        sys.exit(f"{database} lists no sources")

    jobs = []
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        triples = [a for a in arguments if a.startswith("--target=")]
        # 32-bit ARM's environment is androideabi.
        if not any(re.search(rf"-android(eabi)?{args.api}$", t) for t in triples):
            sys.exit(f"{entry['file']} is not compiled for Android API {args.api} "
                     f"(target {' '.join(triples) or 'none'})")
        jobs.append((entry["file"], entry["directory"], syntax_only(arguments)))

    def run(job):
        file, directory, command = job
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return file, result.returncode, (result.stdout + result.stderr).strip()

    with ThreadPoolExecutor(max_workers=int(os.environ.get("VORN_JOBS") or os.cpu_count() or 2)) as pool:
        results = list(pool.map(run, jobs))
    failed = [(file, output or f"exit status {code}") for file, code, output in results if code != 0 or output]
    root = Path.cwd()
    for file, output in failed:
        shown = os.path.relpath(file, root)
        print(f"{shown} does not compile cleanly against the API-{args.api} headers:", file=sys.stderr)
        for line in output.splitlines():
            print(f"  {line}", file=sys.stderr)
    if failed:
        return 1
    print(f"{len(results)} sources (from compile_commands.json) compile against the API-{args.api} "
          f"headers with -Wall -Wextra and no warning")
    return 0


if __name__ == "__main__":
    sys.exit(main())
