#pragma once

class QWidget;

namespace zel {

// The burn window's skin: the colours of its captions and check boxes, the background picture,
// the two picture buttons and their image lists, the label fonts, the file list's columns, the
// look of the tree, the list and the bar, and above 96 dpi the moved controls with their scaled
// fonts. GUI thread.

class BurnWindow;
class CBitmapButton;

// The caption colours of a static control or check box, given as each control is made.
void ColourStaticControl(QWidget* control);

// Everything else, once the controls exist: reads the screen resolution (and writes it to the
// run log) and dresses the window for it.
void ApplyBurnWindowSkin(BurnWindow& window);

// The start button's disabled face: this picture of its image list (kBitmapStartDisabled, or
// kBitmapStartBurning while a burn runs). Other pictures are ignored.
void SetStartDisabledPicture(CBitmapButton& start, int bitmapId);

}  // namespace zel
