#pragma once
// The texts of the capacity meter and of the live write figures, and the pacing of the figures.
// Sizes follow layout/FileInfo.h (decimal units, one decimal). GUI thread.

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <optional>

namespace zel {

// "已用 1.2 GB / 可用 3.5 GB".
QString MeterText(double usedBytes, std::uint64_t freeBytes);

// "28 MB/s": whole numbers from 10 up, one decimal below.
QString SpeedText(double bytesPerSecond);
// "1 小时 5 分", "1 分 40 秒", "40 秒".
QString TimeLeftText(std::int64_t seconds);

// The status line's figures while data is written: "正在写入 1.2 GB / 4.0 GB, 28 MB/s, 剩余 1 分
// 40 秒". The speed is measured from the first figures of the write; until a speed is known the
// text names the amounts alone.
class WriteFigures {
 public:
  // The shortest time between two texts.
  static constexpr std::int64_t kIntervalMs = 500;

  // A write is under way: `written` of `total` sectors. A text when one is due, none while the
  // last one is younger than kIntervalMs.
  std::optional<QString> Update(std::int64_t writtenSectors, std::int64_t totalSectors);
  // Whether figures are shown (an Update gave a text since the last End).
  bool Active() const { return active_; }
  // The write ended: the next Update starts afresh.
  void End();

  // The text for these amounts at this speed (0: not known yet).
  static QString Text(std::int64_t writtenBytes, std::int64_t totalBytes, double bytesPerSecond);

 private:
  bool active_ = false;
  QElapsedTimer sinceStart_;
  QElapsedTimer sinceLast_;
  std::int64_t startBytes_ = 0;
};

}  // namespace zel
