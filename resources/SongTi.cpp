#include "resources/SongTi.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QStringList>

#include <cstdint>

namespace zel {

namespace {

// Preferred first: the face itself or its metric-compatible stand-ins (serif Ming faces), then the
// common sans CJK families Linux distributions ship.
constexpr const char* kCandidates[] = {
    "SimSun",
    "NSimSun",
    "宋体",
    "AR PL UMing CN",
    "Noto Serif CJK SC",
    "Source Han Serif SC",
    "WenQuanYi Zen Hei",
    "WenQuanYi Micro Hei",
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "Droid Sans Fallback",
};

QString FindFamily() {
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  for (const char* candidate : kCandidates) {
    const QString name = QString::fromUtf8(candidate);
    for (const QString& family : chinese) {
      if (family.compare(name, Qt::CaseInsensitive) == 0) return family;
    }
  }
  return chinese.isEmpty() ? QString() : chinese.first();
}

}  // namespace

QString SongTiFamily() {
  static QMutex mutex;
  static QString family;
  QMutexLocker lock(&mutex);
  // The font database needs the application object; before it exists nothing is remembered.
  if (family.isEmpty() && QGuiApplication::instance() != nullptr) family = FindFamily();
  return family;
}

int FontPixelHeight(int points, int dpi) {
  const std::int64_t product = std::int64_t{points} * dpi;
  const std::int64_t rounded = product >= 0 ? (product + 36) / 72 : (product - 36) / 72;
  return static_cast<int>(rounded);
}

QFont SongTiFont(int points, int dpiY, QFont::Weight weight) {
  QFont font;
  const QString family = SongTiFamily();
  if (!family.isEmpty()) font.setFamilies({family});
  font.setPixelSize(qMax(1, FontPixelHeight(points, dpiY)));
  font.setWeight(weight);
  return font;
}

}  // namespace zel
