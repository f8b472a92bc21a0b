/*
 * Holds the password dialog's controls and classification levels as constant tables and hands them
 * out by reference or span, without copying.
 */
#include "resources/PwdDialogTable.h"

#include "resources/BitmapIds.h"

#include <array>

namespace zel {

namespace {

using namespace pwdcontrols;

// The ids are unique only within this dialog: 1005 and 1006 also belong to controls of the burn
// window.
const std::array<PwdControlDesc, 6> kPwdControls{{
    {kPasswordEdit, PwdControlKind::MaskedEdit, u"", QRect(77, 54, 114, 12), true},
    {kConfirmEdit, PwdControlKind::MaskedEdit, u"", QRect(77, 76, 114, 12), true},
    {kLevelCombo, PwdControlKind::DropDownList, u"", QRect(77, 98, 114, 12), true},
    {kOkButton, PwdControlKind::OwnerDrawButton, u"确定", QRect(61, 127, 50, 14), true},
    {kCancelButton, PwdControlKind::OwnerDrawButton, u"取消", QRect(137, 127, 50, 14), true},
    {kCloseButton, PwdControlKind::OwnerDrawButton, u"", QRect(197, 3, 27, 14), false},
}};

// No size is given here because the background picture sets it, 340 × 240 in kPluginBitmaps.
const PwdDialogDesc kPwdDialog{kPwdDialogId, u"MS Shell Dlg", 8, kBitmapPasswordBackground, kPwdControls};

const std::array<PwdLevelChoice, 5> kLevels{{
    {u"默认", u""},
    {u"非密", u"非密"},
    {u"秘密", u"秘密"},
    {u"机密", u"机密"},
    {u"绝密", u"绝密"},
}};

}  // namespace

const PwdDialogDesc& PwdDialogTemplate() { return kPwdDialog; }

std::span<const PwdLevelChoice> PwdLevelChoices() { return kLevels; }

}  // namespace zel
