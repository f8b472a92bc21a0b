#pragma once
// The recorder list box without a window: a sorted list in the order of the window's combo box,
// for the tests of the recorder scan, the device watch and the burn worker.

#include "burn/RecorderListBox.h"

#include <QString>

#include <memory>
#include <vector>

using namespace zel;


class SortedRecorderListBox : public IRecorderListBox {
 public:
  void ResetContent() override;
  int AddString(const QString& text) override;
  bool SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) override;
  int GetCount() const override;
  int GetCurSel() const override;
  int SetCurSel(int pos) override;
  std::shared_ptr<CDiscRecorder> GetItemData(int pos) const override;
  QString GetText(int pos) const override;

 private:
  struct Entry {
    QString text;
    std::shared_ptr<CDiscRecorder> recorder;
  };
  bool Valid(int pos) const;

  std::vector<Entry> entries_;
  int selection_ = kNoListEntry;
};
