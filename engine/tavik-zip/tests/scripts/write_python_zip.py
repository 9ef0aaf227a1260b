"""Writes an archive with python's zipfile: argv[1] is the output, then triples
of entry name, method (stored|deflated) and content file."""
import sys
import zipfile

methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    args = sys.argv[2:]
    for name, method, path in zip(args[0::3], args[1::3], args[2::3]):
        with open(path, "rb") as source:
            archive.writestr(zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8)), source.read(), methods[method])
