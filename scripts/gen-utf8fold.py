#!/usr/bin/env python3
"""Regenerates the lower-case folding tables of foundation/utf8fold.cc.

The tables hold the simple case foldings (statuses C and S) of the code
points that Unicode 5.2 had assigned: the Basic Multilingual Plane beside
ASCII (which the folder handles before any look-up) in one table of 16-bit
pairs, everything above U+FFFF in another. Later Unicode versions only add
foldings for code points assigned after 5.2, so the current data files
filtered by each code point's age give the 5.2 list.

The data come from the Debian package unicode-data (/usr/share/unicode);
this is a tool for whoever changes the tables, never run by the build.

  gen-utf8fold.py                 prints both tables as C++ initialisers
  gen-utf8fold.py --check FILE    compares them with the tables in FILE;
                                  exit status 0 when they are the same
"""

import argparse
import bisect
import os
import re
import sys

DEFAULT_DATA_DIR = "/usr/share/unicode"
VERSION_LIMIT = (5, 2)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def assigned_by(data_dir, limit):
    """A test of whether a code point's age is at most limit."""
    spans = []
    for fields in read_lines(os.path.join(data_dir, "DerivedAge.txt")):
        span, age = fields[0], fields[1]
        major, minor = (int(x) for x in age.split(".")[:2])
        if (major, minor) > limit:
            continue
        first, _, last = span.partition("..")
        low = int(first, 16)
        spans.append((low, int(last, 16) if last else low))
    spans.sort()
    starts = [low for low, _ in spans]

    def assigned(point):
        i = bisect.bisect_right(starts, point) - 1
        return i >= 0 and spans[i][0] <= point <= spans[i][1]

    return assigned


def fold_tables(data_dir, limit=VERSION_LIMIT):
    """(basic, supplementary): sorted lists of (upper, lower) pairs."""
    assigned = assigned_by(data_dir, limit)
    basic, supplementary = [], []
    for fields in read_lines(os.path.join(data_dir, "CaseFolding.txt")):
        code, status, mapping = fields[0], fields[1], fields[2]
        if status not in ("C", "S"):
            continue
        upper = int(code, 16)
        targets = mapping.split()
        if len(targets) != 1:
            continue  # simple foldings map to one code point
        lower = int(targets[0], 16)
        if upper < 0x80:
            continue  # ASCII is folded before the tables are searched
        if not assigned(upper) or not assigned(lower):
            continue
        (basic if upper <= 0xFFFF else supplementary).append((upper, lower))
    basic.sort()
    supplementary.sort()
    return basic, supplementary


def format_table(pairs, width, per_line):
    cells = ["{0x%0*X, 0x%0*X}," % (width, u, width, l) for u, l in pairs]
    lines = []
    for i in range(0, len(cells), per_line):
        lines.append("    " + " ".join(cells[i:i + per_line]))
    return "\n".join(lines)


def tables_in_source(path):
    """The pairs of kBasicFolds and kSupplementaryFolds in a source file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for name in ("kBasicFolds", "kSupplementaryFolds"):
        match = re.search(name + r"\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
        if not match:
            raise SystemExit("%s: no table %s" % (path, name))
        found[name] = [
            (int(u, 16), int(l, 16))
            for u, l in re.findall(r"\{0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+)\}",
                                   match.group(1))
        ]
    return found["kBasicFolds"], found["kSupplementaryFolds"]


def compare(label, want, have):
    if want == have:
        print("%s: %d pairs, the same" % (label, len(want)))
        return True
    print("%s: generated %d pairs, the source holds %d" %
          (label, len(want), len(have)))
    for u, l in sorted(set(want) - set(have)):
        print("  missing in the source: U+%04X -> U+%04X" % (u, l))
    for u, l in sorted(set(have) - set(want)):
        print("  not generated:         U+%04X -> U+%04X" % (u, l))
    if set(want) == set(have):
        print("  (same pairs, different order)")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data-dir", default=DEFAULT_DATA_DIR,
                        help="folder of CaseFolding.txt and DerivedAge.txt")
    parser.add_argument("--check", metavar="FILE",
                        help="compare with the tables of this source file")
    args = parser.parse_args()

    basic, supplementary = fold_tables(args.data_dir)
    if args.check:
        have_basic, have_supplementary = tables_in_source(args.check)
        ok = compare("basic", basic, have_basic)
        ok = compare("supplementary", supplementary, have_supplementary) and ok
        return 0 if ok else 1

    print("// %d basic pairs" % len(basic))
    print(format_table(basic, 4, 4))
    print("// %d supplementary pairs" % len(supplementary))
    print(format_table(supplementary, 5, 3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
