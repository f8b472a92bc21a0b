#!/usr/bin/env python3
"""Independent view of a ZIP archive for the archive writer tests.

Opens the archive with Python's zipfile (which must accept it) and prints one JSON object:
the end records, and per entry the central directory fields as zipfile reads them, the raw
local header and extra fields parsed from the bytes, the data descriptor found after the data,
and the SHA-256 of the extracted content (decrypted with --password).

usage: zipcheck.py ARCHIVE [--password PW] [--hash-limit BYTES] [--summary]

--summary prints the end records, the entry count and the versions needed instead of the
entries.
"""
import argparse
import hashlib
import json
import struct
import sys
import zipfile

LOCAL_SIG = 0x04034B50
DESCRIPTOR_SIG = 0x08074B50
EOCD_SIG = 0x06054B50
ZIP64_EOCD_SIG = 0x06064B50
ZIP64_LOCATOR_SIG = 0x07064B50


def parse_extra(data):
    fields = []
    pos = 0
    while pos + 4 <= len(data):
        ident, size = struct.unpack_from("<HH", data, pos)
        fields.append({"id": ident, "size": size, "hex": data[pos + 4:pos + 4 + size].hex()})
        pos += 4 + size
    if pos != len(data):
        fields.append({"id": -1, "size": len(data) - pos, "hex": data[pos:].hex()})
    return fields


def end_records(f, size):
    tail_len = min(size, 65536 + 22)
    f.seek(size - tail_len)
    tail = f.read(tail_len)
    at = tail.rfind(struct.pack("<I", EOCD_SIG))
    if at < 0:
        raise SystemExit("no end of central directory record")
    eocd_offset = size - tail_len + at
    (_, disk, cd_disk, count_disk, count, cd_size, cd_offset, comment_len) = struct.unpack_from(
        "<IHHHHIIH", tail, at)
    result = {
        "eocd": {"offset": eocd_offset, "disk": disk, "cd_disk": cd_disk, "entries_disk": count_disk,
                 "entries": count, "cd_size": cd_size, "cd_offset": cd_offset, "comment_len": comment_len,
                 "trailing": size - (eocd_offset + 22 + comment_len)},
        "zip64_eocd": None,
        "locator": None,
    }
    if eocd_offset >= 20:
        f.seek(eocd_offset - 20)
        loc = f.read(20)
        sig, loc_disk, z64_offset, disks = struct.unpack("<IIQI", loc)
        if sig == ZIP64_LOCATOR_SIG:
            result["locator"] = {"offset": eocd_offset - 20, "disk": loc_disk, "zip64_eocd_offset": z64_offset,
                                 "disks": disks}
            f.seek(z64_offset)
            rec = f.read(56)
            (sig, rec_size, made_by, needed, disk, cd_disk, count_disk, count, cd_size,
             cd_offset) = struct.unpack("<IQHHIIQQQQ", rec)
            result["zip64_eocd"] = {"signature_ok": sig == ZIP64_EOCD_SIG, "record_size": rec_size,
                                    "made_by": made_by, "needed": needed, "disk": disk, "cd_disk": cd_disk,
                                    "entries_disk": count_disk, "entries": count, "cd_size": cd_size,
                                    "cd_offset": cd_offset}
    return result


def dos_fields(info):
    y, mo, d, h, mi, s = info.date_time
    return ((h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("archive")
    ap.add_argument("--password", default=None)
    ap.add_argument("--hash-limit", type=int, default=1 << 62)
    ap.add_argument("--summary", action="store_true")
    args = ap.parse_args()
    pwd = args.password.encode("latin-1") if args.password is not None else None

    with open(args.archive, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        out = {"size": size}
        out.update(end_records(f, size))
        # Names are UTF-8 with bit 11 clear: tell zipfile instead of letting it guess cp437.
        zf = zipfile.ZipFile(f, metadata_encoding="utf-8")
        if args.summary:
            out["count"] = len(zf.infolist())
            out["versions_needed"] = sorted({i.extract_version for i in zf.infolist()})
            sys.stdout.write(json.dumps(out))
            return
        entries = []
        for info in zf.infolist():
            dos_time, dos_date = dos_fields(info)
            e = {
                "name": info.filename,
                "create_version": info.create_version,
                "create_system": info.create_system,
                "extract_version": info.extract_version,
                "flag_bits": info.flag_bits,
                "compress_type": info.compress_type,
                "crc": info.CRC,
                "compress_size": info.compress_size,
                "file_size": info.file_size,
                "dos_time": dos_time,
                "dos_date": dos_date,
                "date_time": list(info.date_time),
                "central_extra": parse_extra(info.extra),
                "external_attr": info.external_attr,
                "internal_attr": info.internal_attr,
                "header_offset": info.header_offset,
                "comment_len": len(info.comment),
                "volume": info.volume,
                "is_dir": info.is_dir(),
            }
            f.seek(info.header_offset)
            fixed = f.read(30)
            (sig, version, flags, method, ltime, ldate, lcrc, lcomp, luncomp, nlen,
             xlen) = struct.unpack("<IHHHHHIIIHH", fixed)
            lname = f.read(nlen)
            lextra = f.read(xlen)
            e["raw_name_hex"] = lname.hex()
            data_start = info.header_offset + 30 + nlen + xlen
            e["local"] = {"signature_ok": sig == LOCAL_SIG, "version": version, "flags": flags, "method": method,
                          "dos_time": ltime, "dos_date": ldate, "crc": lcrc, "compress_size": lcomp,
                          "file_size": luncomp, "name_len": nlen, "extra_len": xlen,
                          "extra": parse_extra(lextra), "data_start": data_start}
            zip64 = any(x["id"] == 1 for x in parse_extra(lextra))
            f.seek(data_start + info.compress_size)
            desc = f.read(24 if zip64 else 16)
            d = {"present": False}
            if len(desc) >= 16 and struct.unpack_from("<I", desc)[0] == DESCRIPTOR_SIG:
                if zip64:
                    _, dcrc, dcomp, duncomp = struct.unpack("<IIQQ", desc)
                else:
                    _, dcrc, dcomp, duncomp = struct.unpack("<IIII", desc)
                d = {"present": True, "size": len(desc), "crc": dcrc, "compress_size": dcomp,
                     "file_size": duncomp}
            e["descriptor"] = d
            e["data_end"] = data_start + info.compress_size + (d["size"] if d["present"] else 0)
            if not info.is_dir() and info.file_size <= args.hash_limit:
                h = hashlib.sha256()
                with zf.open(info, pwd=pwd) as src:
                    while True:
                        block = src.read(1 << 20)
                        if not block:
                            break
                        h.update(block)
                e["sha256"] = h.hexdigest()
            entries.append(e)
        out["entries"] = entries
    sys.stdout.write(json.dumps(out))


if __name__ == "__main__":
    main()
