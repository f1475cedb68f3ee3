#!/usr/bin/env python3
"""report.py RESULTS.json...: the footprint figures of measure, as one table per file."""
import json
import sys


def kb(value):
    return f"{value / 1024:8.0f}"


for path in sys.argv[1:]:
    with open(path) as file:
        results = json.load(file)
    baseline = results["qemu_baseline"]["idle"]
    print(f"footprint {results['arch']}-{results['libc']} (KB; stripped sizes, memory under qemu-user)")
    for variant in ("os", "lto"):
        figures = results.get(variant)
        if not figures:
            print(f"  {variant}: build failed")
            continue
        print(f"  {variant}: -Os, sections collected{', LTO' if variant == 'lto' else ''}")
        for name, size in figures["stripped_bytes"].items():
            print(f"    {name:32} {kb(size)}")
        # A static program: each library's share of it, and what the file holds besides.
        shares = figures.get("shares", {})
        for name, size in sorted(shares.items(), key=lambda item: -item[1]):
            print(f"      {name:44} {kb(size)}")
        if shares:
            rest = figures["stripped_bytes"]["disk-watcher"] - sum(shares.values())
            print(f"      {'alignment of segments, ELF headers':44} {kb(rest)}")
        print(f"    {'total flash (without C library)':32} {kb(figures['total_bytes'])}")
        print(f"    {'C library':32} {kb(figures['c_library_bytes'])}")
        memory = figures["memory"]
        for moment in ("idle", "after"):
            for key in ("rss_kb", "pss_kb", "private_kb"):
                if key in memory[moment] and key in baseline:
                    raw = memory[moment][key]
                    print(f"    {moment + ' ' + key:32} {raw:8d} (plug-in's share {raw - baseline[key]})")
        print(f"    {memory['requests']} requests in {memory['seconds']} s")
