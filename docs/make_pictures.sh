#!/usr/bin/env bash
# Renders the pictures of this folder: a simulated game in progress, drawn by
# qelt-swap.exe --preview at 96 and at 144 DPI (a prefix of its own whose
# system DPI is set to 144), and the calibration window over a fake game during
# a drag, taken by the calibration test. Needs both presets built.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(mktemp -d /tmp/qelt-docs-XXXXXX)
trap 'rm -rf "$work"' EXIT

build/linux/tools/logsim/qelt-logsim "$work/root" --chinese --picks 6 --local-slot 8 >/dev/null
python3 - "$work/shot.png" <<'PY'
import sys
sys.path.insert(0, "tests/e2e")
from panel_support import screenshot
screenshot(sys.argv[1], occupied=(0, 1, 2, 3, 5, 6))
PY
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

for dpi in 96 144; do
  export QELT_WINEPREFIX=$repo/build/windows/wineprefix-dpi$dpi
  scripts/wine-run cmd.exe /c echo >/dev/null 2>&1 || true
  WINEPREFIX=$QELT_WINEPREFIX /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$dpi" /f >/dev/null 2>&1
  WINEPREFIX=$QELT_WINEPREFIX /usr/lib/wine/wineserver64 -w
  scripts/wine-run build/windows/src/app/qelt-swap.exe --preview "$(winpath "$work/shot.png")" \
    "$(winpath "$work/panel.bmp")" "$(winpath "$work/root")"
  convert "$work/panel.bmp" -alpha off -strip "docs/panel-${dpi}dpi.png"
  echo "docs/panel-${dpi}dpi.png: $(identify -format '%wx%h' "docs/panel-${dpi}dpi.png")"
done

QELT_CALIBRATION_PICTURE=$repo/docs/calibration-window.png python3 tests/e2e/calibration_test.py \
  build/windows/src/app/qelt-swap.exe build/linux/tools/logsim/qelt-logsim "$repo/build/windows/wineprefix-calibration" \
  build/windows/tools/fakegame/qelt-fakegame.exe >/dev/null
echo "docs/calibration-window.png: $(identify -format '%wx%h' docs/calibration-window.png)"
