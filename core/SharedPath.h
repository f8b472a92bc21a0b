#pragma once
// A file's path, kept as its folder (one record shared by every file of that folder) and its name,
// so a burn that keeps the path of each of very many files for the whole burn keeps each folder's
// bytes once. Immutable; copies share the record; any thread.

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <cstdint>
#include <string>

namespace zel {

class SharedPath {
 public:
  SharedPath() = default;
  // Split after the last '/': Bytes() gives `path` back unchanged.
  explicit SharedPath(const QByteArray& path);
  // The same, sharing the folder record of `sibling` when `path` lies in the same folder. A walk
  // passes the previous file, so every file of one folder shares that folder's record.
  SharedPath(const SharedPath& sibling, const QByteArray& path);
  SharedPath(const SharedPath& other);
  SharedPath& operator=(const SharedPath& other);
  ~SharedPath();

  QByteArray Bytes() const;
  // The same bytes into `out`, whose room is reused.
  void AssignTo(std::string* out) const;
  // The bytes up to and including the last '/' (empty without one), and those after it.
  QByteArray Folder() const;
  QByteArray Name() const;
  bool IsEmpty() const { return record_ == nullptr; }
  // Bytes().size() and Bytes().endsWith(tail), without making the bytes.
  qsizetype Size() const;
  bool EndsWith(QByteArrayView tail) const;

 private:
  struct FolderRecord;
  struct Record;
  static Record* MakeRecord(FolderRecord* folder, const char* name, std::size_t nameBytes);

  Record* record_ = nullptr;
};

}  // namespace zel
