#!/usr/bin/env python3
"""Writes a gzip-compressed tar package from a JSON list of entries.

Each entry: {"name": ..., "type": "file" | "dir" | "symlink", "data": text, "mode": int,
"target": link target, "random_bytes": incompressible bytes appended}. Names are written as given, so tests can build hostile packages.
"""
import io
import os
import json
import sys
import tarfile


def main():
    out, entries = sys.argv[1], json.loads(sys.argv[2])
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as package:
        for entry in entries:
            info = tarfile.TarInfo(entry["name"])
            kind = entry.get("type", "file")
            info.mode = entry.get("mode", 0o644)
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = entry.get("mode", 0o755)
                package.addfile(info)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = entry["target"]
                package.addfile(info)
            else:
                data = entry.get("data", "").encode() + os.urandom(entry.get("random_bytes", 0))
                info.size = len(data)
                package.addfile(info, io.BytesIO(data))


if __name__ == "__main__":
    main()
