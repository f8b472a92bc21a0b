#!/usr/bin/env python3
"""Independent reader and maker of ZIP files for the secure-package tests (Python's zipfile).

  zipread.py names <zip>                 one line per entry: the name's bytes in hex
  zipread.py extract <zip> <pwd> <dest>  extracts every entry with the password (empty: none)
  zipread.py evil <zip>                  writes an unencrypted archive with unsafe entry names
"""
import stat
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


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "names":
        names(sys.argv[2])
    elif command == "extract":
        extract(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "evil":
        evil(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
