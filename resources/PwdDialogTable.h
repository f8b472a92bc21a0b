#pragma once
// The password dialog's description (template 136): its controls with ids, kinds, captions and
// dialog-unit rectangles, and the classification levels its drop-down offers. The dialog is built
// from this table, and code and tests find each control by the id given here (the widget's object
// name is the id's decimal text).

#include <QRect>

#include <span>

namespace zel {

namespace pwdcontrols {

inline constexpr int kPwdDialogId = 136;
inline constexpr int kOkButton = 1;
inline constexpr int kCancelButton = 2;
inline constexpr int kPasswordEdit = 1005;
inline constexpr int kConfirmEdit = 1006;
inline constexpr int kCloseButton = 1014;
// The classification level, on the row the background labels "密级：".
inline constexpr int kLevelCombo = 1015;

// The dialog's results besides the buttons' own ids.
inline constexpr int kResultOk = kOkButton;
inline constexpr int kResultCancel = kCancelButton;
inline constexpr int kResultClose = kCloseButton;

}  // namespace pwdcontrols

enum class PwdControlKind {
  MaskedEdit,       // password input, scrolls horizontally
  OwnerDrawButton,  // a bitmap button
  DropDownList,     // a combo box without an edit field
};

struct PwdControlDesc {
  int id;
  PwdControlKind kind;
  const char16_t* caption;  // empty for none
  QRect dialogUnits;        // x, y, width, height
  bool tabStop;
};

struct PwdDialogDesc {
  int id;
  const char16_t* fontFace;
  int fontPoints;
  int backgroundBitmap;                      // the dialog is the size of this picture, which paints all of it
  std::span<const PwdControlDesc> controls;  // in tab order
};

// One entry of the level drop-down: what it shows and the level text it stands for.
struct PwdLevelChoice {
  const char16_t* shown;
  const char16_t* level;
};

const PwdDialogDesc& PwdDialogTemplate();
// In list order; the first is the default.
std::span<const PwdLevelChoice> PwdLevelChoices();

}  // namespace zel
