#!/usr/bin/env python3
"""Seed archives of the fuzz target made by Python's zipfile and by hand, into the given folder:
stored, deflated, ZIP64, a comment, traditional encryption, data descriptors, and the crafted
archives of the unpacking tool's tests (duplicates, lying sizes, truncation, escaped names)."""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "secure_package"))
import zipread  # noqa: E402

PASSWORD = b"867122598"


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc_table()


def zipcrypto(data, password, check):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = TABLE[(keys[0] ^ b) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    for b in password:
        update(b)
    out = bytearray()
    for b in bytes(11) + bytes([check]) + data:
        t = (keys[2] | 2) & 0xFFFF
        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(b)
    return bytes(out)


def encrypted_stored(path):
    """One stored entry with traditional encryption, the check byte from the CRC."""
    import struct
    import zlib
    data = b"encrypted by hand\n" * 10
    crc = zlib.crc32(data)
    body = zipcrypto(data, PASSWORD, crc >> 24)
    name = b"hand.txt"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 1, 0, 0, 0, crc, len(body), len(data), len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 1, 0, 0, 0, crc, len(body), len(data),
                          len(name), 0, 0, 0, 0, 0o100644 << 16, 0)
    archive = local + name + body
    cd = central + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(archive), 0)
    open(path, "wb").write(archive + cd + end)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(os.path.join(folder, "py-mixed.zip"), "w") as z:
        z.writestr("stored.txt", b"stored\n" * 50, zipfile.ZIP_STORED)
        z.writestr("deflated.txt", b"deflated\n" * 500, zipfile.ZIP_DEFLATED)
        z.writestr("dir/", b"")
        z.comment = b"a comment at the end"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("zip64.bin", "w", force_zip64=True) as f:
            f.write(b"z" * 3000)
    open(os.path.join(folder, "py-zip64.zip"), "wb").write(buffer.getvalue())
    # Written to a pipe-like stream, zipfile puts the sizes in data descriptors.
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
        z.writestr("descriptor.txt", b"descriptor\n" * 100)
    open(os.path.join(folder, "py-descriptor.zip"), "wb").write(bytes(stream.data))
    encrypted_stored(os.path.join(folder, "hand-encrypted.zip"))
    zipread.crafted(folder)
    zipread.evil(os.path.join(folder, "evil.zip"))


if __name__ == "__main__":
    main(sys.argv[1])
