#include "burn/RecorderListBox.h"

bool RecorderTextLess(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}
