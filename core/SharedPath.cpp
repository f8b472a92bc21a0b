/*
 * Stores a path as two reference-counted records: a name record, shared by copies of one
 * SharedPath, and a folder record, on which each name record holds one reference. The bytes do not
 * change after construction, so only the counts need to be atomic. A null record_ is the default
 * object; a path built from empty bytes still has a record, with both parts empty.
 */
#include "core/SharedPath.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zel {

struct SharedPath::FolderRecord {
  std::atomic<std::int32_t> refs{1};
  QByteArray bytes;
};

// The name follows the record in the same allocation.
struct SharedPath::Record {
  std::atomic<std::int32_t> refs{1};
  std::uint32_t nameBytes = 0;
  FolderRecord* folder = nullptr;

  const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
};

namespace {

void Release(std::atomic<std::int32_t>& refs, auto&& destroy) {
  // fetch_sub returns the old count, so 1 means this was the last owner. The acquire-release order
  // makes the other owners' earlier accesses visible before the memory goes.
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
}

}  // namespace

SharedPath::Record* SharedPath::MakeRecord(FolderRecord* folder, const char* name, std::size_t nameBytes) {
  void* block = std::malloc(sizeof(Record) + nameBytes);
  if (block == nullptr) {
    // The caller's folder reference passes to this function. With no record to hold it, it has to
    // be given back here, as the destructor does not run for a constructor that throws.
    Release(folder->refs, [folder] { delete folder; });
    throw std::bad_alloc();
  }
  auto* record = new (block) Record;
  record->nameBytes = std::uint32_t(nameBytes);
  record->folder = folder;
  if (nameBytes > 0) std::memcpy(static_cast<char*>(block) + sizeof(Record), name, nameBytes);
  return record;
}

SharedPath::SharedPath(const QByteArray& path) : SharedPath(SharedPath(), path) {}

SharedPath::SharedPath(const SharedPath& sibling, const QByteArray& path) {
  // "/a/b.txt" has its last '/' at 2, so the folder is the first 3 bytes, "/a/", and the name
  // "b.txt". Without a '/', -1 + 1 leaves the folder empty.
  const QByteArrayView folder = QByteArrayView(path).first(path.lastIndexOf('/') + 1);
  FolderRecord* shared = nullptr;
  if (sibling.record_ != nullptr && QByteArrayView(sibling.record_->folder->bytes) == folder) {
    shared = sibling.record_->folder;
    shared->refs.fetch_add(1, std::memory_order_relaxed);
  } else {
    shared = new FolderRecord;
    shared->bytes = folder.toByteArray();
  }
  record_ = MakeRecord(shared, path.constData() + folder.size(), std::size_t(path.size() - folder.size()));
}

SharedPath::SharedPath(const SharedPath& other) : record_(other.record_) {
  if (record_ != nullptr) record_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedPath& SharedPath::operator=(const SharedPath& other) {
  // Taking the new reference first keeps self-assignment from freeing the record; the old one is
  // released when copy goes.
  SharedPath copy(other);
  std::swap(record_, copy.record_);
  return *this;
}

SharedPath::~SharedPath() {
  Record* record = record_;
  if (record == nullptr) return;
  Release(record->refs, [record] {
    FolderRecord* folder = record->folder;
    Release(folder->refs, [folder] { delete folder; });
    // The record was built by placement new in a malloc block, so it is destroyed and freed in two
    // steps, not with delete.
    record->~Record();
    std::free(record);
  });
}

QByteArray SharedPath::Bytes() const {
  if (record_ == nullptr) return {};
  QByteArray path;
  path.reserve(record_->folder->bytes.size() + qsizetype(record_->nameBytes));
  path.append(record_->folder->bytes);
  path.append(record_->Name(), qsizetype(record_->nameBytes));
  return path;
}

qsizetype SharedPath::Size() const {
  return record_ != nullptr ? record_->folder->bytes.size() + qsizetype(record_->nameBytes) : 0;
}

bool SharedPath::EndsWith(QByteArrayView tail) const {
  if (tail.size() > Size()) return false;
  if (record_ == nullptr) return true;
  const QByteArrayView name(record_->Name(), qsizetype(record_->nameBytes));
  if (tail.size() <= name.size()) return name.endsWith(tail);
  // With folder "/a/" and name "b.txt", the tail "a/b.txt" has 7 bytes: the last 5 must equal the
  // name and the first 2, "a/", must end the folder.
  const qsizetype inFolder = tail.size() - name.size();
  return tail.sliced(inFolder) == name && QByteArrayView(record_->folder->bytes).endsWith(tail.first(inFolder));
}

void SharedPath::AssignTo(std::string* out) const {
  out->clear();
  if (record_ == nullptr) return;
  out->append(record_->folder->bytes.constData(), std::size_t(record_->folder->bytes.size()));
  out->append(record_->Name(), record_->nameBytes);
}

QByteArray SharedPath::Name() const {
  return record_ != nullptr ? QByteArray(record_->Name(), qsizetype(record_->nameBytes)) : QByteArray();
}

QByteArray SharedPath::Folder() const { return record_ != nullptr ? record_->folder->bytes : QByteArray(); }

}  // namespace zel
