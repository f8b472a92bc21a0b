#include "ui/WriteFigures.h"

#include "layout/FileInfo.h"
#include "platform/BurnPlatform.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr const char* kSpeedUnits[] = {"kB/s", "MB/s", "GB/s"};
// Below this long a speed is too unsteady to show.
constexpr std::int64_t kFirstSpeedMs = 1000;

}  // namespace

QString MeterText(double usedBytes, std::uint64_t freeBytes) {
  const auto used = static_cast<std::uint64_t>(std::max(0.0, usedBytes));
  return QStringLiteral("已用 %1 / 可用 %2").arg(SizeTextFor(used), SizeTextFor(freeBytes));
}

QString SpeedText(double bytesPerSecond) {
  double value = std::max(0.0, bytesPerSecond) / 1000;
  std::size_t unit = 0;
  // 999.5 is where rounding would show 1000: 999,600 bytes/s is 999.6 kB/s and moves on to "1.0
  // MB/s". The last unit takes all larger values.
  while (value >= 999.5 && unit + 1 < std::size(kSpeedUnits)) {
    value /= 1000;
    ++unit;
  }
  const QLocale locale;
  // From 9.95 one decimal would round to 10.0, so 9.96 prints as 10 and 9.94 as 9.9.
  const QString number = value >= 9.95 ? locale.toString(qRound64(value)) : locale.toString(value, 'f', 1);
  return number + QLatin1Char(' ') + QLatin1StringView(kSpeedUnits[unit]);
}

QString TimeLeftText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  if (seconds >= 3600) return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
  if (seconds >= 60) return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
  return QStringLiteral("%1 秒").arg(seconds);
}

QString WriteFigures::Text(std::int64_t writtenBytes, std::int64_t totalBytes, double bytesPerSecond) {
  const auto written = static_cast<std::uint64_t>(std::max<std::int64_t>(0, writtenBytes));
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, totalBytes));
  QString text = QStringLiteral("正在写入 %1 / %2").arg(SizeTextFor(written), SizeTextFor(total));
  if (bytesPerSecond <= 0) return text;
  // The subtraction is unsigned and would wrap if more than the total were written; the time left
  // is 0 then.
  const double left = total > written ? double(total - written) / bytesPerSecond : 0;
  return text +
         QStringLiteral(", %1, 剩余 %2").arg(SpeedText(bytesPerSecond), TimeLeftText(std::llround(left)));
}

std::optional<QString> WriteFigures::Update(std::int64_t writtenSectors, std::int64_t totalSectors) {
  const std::int64_t written = writtenSectors * kSectorSize;
  if (!active_) {
    active_ = true;
    sinceStart_.start();
    sinceLast_.start();
    startBytes_ = written;
    return Text(written, totalSectors * kSectorSize, 0);
  }
  if (sinceLast_.elapsed() < kIntervalMs) return std::nullopt;
  sinceLast_.restart();
  const std::int64_t ms = sinceStart_.elapsed();
  // 30,000,000 bytes in 1500 ms give 20,000,000 bytes/s, shown as "20 MB/s". During the first
  // second the speed is 0, which makes Text leave it out.
  const double speed = ms >= kFirstSpeedMs ? double(written - startBytes_) * 1000.0 / double(ms) : 0;
  return Text(written, totalSectors * kSectorSize, speed);
}

void WriteFigures::End() { active_ = false; }

}  // namespace zel
