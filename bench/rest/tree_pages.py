#!/usr/bin/env python3
"""The resident pages of a set of processes, each physical page counted once.

PSS splits a shared page among every process on the machine that maps it, so
it moves with whatever else runs (another WebKit program halves the share of
the WebKit library). Counting the tree's own pages once gives the figure the
tree would have alone, the same in every run. Reading page frame numbers needs
root (CAP_SYS_ADMIN); without it this prints nothing.

  tree_pages.py PID... [--top N]
Prints "PAGES <KiB>", then "ALONE <KiB>": of those, the pages no process
outside the set maps (what the machine would get back if the set ended; a
library page another program maps as well is not among them), and, with
--top, the N largest mappings by name with their pages alone.
"""
import collections
import struct
import sys

PAGE = 4096
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def main(argv):
    top = 0
    if "--top" in argv:
        i = argv.index("--top")
        top = int(argv[i + 1])
        del argv[i:i + 2]
    seen = set()
    maps_in_set = collections.Counter()  # frame -> mappings of it in the set
    first_name = {}
    by_name = collections.Counter()
    for pid in argv:
        try:
            with open(f"/proc/{pid}/maps") as f:
                maps = f.read().splitlines()
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        with pagemap:
            for line in maps:
                fields = line.split(None, 5)
                name = fields[5] if len(fields) > 5 else "[anon]"
                if name == "[vsyscall]":
                    continue
                lo, hi = (int(x, 16) for x in fields[0].split("-"))
                try:
                    pagemap.seek(lo // PAGE * 8)
                    data = pagemap.read((hi - lo) // PAGE * 8)
                except OSError:
                    continue
                for (entry,) in struct.iter_unpack("Q", data):
                    if entry & PRESENT:
                        pfn = entry & PFN_MASK
                        if pfn == 0:  # frame numbers hidden: not root
                            return 0
                        maps_in_set[pfn] += 1
                        if pfn not in seen:
                            seen.add(pfn)
                            first_name[pfn] = name
                            by_name[name] += 1
    # /proc/kpagecount: how many mappings on the machine hold each frame.
    alone = collections.Counter()
    counted = True
    try:
        with open("/proc/kpagecount", "rb") as counts:
            for pfn in seen:
                counts.seek(pfn * 8)
                (n,) = struct.unpack("Q", counts.read(8))
                if n <= maps_in_set[pfn]:
                    alone[first_name[pfn]] += 1
    except OSError:
        counted = False
    print(f"PAGES {len(seen) * PAGE // 1024}")
    if counted:
        print(f"ALONE {sum(alone.values()) * PAGE // 1024}")
    for name, n in by_name.most_common(top):
        print(f"{n * PAGE // 1024:8d} KiB  {alone[name] * PAGE // 1024:8d} KiB alone  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
