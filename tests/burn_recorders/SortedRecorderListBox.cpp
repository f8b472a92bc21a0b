#include "burn_recorders/SortedRecorderListBox.h"

#include "burn/DiscRecorder.h"

#include <algorithm>

using namespace zel;


void SortedRecorderListBox::ResetContent() {
  entries_.clear();
  selection_ = kNoListEntry;
}

int SortedRecorderListBox::AddString(const QString& text) {
  const auto at =
      std::upper_bound(entries_.begin(), entries_.end(), text,
                       [](const QString& t, const Entry& e) { return RecorderTextLess(t, e.text); });
  const int pos = static_cast<int>(at - entries_.begin());
  entries_.insert(at, Entry{text, nullptr});
  if (selection_ >= pos) ++selection_;
  return pos;
}

bool SortedRecorderListBox::SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) {
  if (!Valid(pos)) return false;
  entries_[static_cast<size_t>(pos)].recorder = std::move(recorder);
  return true;
}

int SortedRecorderListBox::GetCount() const { return static_cast<int>(entries_.size()); }

int SortedRecorderListBox::GetCurSel() const { return selection_; }

int SortedRecorderListBox::SetCurSel(int pos) {
  selection_ = Valid(pos) ? pos : kNoListEntry;
  return selection_;
}

std::shared_ptr<CDiscRecorder> SortedRecorderListBox::GetItemData(int pos) const {
  return Valid(pos) ? entries_[static_cast<size_t>(pos)].recorder : nullptr;
}

QString SortedRecorderListBox::GetText(int pos) const {
  return Valid(pos) ? entries_[static_cast<size_t>(pos)].text : QString();
}

bool SortedRecorderListBox::Valid(int pos) const { return pos >= 0 && pos < GetCount(); }
