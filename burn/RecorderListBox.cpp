/*
 * Orders display texts; ones differing only in case compare as equal.
 */
#include "burn/RecorderListBox.h"

namespace zel {

bool RecorderTextLess(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

}  // namespace zel
