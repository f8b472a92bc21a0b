#pragma once

namespace zel {

// What the plug-in takes from the desktop when its host has not set it up: Qt's own texts (file
// dialogs, message-box buttons) in the user's language, and an icon theme to fall back on so
// rows show the theme's picture for their type. GUI thread.

// Installs Qt's translations for the default locale unless the host's application already
// speaks it (or the language is English), and the file dialog's type names ("Folder") that
// Qt 6.4's catalogues file under another context, and names an installed icon theme as the fallback
// unless the host set one. Called each time a window is created; cheap when nothing changed.
void AdoptDesktopLanguageAndIcons();

// Removes what AdoptDesktopLanguageAndIcons installed (the library is going).
void ReleaseDesktopLanguage();

}  // namespace zel
