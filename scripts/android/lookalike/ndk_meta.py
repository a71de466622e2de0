#!/usr/bin/python3
"""Writes the CMake files that an NDK release generates from its metadata,
for the NDK look-alike of scripts/android.sh:

  ndk_meta.py NDK_ROOT

build/cmake/abis.cmake and platforms.cmake come from meta/abis.json and
meta/platforms.json, and system_libs.cmake from the system libraries of the
sysroot, by the same transformations as the NDK's release build
(ndk/checkbuild.py in the NDK's sources): one `set(NAME "VALUE")` per line,
lists joined with semicolons.
"""
import json
import sys
from pathlib import Path


def abis(metadata):
    kinds = {"default": [], "deprecated": [], 32: [], 64: []}
    details = {}
    for abi, data in metadata.items():
        if data["bitness"] not in (32, 64):
            raise SystemExit(f"{abi}: unsupported bitness {data['bitness']}")
        kinds[data["bitness"]].append(abi)
        for flag in ("default", "deprecated"):
            if data[flag]:
                kinds[flag].append(abi)
        for key in ("proc", "arch", "triple", "llvm_triple"):
            details[f"NDK_ABI_{abi}_{key.upper()}"] = data[key]
        details[f"NDK_PROC_{data['proc']}_ABI"] = abi
        details[f"NDK_ARCH_{data['arch']}_ABI"] = abi
    return {
        "NDK_DEFAULT_ABIS": sorted(kinds["default"]),
        "NDK_DEPRECATED_ABIS": sorted(kinds["deprecated"]),
        "NDK_KNOWN_DEVICE_ABI32S": sorted(kinds[32]),
        "NDK_KNOWN_DEVICE_ABI64S": sorted(kinds[64]),
        "NDK_KNOWN_DEVICE_ABIS": sorted(kinds[32] + kinds[64]),
        **details,
    }


def platforms(metadata):
    values = {"NDK_MIN_PLATFORM_LEVEL": metadata["min"], "NDK_MAX_PLATFORM_LEVEL": metadata["max"]}
    for alias, level in metadata["aliases"].items():
        values[f"NDK_PLATFORM_ALIAS_{alias}"] = f"android-{level}"
    return values


def system_libs(sysroot):
    """The stub libraries of every API folder; libc++.so is a linker script."""
    names = {stub.name for stub in (sysroot / "usr/lib").glob("*/[0-9]*/lib*.so") if stub.name != "libc++.so"}
    return {"NDK_SYSTEM_LIBS": sorted(names)}


def cmake(values):
    lines = []
    for name, value in values.items():
        text = ";".join(value) if isinstance(value, list) else value
        lines.append(f'set({name} "{text}")')
    return "\n".join(lines) + "\n"


def main():
    root = Path(sys.argv[1])
    meta = root / "meta"
    out = root / "build/cmake"
    sysroot = root / "toolchains/llvm/prebuilt/linux-x86_64/sysroot"
    (out / "abis.cmake").write_text(cmake(abis(json.loads((meta / "abis.json").read_text()))))
    (out / "platforms.cmake").write_text(cmake(platforms(json.loads((meta / "platforms.json").read_text()))))
    (out / "system_libs.cmake").write_text(cmake(system_libs(sysroot)))


if __name__ == "__main__":
    main()
