#!/bin/sh
# A short demonstration of the burn window without a display: makes a few sample files, then,
# through the host's script mode, burns them to a virtual blank DVD+R, then burns them again as a
# secure (password-protected) package, printing what the window shows and saving screenshots.
# Usage: scripts/demo.sh BUILD_DIR
set -eu
BUILD=${1:?usage: scripts/demo.sh BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STAGE="$BUILD/stage"
DATA="${XDG_DATA_HOME:-$HOME/.local/share}/ZelBurnCtlUI"
DEMO="$DATA/Demo"
SAMPLES="$DEMO/samples"
SHOTS="$DEMO/screenshots"
DISC="$DEMO/demo-disc.iso"

rm -rf "$SAMPLES" "$SHOTS"
mkdir -p "$SAMPLES/Project/docs" "$SAMPLES/Project/pictures" "$SHOTS"
printf 'Quarterly report\n\nAll figures are samples.\n' > "$SAMPLES/report.txt"
printf 'Name,Amount\nAlpha,10\nBeta,20\n' > "$SAMPLES/figures.csv"
printf '# Project\nA folder burned with everything in it.\n' > "$SAMPLES/Project/README.md"
printf 'Notes of the project.\n' > "$SAMPLES/Project/docs/notes.txt"
head -c 200000 /dev/urandom > "$SAMPLES/Project/pictures/photo.jpg"

# The demonstration password is only typed into the dialog; it is never stored or printed.
SCRIPT="$DEMO/demo.zel"
cat > "$SCRIPT" <<SCRIPT_END
recorders-wait 1 10000
recorder "Demo DVD Writer"
title Demo_Disc
add-files "$SAMPLES/report.txt" "$SAMPLES/figures.csv"
add-folder "$SAMPLES/Project"
screenshot "$SHOTS/1-layout.png"
start
wait-finished 120000
screenshot "$SHOTS/2-after-plain-burn.png"
# The medium was ejected and put back: let the recorder list be rebuilt, then pick the disc again.
wait 1500
recorder "Demo DVD Writer"
policy 0,1,0,0
add-files "$SAMPLES/report.txt"
add-folder "$SAMPLES/Project"
start
screenshot "$SHOTS/3-password-dialog.png"
password "Demo#2026-pass" level 机密
wait-finished 120000
screenshot "$SHOTS/4-after-secure-burn.png"
dump
SCRIPT_END

export QT_QPA_PLATFORM=offscreen
echo "Demonstration: a plain burn and a secure burn to a virtual DVD+R (no display, so the window runs offscreen)."
set +e
# A fresh blank medium of its own, so the demonstration never touches the default disc.
"$STAGE/zelburn-host" --virtual "name=demo,type=DVD+R,state=blank,file=$DISC,product=Demo DVD Writer" \
  --script "$SCRIPT" 2>"$DEMO/host.log" | python3 "$ROOT/scripts/demo-report.py"
status=$?
set -e
cat <<INFO

Where things are:
  disc image (the virtual DVD+R)   $DISC
    read it with:  xorriso -indev "$DISC" -ls /   or   7z l "$DISC"
  screenshots of the window        $SHOTS/
  audit store (one JSON line each) $STAGE/Data/Audit/ZelZSAudit.jsonl
  run log                          $STAGE/log/
  host messages                    $DEMO/host.log
To read the secure package back: extract File.dat from the image (7z x "$DISC" -o<folder>),
then run  $STAGE/Data/Burn/zelunzip <folder>/File.dat <destination>  and type the password
(the disc's ZelUnZip.exe is the same tool for Windows).
INFO
exit $status
