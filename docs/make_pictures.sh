#!/usr/bin/env bash
# Renders the pictures of this folder: a simulated game in progress, drawn by
# qelt-swap.exe --preview at 96 and at 144 DPI (a prefix of its own whose
# system DPI is set to 144), the platform-path dialog, the calibration window
# over a fake game during a drag (taken by the calibration test), the room
# dialog at both DPIs, and the panel after a crash and with its menu open.
# Needs both presets built (the Windows one with its test tools:
# qelt-fakegame, qelt-test-probe).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(mktemp -d /tmp/qelt-docs-XXXXXX)
trap 'rm -rf "$work"' EXIT

build/linux/tools/logsim/qelt-logsim "$work/log" --chinese --picks 6 --local-slot 8 >/dev/null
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
    "$(winpath "$work/panel.bmp")" "$(winpath "$work/log")"
  convert "$work/panel.bmp" -alpha off -strip "docs/panel-${dpi}dpi.png"
  echo "docs/panel-${dpi}dpi.png: $(identify -format '%wx%h' "docs/panel-${dpi}dpi.png")"
done

# The first-run platform-path dialog, on a display of its own.
python3 docs/platform_path_picture.py docs/platform-path-dialog.png

# The room dialog at both DPIs: the real panel follows a simulated game, a
# qelt-room-bot teammate hosts a room on a local qelt-room-server, and the
# dialog joins it and pairs; the picture is the dialog window.
server_log=$work/room-server.log
build/linux/server/qelt-room-server --listen 127.0.0.1:0 --rate 0 --rate-bytes 0 --failed-joins 0 --create-limit 0 >"$server_log" 2>&1 &
server_pid=$!
xvfb_pid=""
trap 'kill $server_pid 2>/dev/null || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q '^listening on' "$server_log" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$server_log")
[ -n "$port" ] || { echo "qelt-room-server did not start" >&2; cat "$server_log" >&2; exit 1; }
answer=$work/xvfb-display
mkfifo "$answer"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$answer" >/dev/null 2>&1 &
xvfb_pid=$!
read -r n <"$answer"
export DISPLAY=":$n"
for dpi in 96 144; do
  export QELT_WINEPREFIX=$repo/build/windows/wineprefix-dpi$dpi
  # Wine draws the caption and frame itself: there is no window manager to draw them.
  WINEPREFIX=$QELT_WINEPREFIX /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ \
    /d N /f >/dev/null 2>&1
  WINEPREFIX=$QELT_WINEPREFIX /usr/lib/wine/wineserver64 -w
  appdata=$(ls -d "$QELT_WINEPREFIX"/drive_c/users/*/AppData/Local | head -n 1)
  mkdir -p "$appdata/QeltHeroSwap"
  printf '[platform]\r\nlogRoot=%s\r\n[room]\r\nserviceUrl=http://127.0.0.1:%s/api\r\n' "$(winpath "$work/log")" "$port" \
    >"$appdata/QeltHeroSwap/prototype.ini"
  scripts/wine-run build/windows/src/app/qelt-swap.exe >/dev/null 2>&1 &
  python3 tests/e2e/room_scene.py --native-build build/linux --windows-build build/windows \
    --url "http://127.0.0.1:$port/api" --root "$work/log" --slot 7 --dialog-png "$work/dialog.png"
  WINEPREFIX=$QELT_WINEPREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  convert "$work/dialog.png" -alpha off -strip "docs/room-dialog-${dpi}dpi.png"
  echo "docs/room-dialog-${dpi}dpi.png: $(identify -format '%wx%h' "docs/room-dialog-${dpi}dpi.png")"
done

QELT_CALIBRATION_PICTURE=$repo/docs/calibration-window.png python3 tests/e2e/calibration_test.py \
  build/windows/src/app/qelt-swap.exe build/linux/tools/logsim/qelt-logsim "$repo/build/windows/wineprefix-calibration" \
  build/windows/tools/fakegame/qelt-fakegame.exe >/dev/null
echo "docs/calibration-window.png: $(identify -format '%wx%h' docs/calibration-window.png)"

# The panel on the start after a crash (the footer's notice) and its menu with "导出诊断信息…".
python3 docs/diagnostics_pictures.py
