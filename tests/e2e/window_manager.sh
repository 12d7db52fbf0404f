# Sourced by the scripts that run tests inside xvfb-run: starts openbox, stops it on exit and
# waits until it manages the screen, so windows are placed, limited and minimised as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; wait $wm 2>/dev/null || true' EXIT
# A busy machine may take a while to start it; tests that need it fail in ways that hide why, so
# its absence is said.
managing() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in $(seq 300); do
  managing && break
  sleep 0.1
done
managing || echo "openbox does not manage the screen after 30 s; going on without it" >&2
