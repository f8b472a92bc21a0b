#include "layout/CapacityLedger.h"

#include "core/FsWalk.h"

#include <algorithm>
#include <string>

namespace zel {

void CapacityLedger::SetCapacity(std::uint64_t freeBytes) {
  capacity_.store(static_cast<double>(freeBytes));
}

ChargeResult CapacityLedger::ChargeFile(const QByteArray& nativePath) {
  const fswalk::Measurement m = fswalk::MeasureFile(nativePath.toStdString());
  return Charge(m.ok, m.bytes, m.error, m.errorPath);
}

ChargeResult CapacityLedger::ChargeFolder(const QByteArray& nativePath) {
  const fswalk::Measurement m = fswalk::MeasureFolder(nativePath.toStdString(), fswalk::UnreadablePart::Fail);
  return Charge(m.ok, m.bytes, m.error, m.errorPath);
}

void CapacityLedger::RefundFile(const QByteArray& nativePath) {
  const fswalk::Measurement m = fswalk::MeasureFile(nativePath.toStdString());
  Refund(m.ok, m.bytes);
}

void CapacityLedger::RefundFolder(const QByteArray& nativePath) {
  const fswalk::Measurement m = fswalk::MeasureFolder(nativePath.toStdString(), fswalk::UnreadablePart::Skip);
  Refund(m.ok, m.bytes);
}

void CapacityLedger::ResetUsed() { used_.store(0.0); }

LedgerFill CapacityLedger::FillOf(std::uint64_t freeBytes) const {
  LedgerFill fill;
  fill.used = used_.load();
  const double free = static_cast<double>(freeBytes);
  fill.overflow = fill.used > free;
  fill.share = freeBytes > 0 ? std::min(1.0, fill.used / free) : (fill.used > 0 ? 1.0 : 0.0);
  return fill;
}

ChargeResult CapacityLedger::Charge(bool ok, std::uint64_t bytes, int error, const std::string& errorPath) {
  if (!ok) {
    lastError_ = QString::fromLatin1(kOpenFileFailed);
    lastErrorPath_ = QByteArray::fromStdString(errorPath);
    lastErrorCode_ = error;
    return ChargeResult::Unreadable;
  }
  lastError_.clear();
  lastErrorPath_.clear();
  lastErrorCode_ = 0;
  const double size = static_cast<double>(bytes);
  const double total = used_.load() + size;
  if (total > capacity_.load()) return ChargeResult::OverCapacity;
  used_.store(total);
  return ChargeResult::Charged;
}

void CapacityLedger::Refund(bool ok, std::uint64_t bytes) {
  if (!ok) return;
  const double left = used_.load() - static_cast<double>(bytes);
  used_.store(left > 0.0 ? left : 0.0);
}

}  // namespace zel
