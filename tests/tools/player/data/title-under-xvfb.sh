#!/usr/bin/env bash
# Shows the player's window under Xvfb with a window manager and prints the
# window's _NET_WM_NAME once the title carries a measured frame rate.
# Usage: title-under-xvfb.sh SCRATCH PLAYER LANG [PLAYER ARGS...]
set -u
dir=$1 player=$2 lang=$3
shift 3
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 3; }
export DISPLAY=":$(cat "$dir/display")"
openbox >"$dir/wm.log" 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null; wait $wm $xvfb 2>/dev/null' EXIT
for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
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
