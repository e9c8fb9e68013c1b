#!/usr/bin/env python3
"""Turns a copy of the source tree into one whose AVX-512 units run on a processor without AVX-512.

Every unit that calls AVX-512 intrinsics is rewritten to call SIMDe's portable ones (and those of
intrinsics.h beside this file), the build's AVX-512 compiler flags are dropped, and both processor
probes, the recognizer's and Adiantum's, report AVX-512 wherever AVX2 is present, so that every
driver and variant table takes its AVX-512 row. Each rewrite must find what it rewrites: a change
in the tree that moves one of its anchors stops the script instead of leaving a unit native.

Usage: transform.py TREE (the copy, changed in place)
"""
import pathlib
import re
import sys

# Identifiers of the intrinsics and their types, renamed to SIMDe's.
RENAMES = [
    (re.compile(r"\b_mm(256|512)?_"), r"simde_mm\1_"),
    (re.compile(r"\b__m(128|256|512)"), r"simde__m\1"),
    (re.compile(r"\b__mmask(8|16|32|64)\b"), r"simde__mmask\1"),
    # SIMDe's own is wrong (intrinsics.h).
    (re.compile(r"\bsimde_mm512_roundscale_ps\b"), "EmulatedRoundscale"),
]


def replace_once(text, old, new, where):
    if old not in text:
        sys.exit(f"transform.py: {where}: the text to rewrite is not there any more")
    return text.replace(old, new, 1)


def rename(text):
    for pattern, new in RENAMES:
        text = pattern.sub(new, text)
    return text


def rewrite_units(tree):
    units = []
    # Included pieces written with AVX-512 intrinsics (an instruction set's vectors shared by
    # several units): renamed in place; the units that include them count as AVX-512 units.
    pieces = []
    for folder in ("recognizer", "core"):
        for path in sorted((tree / folder).rglob("*.inc")):
            text = path.read_text()
            if "_mm512_" in text:
                path.write_text(rename(text))
                pieces.append(str(path.relative_to(tree)))
    for folder in ("recognizer", "core"):
        for path in sorted((tree / folder).rglob("*.cpp")):
            text = path.read_text()
            includes_piece = any(f'#include "{piece}"' in text for piece in pieces)
            if ("_mm512_" not in text and not includes_piece) or path.name.endswith("_test.cpp"):
                continue
            text = replace_once(text, "#include <immintrin.h>",
                                '#include <immintrin.h>\n#include "intrinsics.h"', path)
            # The unit's own target switch would let the compiler emit AVX-512 instructions.
            text = re.sub(r'^#pragma GCC target\("[^"]*avx512[^"]*"\)$', "", text, flags=re.M)
            path.write_text(rename(text))
            units.append(path.relative_to(tree))
    if not units:
        sys.exit("transform.py: no unit calls AVX-512 intrinsics")
    return units


def drop_flags(tree):
    for path in list((tree / "recognizer").rglob("CMakeLists.txt")) + list(
            (tree / "core").rglob("CMakeLists.txt")):
        text = path.read_text()
        stripped = re.sub(r" ?-mavx512[a-z0-9]+", "", text)
        if stripped != text:
            path.write_text(stripped)


def claim_avx512(tree):
    path = tree / "recognizer/runtime/cpu_features.cpp"
    text = replace_once(
        path.read_text(), "  return regs;\n}\n\nCpuFeatures CpuFeaturesFrom",
        "  // Emulated: AVX-512 F, DQ, BW, VL and VNNI, with the operating system saving their"
        " state.\n"
        "  regs.leaf7_ebx |= (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);\n"
        "  regs.leaf7_ecx |= 1u << 11;\n"
        "  regs.xcr0 |= 0xE6;\n"
        "  return regs;\n}\n\nCpuFeatures CpuFeaturesFrom", path)
    path.write_text(text)

    path = tree / "core/crypto/adiantum_variants.cpp"
    text = path.read_text()
    claimed = re.sub(r"bool HasAvx512\(\) \{.*?\n\}", "bool HasAvx512() { return HasAvx2(); }",
                     text, count=1, flags=re.S)
    if claimed == text:
        sys.exit(f"transform.py: {path}: HasAvx512 is not there any more")
    path.write_text(claimed)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tree = pathlib.Path(sys.argv[1])
    units = rewrite_units(tree)
    drop_flags(tree)
    claim_avx512(tree)
    for unit in units:
        print(f"emulated: {unit}")


if __name__ == "__main__":
    main()
