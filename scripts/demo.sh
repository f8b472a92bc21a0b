#!/bin/sh
# A short demonstration of the burn window without a display: makes a few sample files, then,
# through the host's script mode, burns them to a virtual blank DVD+R, then burns them again as a
# secure (password-protected) package to a blank DVD+R of its own in a second virtual recorder,
# printing what the window shows and saving screenshots, and at the end the two images it burned,
# the password it used and how to open the package.
# Usage: scripts/demo.sh BUILD_DIR   (ZEL_DEMO_PASSWORD sets the password of the secure burn)
set -eu
BUILD=${1:?usage: scripts/demo.sh BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STAGE="$BUILD/stage"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}/ZelBurnCtlUI"
DEMO="$DATA/Demo"
SAMPLES="$DEMO/samples"
SHOTS="$DEMO/screenshots"
DISC="$DEMO/demo-disc.iso"
SECURE_DISC="$DEMO/demo-secure-disc.iso"
OPENED="$DEMO/opened"
# At least 10 characters with digits, letters and special characters, as the dialog asks.
PASSWORD=${ZEL_DEMO_PASSWORD:-Demo#2026-pass}
# As one quoted script word.
PASSWORD_WORD=$(printf '%s' "$PASSWORD" | sed 's/[\\"]/\\&/g')

rm -rf "$SAMPLES" "$SHOTS" "$OPENED" "$DEMO/demo.zel"
mkdir -p "$SAMPLES/Project/docs" "$SAMPLES/Project/pictures" "$SHOTS"
printf 'Quarterly report\n\nAll figures are samples.\n' > "$SAMPLES/report.txt"
printf 'Name,Amount\nAlpha,10\nBeta,20\n' > "$SAMPLES/figures.csv"
printf '# Project\nA folder burned with everything in it.\n' > "$SAMPLES/Project/README.md"
printf 'Notes of the project.\n' > "$SAMPLES/Project/docs/notes.txt"
head -c 200000 /dev/urandom > "$SAMPLES/Project/pictures/photo.jpg"

# The script goes to the host through a pipe, so no file keeps the password.
script() {
  cat <<SCRIPT_END
recorders-wait 2 10000
recorder "Demo DVD Writer"
title Demo_Disc
add-files "$SAMPLES/report.txt" "$SAMPLES/figures.csv"
add-folder "$SAMPLES/Project"
screenshot "$SHOTS/1-layout.png"
start
wait-finished 120000
screenshot "$SHOTS/2-after-plain-burn.png"
# The medium was ejected and put back: let the recorder list be rebuilt. The package goes to the
# blank disc of the other recorder: as a further session of the plain disc it would leave the
# plain files readable beside it.
wait 1500
recorders-wait 2 10000
recorder "Demo Secure Writer"
policy 0,1,0,0
title Demo_Secure
add-files "$SAMPLES/report.txt"
add-folder "$SAMPLES/Project"
start
screenshot "$SHOTS/3-password-dialog.png"
password "$PASSWORD_WORD" level 机密
wait-finished 120000
screenshot "$SHOTS/4-after-secure-burn.png"
dump
SCRIPT_END
}

export QT_QPA_PLATFORM=offscreen
echo "Demonstration: a plain burn and a secure burn to a virtual DVD+R (no display, so the window runs offscreen)."
set +e
# Fresh blank media of their own, so the demonstration never touches the default disc.
script | "$STAGE/zelburn-host" --virtual "name=demo,type=DVD+R,state=blank,file=$DISC,product=Demo DVD Writer" \
  --virtual "name=demo-secure,type=DVD+R,state=blank,file=$SECURE_DISC,product=Demo Secure Writer" \
  --script - 2>"$DEMO/host.log" | python3 "$ROOT/scripts/demo-report.py"
status=$?
set -e
cat <<INFO

The disc images it burned, two virtual DVD+R discs:
  the plain burn (the sample files as they are):
  $DISC
  the secure burn (only the password-protected package and its unpacking tool):
  $SECURE_DISC
  list them:  xorriso -indev "$DISC" -ls /      and   7z l "$SECURE_DISC"
The password of the secure package: $PASSWORD
To open the package, extract the secure disc, then run the unpacking tool's Linux build (the
disc's ZelUnZip.exe is the same tool for Windows) and type the password when it asks:
  7z x -o"$OPENED" "$SECURE_DISC"
  "$STAGE/Data/Burn/zelunzip" "$OPENED/File.dat" "$OPENED/restored"

Also:
  screenshots of the window        $SHOTS/
  audit store (one JSON line each) $STAGE/Data/Audit/ZelZSAudit.jsonl
  run log                          $STAGE/log/
  host messages                    $DEMO/host.log
INFO
exit $status
