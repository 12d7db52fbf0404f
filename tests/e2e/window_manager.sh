# Sourced by the scripts that run tests inside xvfb-run: starts openbox, stops it on exit and
# waits until it manages the screen, so windows are placed, limited and minimised as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; wait $wm 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
