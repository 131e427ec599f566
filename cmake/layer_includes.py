#!/usr/bin/python3
"""Holds one layer's includes to the layers it declares (cmake/layers.cmake runs it before the layer
compiles): a file of the layer may include its own headers and those of the layers it uses, nothing
else, and every layer it uses must be included somewhere. Prints one line per fault, names file,
line and layer, and fails; touches the stamp when all is well."""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
LAYER_HEADER = re.compile(r"^core/([^/]+)/")


def faults(root, layer, uses, files):
    """The faults of the layer's files against its declared uses, as lines to print."""
    allowed = {layer, *uses}
    included = set()
    found = []
    for path in sorted(files):
        shown = path.relative_to(root) if path.is_relative_to(root) else path
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            if ".." in pathlib.PurePosixPath(header).parts:
                found.append(f"{shown}:{number}: includes {header}: a header of another folder is included as "
                             f"core/<layer>/..., never by a relative path")
                continue
            other = LAYER_HEADER.match(header)
            if not other:
                continue
            included.add(other.group(1))
            if other.group(1) not in allowed:
                found.append(f"{shown}:{number}: includes {header}, but the layer {layer} does not use "
                             f"{other.group(1)} (src/core/{layer}/CMakeLists.txt names the layers it uses: "
                             f"{' '.join(uses) or 'none'})")
    for unused in sorted(set(uses) - included):
        found.append(f"src/core/{layer}/CMakeLists.txt: the layer {layer} is declared to use {unused}, but none "
                     f"of its files includes core/{unused}/...: take {unused} off its list")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", type=pathlib.Path, required=True, help="the source tree")
    parser.add_argument("--layer", required=True)
    parser.add_argument("--uses", nargs="*", default=[])
    parser.add_argument("--stamp", type=pathlib.Path)
    parser.add_argument("--files", nargs="*", type=pathlib.Path, default=[])
    args = parser.parse_args()
    found = faults(args.root.resolve(), args.layer, args.uses, [f.resolve() for f in args.files])
    for line in found:
        print(line, file=sys.stderr)
    if found:
        return 1
    if args.stamp:
        args.stamp.touch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
