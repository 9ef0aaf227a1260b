"""Prints what python's zipfile reads from an archive, one line per entry:
name|method|date and time|compressed size (stored entries only, else -)|
size|unix mode (octal)|content in hex; then "testzip: ok" when every entry's
CRC-32 matches its content."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        print("|".join([
            info.filename,
            str(info.compress_type),
            "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time,
            str(info.compress_size) if info.compress_type == zipfile.ZIP_STORED else "-",
            str(info.file_size),
            oct(info.external_attr >> 16),
            archive.read(info).hex(),
        ]))
    bad = archive.testzip()
    print("testzip: ok" if bad is None else "testzip: bad " + bad)
