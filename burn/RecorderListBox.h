#pragma once
// The recorder list box as the recorder scan and the commands see it: a sorted list of display
// texts, each entry carrying the recorder it stands for. The window's combo box (control 1006)
// implements it.
//
// Every method runs on the window's thread; other threads reach the list through
// WindowChannel::RunOnWindowThread.

#include <QString>

#include <memory>

namespace zel {

class CDiscRecorder;
struct MediumSummary;

// Position results follow the combo box: -1 means no entry / no selection.
constexpr int kNoListEntry = -1;

class IRecorderListBox {
 public:
  virtual ~IRecorderListBox() = default;
  // Removes every entry (and with it the list's reference to each recorder) and the selection.
  virtual void ResetContent() = 0;
  // Inserts at the sorted position and returns that position.
  virtual int AddString(const QString& text) = 0;
  virtual bool SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) = 0;
  // What the rescan read of the entry's medium.
  virtual void SetItemMedium(int /*pos*/, const MediumSummary& /*medium*/) {}
  virtual int GetCount() const = 0;
  virtual int GetCurSel() const = 0;
  // Selects `pos`; a position outside the list clears the selection and returns kNoListEntry.
  virtual int SetCurSel(int pos) = 0;
  // The entry's recorder, or none when the position is invalid or carries none.
  virtual std::shared_ptr<CDiscRecorder> GetItemData(int pos) const = 0;
  // The entry's display text, empty for an invalid position.
  virtual QString GetText(int pos) const = 0;

  // The rescan's reports to the list's owner: a status text it has just shown, and that it has
  // listed a recorder (after which a status text a scan left behind no longer holds).
  virtual void ScanStatusShown(const QString& /*text*/) {}
  virtual void ScanListedRecorder() {}
};

// The order of a sorted combo box: case-insensitive, and an entry equal to existing ones goes
// after them.
bool RecorderTextLess(const QString& a, const QString& b);

}  // namespace zel
