#!/usr/bin/python3
"""Lists the DLLs a Windows program needs beside it: the DLLs its import table names, and theirs in
turn, that are found in the mingw-w64 folders given; a DLL found in none of them is one of
Windows' own (KERNEL32.dll, bcrypt.dll, ...) and stays out. Reads import tables with objdump -p.

Usage: imported_dlls.py PROGRAM.exe FOLDER...   (prints one full path a line)
"""
import pathlib
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"


def imports(binary):
    listing = subprocess.run([OBJDUMP, "-p", str(binary)], capture_output=True, text=True, check=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in listing.splitlines() if "DLL Name:" in line]


def main():
    program, folders = pathlib.Path(sys.argv[1]), [pathlib.Path(f) for f in sys.argv[2:]]
    # Windows finds DLLs whatever the case of their names.
    available = {}
    for folder in folders:
        for path in sorted(folder.glob("*.dll")) if folder.is_dir() else []:
            available.setdefault(path.name.lower(), path)
    needed, seen, pending = [], set(), [program]
    while pending:
        for name in imports(pending.pop()):
            key = name.lower()
            if key in seen:
                continue
            seen.add(key)
            if key in available:
                needed.append(available[key])
                pending.append(available[key])
    for path in needed:
        print(path)


if __name__ == "__main__":
    main()
