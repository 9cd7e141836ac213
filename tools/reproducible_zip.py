"""Writes a ZIP of a folder whose bytes depend on the files alone: entries
in name order, each dated SOURCE_DATE_EPOCH (in UTC), with the permissions
rw-r--r--, and no owner, no extra fields and no comment.

Usage: python3 tools/reproducible_zip.py OUT.zip FOLDER   (FOLDER's name is
the one folder in the ZIP)
"""
import os
import sys
import time
import zipfile

out, folder = sys.argv[1], sys.argv[2]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]  # ZIP dates start in 1980
base = os.path.dirname(os.path.abspath(folder))
paths = []
for directory, _, files in os.walk(folder):
    paths += [os.path.join(directory, name) for name in files]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for path in sorted(paths):
        entry = zipfile.ZipInfo(os.path.relpath(os.path.abspath(path), base), date_time=stamp)
        entry.external_attr = 0o100644 << 16
        entry.create_system = 3
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as data:
            archive.writestr(entry, data.read())
