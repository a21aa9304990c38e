#!/usr/bin/env bash
# Takes the README's picture of a pyramid's web page: draws a 3000 x 2000
# landscape with ImageMagick, makes its pyramid with the given trelvi and
# has headless Chromium take an 800 x 600 screenshot of the page opened
# from the disk, with no network:
#   bash scripts/pyramid-page-picture.sh TRELVI OUT.png
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 TRELVI OUT.png" >&2
  exit 2
fi
trelvi=$(realpath "$1")
out=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert -size 3000x2000 gradient:'#10194a-#ff9a5a' \
  -fill '#ffd27a' -draw 'circle 1900,1150 1900,905' \
  -fill '#fff4cc' -draw 'circle 1900,1150 1900,940' \
  -fill '#5b2a55' -draw 'polygon 0,1300 350,900 700,1150 1050,780 1500,1200 1800,1000 2250,1250 2600,850 3000,1150 3000,2000 0,2000' \
  -fill '#2e1838' -draw 'polygon 0,1500 500,1150 900,1420 1300,1200 1750,1500 2200,1250 2700,1450 3000,1300 3000,2000 0,2000' \
  -fill '#150b1e' -draw 'polygon 0,1750 600,1600 1200,1720 1900,1580 2500,1700 3000,1620 3000,2000 0,2000' \
  -blur 0x1.5 -depth 8 rgb:sunset_3000X2000.raw
mkdir site
"$trelvi" pyramid sunset_3000X2000.raw -o site/ -q

# --kiosk: the page is laid out in the whole window, as the screenshot is.
mkdir profile
HOME=$work chromium --headless --no-sandbox --disable-gpu --disable-quic \
  --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync "--host-resolver-rules=MAP * ~NOTFOUND" \
  --user-data-dir="$work/profile" --window-size=800,600 --kiosk \
  --virtual-time-budget=10000 --screenshot="$out" \
  "file://$work/site/sunset.html" >/dev/null 2>&1
echo "$out"
