#!/usr/bin/env bash
# Runs a command on the X display $DISPLAY with openbox managing its windows, as on a desktop:
# starts openbox, waits until it manages the screen, runs the command and stops openbox. Fails at
# once, saying why, when openbox is missing, does not manage the screen within 20 s, or is gone
# when the command ends.
set -euo pipefail
if ! command -v openbox >/dev/null; then
  echo "with_openbox: openbox is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
home=$(mktemp -d)
wm=
trap '[ -n "$wm" ] && kill "$wm" 2>/dev/null; rm -rf "$home"' EXIT
# Its own empty configuration folder: openbox's defaults, whatever the user's desktop has. What it
# says goes to a log, shown when it fails.
XDG_CONFIG_HOME="$home" openbox --sm-disable --startup "touch $home/managing" >"$home/openbox.log" 2>&1 &
wm=$!
fail() {
  echo "with_openbox: $1" >&2
  cat "$home/openbox.log" >&2
  exit 1
}
for _ in $(seq 200); do
  [ -e "$home/managing" ] && break
  kill -0 "$wm" 2>/dev/null || fail "openbox exited before it managed the screen"
  sleep 0.1
done
[ -e "$home/managing" ] || fail "openbox did not manage the screen within 20 s"
status=0
"$@" || status=$?
if ! kill -0 "$wm" 2>/dev/null; then
  echo "with_openbox: openbox was gone before the run ended" >&2
  cat "$home/openbox.log" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
