#pragma once
// The capacity ledger of the disc layout: how many bytes the layout's entries take against the
// free space of the medium. Sizes are read from the file system when an entry is charged and
// again when it is given back; nothing is cached per entry. A file's size is its length; a
// folder's size is the total length of the files in its tree, walked as FsWalk.h says. No
// allowance is made for file-system structures or sector rounding.
//
// Give-back rule: a refund subtracts the size that can be measured now. What has vanished or can
// no longer be read gives back nothing (a vanished file or folder: 0 bytes; a folder gives back
// the files still readable in it), and `used` never drops below 0. The layout resets the ledger
// when its last entry goes, so sizes that drifted between charge and refund never outlive the
// entries that caused them.
//
// Any thread may read Used() and Capacity(); changes come from one thread at a time.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

namespace zel {

enum class ChargeResult {
  Charged,
  OverCapacity,  // the total would exceed the capacity; nothing was charged
  Unreadable,    // the size could not be read; nothing was charged
};

// How the charged bytes fill a medium, as the window's meter shows it.
struct LedgerFill {
  double used = 0.0;
  double share = 0.0;     // used / free, at most 1; anything charged against no room fills it
  bool overflow = false;  // more charged than free
};

class CapacityLedger {
 public:
  CapacityLedger() = default;
  CapacityLedger(const CapacityLedger&) = delete;
  CapacityLedger& operator=(const CapacityLedger&) = delete;

  // The free bytes of the medium (free sectors times 2048, or 0 when unknown).
  void SetCapacity(std::uint64_t freeBytes);
  double Capacity() const { return capacity_.load(); }
  double Used() const { return used_.load(); }

  // Charges the current size of a file or of a folder's tree (paths are file-system bytes).
  // A total exactly equal to the capacity is accepted; one above it is refused and `used` is
  // left as it was.
  ChargeResult ChargeFile(const QByteArray& nativePath);
  ChargeResult ChargeFolder(const QByteArray& nativePath);
  void RefundFile(const QByteArray& nativePath);
  void RefundFolder(const QByteArray& nativePath);
  void ResetUsed();

  // The bytes charged now against a medium with `freeBytes` free. The medium need not be the
  // one the capacity was set for: the window measures against the recorder selected now.
  LedgerFill FillOf(std::uint64_t freeBytes) const;

  // After Unreadable: kOpenFileFailed, and the path and errno value that failed (for a folder
  // possibly a path inside it).
  QString LastError() const { return lastError_; }
  QByteArray LastErrorPath() const { return lastErrorPath_; }
  int LastErrorCode() const { return lastErrorCode_; }

 private:
  ChargeResult Charge(bool ok, std::uint64_t bytes, int error, const std::string& errorPath);
  void Refund(bool ok, std::uint64_t bytes);

  std::atomic<double> used_{0.0};
  std::atomic<double> capacity_{0.0};
  QString lastError_;
  QByteArray lastErrorPath_;
  int lastErrorCode_ = 0;
};

}  // namespace zel
