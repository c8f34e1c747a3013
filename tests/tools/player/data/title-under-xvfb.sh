#!/usr/bin/env bash
# Shows the player's window under Xvfb with a window manager and prints the
# window's _NET_WM_NAME once the title carries a measured frame rate.
# Usage: title-under-xvfb.sh SCRATCH PLAYER LANG [PLAYER ARGS...]
set -u
dir=$1 player=$2 lang=$3
shift 3
# Another test's X server on the same machine may be ending as this one
# starts on the display it gave up, and take the window manager's first
# connection down with it: the server and the window manager are started
# again until the manager runs on a server that answers.
# The title tests start their servers one at a time (the lock is the
# user's own file, held until the script ends), and a failed start waits a
# little longer before each new attempt.
exec 9>>"${TMPDIR:-/tmp}/tovalune-title-xvfb-$(id -u).lock"
command -v flock >/dev/null && flock -w 120 9
xvfb= wm=
trap 'kill $wm $xvfb 2>/dev/null; wait $wm $xvfb 2>/dev/null' EXIT
ready=
for attempt in 1 2 3 4 5 6; do
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>>"$dir/xvfb.log" &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
  if [ -s "$dir/display" ]; then
    export DISPLAY=":$(cat "$dir/display")"
    openbox >>"$dir/wm.log" 2>&1 &
    wm=$!
    for _ in $(seq 200); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then ready=1; break; fi
      kill -0 $wm 2>/dev/null || break
      sleep 0.05
    done
  fi
  [ -n "$ready" ] && break
  kill $wm $xvfb 2>/dev/null
  wait $wm $xvfb 2>/dev/null
  wm= xvfb=
  sleep "0.$((attempt * 2))"
done
if [ -z "$ready" ]; then
  echo "Xvfb with a window manager did not start" >&2
  tail -n 5 "$dir/xvfb.log" "$dir/wm.log" >&2 2>/dev/null
  exit 3
fi
# In a sanitizer build the X11 stack's own allocations, held by libraries SDL
# has unloaded by exit, would read as leaks of unknown modules: not checked here.
env -u SDL_VIDEODRIVER LANG="$lang" LC_ALL= SDL_AUDIODRIVER=dummy ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$player" "$@" 2>"$dir/player.err" &
p=$!
title=
# Up to a minute: a loaded machine (a 2-core CI running the suite in
# parallel) may take long to show the first measured rate.
for _ in $(seq 1200); do
  id=$(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')
  if [ -n "$id" ]; then
    title=$(LC_ALL=C.UTF-8 xprop -id "$id" _NET_WM_NAME 2>/dev/null)
    case "$title" in *[1-9]" fps"*) break ;; esac
  fi
  sleep 0.05
done
kill -TERM $p 2>/dev/null
wait $p
echo "rc=$?"
printf '%s\n' "$title"
