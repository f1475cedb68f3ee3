#!/usr/bin/env python3
"""shares.py MAP: each library's share of a static program, from the linker's map (lld's
--print-map), as one JSON object of bytes.

Counted: the input sections placed in the program's loaded output sections, less those that take
no room in the file (.bss and its kin), which is what stays after --gc-sections and strip. A
section comes from an archive member (named by the archive), from an object on the link line
(the app's own, or the C library's start files), or from the linker itself (<internal>: the
program's headers, .got, the unwind index). With LTO the bitcode of every library built with it
is compiled as one unit (lto.tmp), which no longer says where a section came from."""
import json
import os
import re
import sys

# "VMA LMA Size Align Out" lines start an output section; "In" lines, indented once more, name
# an input section; symbol lines, indented further, are skipped.
LINE = re.compile(r"^\s*([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+ (\s*)(\S.*)$")
NO_FILE_ROOM = {".bss", ".sbss", ".tbss"}
GROUPS = [
    ("libqlrouter", ("libqlrouter.a",)),
    ("libthrift, libthriftnb", ("libthrift.a", "libthriftnb.a")),
    ("libevent", ("libevent.a", "libevent_core.a", "libevent_extra.a", "libevent_pthreads.a")),
    ("json-c", ("libjson-c.a",)),
    ("libconfig++", ("libconfig++.a",)),
    ("libcurl", ("libcurl.a",)),
    ("C++ runtime (libc++, libc++abi, libunwind)", ("libc++.a", "libc++abi.a", "libunwind.a")),
    ("compiler runtime (compiler_rt)", ("libcompiler_rt.a",)),
    ("C library (musl)", ("libc.a", "crt1.o", "crti.o", "crtn.o", "rcrt1.o", "Scrt1.o")),
    ("linker (headers, .got, unwind index)", ("<internal>",)),
    ("LTO unit (SDK, app and runtimes together)", ("lto.tmp",)),
]


def origin(source):
    """The archive or object a section came from: "/x/libc.a(/y/m.o)" gives libc.a."""
    archive = source.split("(", 1)[0] if source.endswith(")") else source
    return os.path.basename(archive)


def group_of(name):
    for group, members in GROUPS:
        if name in members:
            return group
    return "the program's own objects"


def shares(map_path):
    totals = {}
    loaded = False
    out_indent = None
    with open(map_path) as file:
        for line in file:
            match = LINE.match(line)
            if not match:
                continue
            vma, size, indent, rest = match.groups()
            if out_indent is None or len(indent) <= out_indent:
                out_indent = len(indent)
                loaded = int(vma, 16) != 0 and rest.split()[0] not in NO_FILE_ROOM
                continue
            if not loaded or len(indent) > out_indent + 8 or ":(" not in rest:
                continue
            group = group_of(origin(rest.rsplit(":(", 1)[0]))
            totals[group] = totals.get(group, 0) + int(size, 16)
    return totals


if __name__ == "__main__":
    print(json.dumps(shares(sys.argv[1])))
