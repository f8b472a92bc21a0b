#pragma once
// libZelZSAudit.so, the development host's audit service: BrevaneWriteLogW (see core/HostLink.h)
// appends each record to the audit store as one JSON line and returns 1 once the line is in the
// file: appended with one write, so it survives the end of the process (even by SIGKILL) and the
// lines of other writers, threads or processes, never land inside it. A flush thread makes the
// appended lines durable (fdatasync) in groups, starting each sync at most 20 ms after the oldest
// line not yet synced, so a line is on the disk within 50 ms; unloading the library or the
// process's exit syncs what is left. A record that cannot be appended returns 0 and writes one
// line to standard error ("libZelZSAudit: audit record not stored in FILE: REASON"); a failed
// sync writes one line too.
//
// Store: <folder of the host executable>/Data/Audit/ZelZSAudit.jsonl, or the file named by the
// environment variable ZEL_AUDIT_STORE, or the file set with SetStorePath (strongest). It stays
// open while its path names the same file: once a record found it in place, the file and every
// folder above it are watched (inotify) and the mount table polled, so anything that could make
// the path name another file (a removal, a rename of the file or a folder, a file renamed over
// it, a mount) sends the next record back to the path; a relative path or one through a symbolic
// link is checked with a stat before every record. Missing folders are created when the open
// finds them missing.
//
// Line format (UTF-8, one record per line, fields in this order):
//   {"time":"2026-01-31T13:45:07.123+01:00","type":133,"category":"klkz","record":"…",
//    "message":"…","result":"成功","tag":"a"}
// Each text is a JSON string that gives back the caller's UTF-16 exactly: quote, backslash and
// control characters are escaped, a lone surrogate is written as its \uXXXX escape, everything else
// as UTF-8. A null text is JSON null.

#include <string>

#define ZEL_HOST_CONTROL __attribute__((visibility("default")))

namespace zel {

namespace auditstore {

inline constexpr char kStoreEnvironmentVariable[] = "ZEL_AUDIT_STORE";

// An empty path goes back to the environment variable or the default.
ZEL_HOST_CONTROL void SetStorePath(const std::string& path);
// The file the next record goes to.
ZEL_HOST_CONTROL std::string StorePath();

// The JSON string (with its quotes) for a UTF-16 text, or null for a null pointer.
ZEL_HOST_CONTROL std::string JsonString(const char16_t* text);

}  // namespace auditstore

}  // namespace zel
