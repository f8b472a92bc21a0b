#!/usr/bin/env python3
"""Independent reader and maker of ZIP files for the secure-package tests (Python's zipfile).

  zipread.py names <zip>                 one line per entry: the name's bytes in hex
  zipread.py extract <zip> <pwd> <dest>  extracts every entry with the password (empty: none)
  zipread.py evil <zip>                  writes an unencrypted archive with unsafe entry names
  zipread.py crafted <folder>            writes archives that lie: duplicates.zip, lying.zip,
                                         truncated.zip, escaped.zip, and zip64.zip (ZIP64 records
                                         and data descriptors, which do not lie; see crafted())
"""
import io
import stat
import struct
import sys
import zipfile


def raw_name(info):
    # Without the UTF-8 flag zipfile decodes names as cp437; encoding back gives the stored bytes.
    if info.flag_bits & 0x800:
        return info.filename.encode("utf-8")
    return info.orig_filename.encode("cp437")


def names(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            print(raw_name(info).hex())


def extract(path, pwd, dest):
    with zipfile.ZipFile(path) as z:
        z.extractall(dest, pwd=pwd.encode("ascii") if pwd else None)


def evil(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ["../evil1.txt", "/evil2.txt", "ok/../../evil3.txt", "C:/evil4.txt", "..\\evil5.txt",
                     "good/../../evil6.txt"]:
            info = zipfile.ZipInfo(name)
            info.filename = name  # ZipInfo would normalise some of them
            z.writestr(info, b"escaped\n")
        link = zipfile.ZipInfo("link")
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(link, b"/etc")
        z.writestr("good.txt", b"kept\n")
        z.writestr("sub/inner.txt", b"inner\n")


def patch_sizes(data, name, crc=None, uncompressed=None):
    """Rewrites the CRC or the uncompressed size of `name` in its local and central headers."""
    data = bytearray(data)
    raw = name.encode()
    for signature, crc_at, size_at, name_at in ((b"PK\x03\x04", 14, 22, 30), (b"PK\x01\x02", 16, 24, 46)):
        at = data.find(signature)
        while at >= 0:
            length = struct.unpack_from("<H", data, at + name_at - (2 if signature == b"PK\x03\x04" else 18))[0]
            if bytes(data[at + name_at:at + name_at + length]) == raw:
                if crc is not None:
                    struct.pack_into("<I", data, at + crc_at, crc)
                if uncompressed is not None:
                    struct.pack_into("<I", data, at + size_at, uncompressed)
            at = data.find(signature, at + 4)
    return bytes(data)


def zip64_by_hand(path):
    """Every size, offset and count in ZIP64 fields, as a writer may put them for any archive."""
    import zlib
    entries = [("z64/stored.txt", b"zip64 by hand\n" * 10, 0), ("z64/deflated.txt", b"deflated\n" * 300, 8)]
    body = bytearray()
    central = bytearray()
    for name, data, method in entries:
        raw = name.encode()
        crc = zlib.crc32(data)
        coded = data if method == 0 else zlib.compress(data, 8)[2:-4]
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                            len(raw), 20) + raw + struct.pack("<HHQQ", 1, 16, len(data), len(coded)) + coded
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, method, 0, 0x21, crc, 0xFFFFFFFF,
                               0xFFFFFFFF, len(raw), 28, 0, 0, 0, 0o100644 << 16, 0xFFFFFFFF)
        central += raw + struct.pack("<HHQQQ", 1, 24, len(data), len(coded), offset)
    zip64_end = len(body) + len(central)
    records = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries), len(central),
                          len(body))
    records += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    records += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(path, "wb").write(bytes(body + central + records))


def crafted(folder):
    # Two entries of one name, and two that differ only in letter case (one file on Windows).
    with zipfile.ZipFile(folder + "/duplicates.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("same.txt", b"first\n")
        z.writestr("same.txt", b"second\n")
        z.writestr("Case.txt", b"upper\n")
        z.writestr("case.txt", b"lower\n")
        z.writestr("dir/", b"")
        z.writestr("dir", b"a file where a folder is\n")
        # Only MS-DOS time fields, read as UTC.
        z.writestr(zipfile.ZipInfo("ok.txt", date_time=(2001, 2, 3, 4, 5, 6)), b"ok\n")
    # Sizes and CRCs that do not match the data.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("short.txt", b"x" * 1000, zipfile.ZIP_DEFLATED)
        z.writestr("long.txt", b"y" * 1000, zipfile.ZIP_DEFLATED)
        z.writestr("badcrc.txt", b"z" * 1000, zipfile.ZIP_STORED)
        z.writestr("ok.txt", b"ok\n")
    data = patch_sizes(buffer.getvalue(), "short.txt", uncompressed=10)
    data = patch_sizes(data, "long.txt", uncompressed=5000)
    data = patch_sizes(data, "badcrc.txt", crc=0x12345678)
    open(folder + "/lying.zip", "wb").write(data)
    # An archive cut off before its central directory.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", b"a" * 5000)
        z.writestr("b.txt", b"b" * 5000)
    open(folder + "/truncated.zip", "wb").write(buffer.getvalue()[: len(buffer.getvalue()) // 2])
    # ZIP64 records (forced for a small file) and sizes in data descriptors (an unseekable output):
    # both are read.
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("zip64/forced.bin", "w", force_zip64=True) as f:
            f.write(bytes(range(256)) * 40)
        z.writestr("zip64/descriptor.txt", b"descriptor\n" * 100)
    open(folder + "/zip64.zip", "wb").write(bytes(stream.data))
    zip64_by_hand(folder + "/zip64-records.zip")
    # Escaped bytes that would spell "..", "/" or NUL once mapped back.
    with zipfile.ZipFile(folder + "/escaped.zip", "w") as z:
        for name in ["\uf02e\uf02e/up.txt", "a\uf02fb.txt", "nul\uf000.txt"]:
            info = zipfile.ZipInfo(name)
            info.filename = name
            z.writestr(info, b"escaped\n")
        z.writestr("ok.txt", b"ok\n")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "names":
        names(sys.argv[2])
    elif command == "extract":
        extract(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "evil":
        evil(sys.argv[2])
    elif command == "crafted":
        crafted(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
