#!/bin/sh
# Creates the wine prefix in which the tests run the Windows unpacking tool: a fresh prefix with
# its user folders inside it (not links into the real home), and the Windows UI fonts the tool's
# window asks for replaced by the installed CJK font, so Chinese text is drawn, not boxes. The
# prefix is 32-bit (WINEARCH=win32), as the 32-bit Windows desktops the tool is built for.
#   scripts/wine-prefix.sh PREFIX
set -eu
PREFIX=$1
WINE=$(command -v wine || echo /usr/lib/wine/wine)
export WINEPREFIX="$PREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$PREFIX"
mkdir -p "$PREFIX"
# The first start of a prefix can take long on a loaded machine; it must still end.
timeout 300 "$WINE" wineboot -i >/dev/null 2>&1
for user in "$PREFIX"/drive_c/users/*/; do
  for folder in Desktop Documents Downloads Music Pictures Videos Templates; do
    if [ -L "$user$folder" ]; then
      rm "$user$folder"
      mkdir "$user$folder"
    fi
  done
done
font=$(fc-match -f '%{family[0]}' 'sans-serif:lang=zh-cn' 2>/dev/null || true)
[ -n "$font" ] || font="WenQuanYi Zen Hei"
reg="$PREFIX/settings.reg"
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in "Microsoft YaHei UI" "Microsoft YaHei" "SimSun" "宋体" "NSimSun" "MS Shell Dlg" "MS Shell Dlg 2" \
    "Tahoma" "Segoe UI"; do
    printf '"%s"="%s"\r\n' "$face" "$font"
  done
  # The window test's driver runs in the wine desktop "ZelUnZip" that the test opens for the tool.
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\zelunzip_dialog_driver.exe\\Explorer]\r\n'
  printf '"Desktop"="ZelUnZip"\r\n'
  printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n'
  printf '"ZelUnZip"="640x400"\r\n'
} | iconv -f UTF-8 -t UTF-16 >"$reg"
timeout 120 "$WINE" regedit /S "$reg" >/dev/null 2>&1
timeout 120 "$(dirname "$(readlink -f "$WINE")")/wineserver" -w 2>/dev/null || true
