#!/usr/bin/env bash
# The Windows leg's tests, in a fresh Wine prefix: for each width the
# registration cases (regsvr32 and reg query against the count of HKCR\CLSID
# subkeys), the test host (COM, rendering, Invoke, the property page,
# unloading), the frame checksums against the Linux build's, and the
# installer (when built).
#   win32/test.sh LINUXBUILD [FRAMES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="$(realpath "$1")"
frames="${2:-2000}"
work="$root/build-wine"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# A crash would start the debugger, which hangs without a display; Mono and
# Gecko are not needed.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
failures=0
pass() { echo "test: PASS $*"; }
fail() {
  echo "test: FAIL $*"
  failures=$((failures + 1))
}
fails() { ! "$@"; }
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name="$1"
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# ---- a fresh prefix with the null graphics driver ----
rm -rf "$work"
mkdir -p "$work"
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
wineserver -k || true
wineserver -w

# ---- the Linux list ----
c++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -I"$root/platform/include" -I"$root" \
  "$root/win32/session/LinuxSession.cpp" "$root"/drive/*.cpp -L"$linux/bin" -ltvlplatform -lfftw3f \
  -Wl,-rpath,"$linux/bin" \
  -o "$work/tovalune-linux-session"
cmake --build "$linux" --target Tovalune_Download artwork-data >/dev/null
"$work/tovalune-linux-session" "$linux/bin/Tovalune_Download.dll" "$work/linux.txt" "$frames"
pass "Linux session of $frames frames rendered"

clsid='{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}'
classKey="HKCR\\CLSID\\$clsid"
effectsKey='HKLM\SOFTWARE\Microsoft\MediaPlayer\Objects\Effects'

for width in 32 64; do
  view="/reg:$width"
  out="$root/build-win$width"
  [ -f "$out/bin/Tovalune_Download.dll" ] || { fail "$width-bit: $out/bin/Tovalune_Download.dll not built"; continue; }
  # A folder whose name has a space and a single quote.
  folder="$WINEPREFIX/drive_c/Tovalune Test's/win$width"
  mkdir -p "$folder"
  cp "$out/bin/Tovalune_Download.dll" "$out/bin/data.dig" "$out/bin/tovalune-wintest.exe" "$folder/"
  dll="$(winepath -w "$folder/Tovalune_Download.dll" | tr -d '\r')"

  q() { wine reg query "$@" "$view" 2>/dev/null | tr -d '\r'; }
  count() { q 'HKCR\CLSID' | grep -c '^HKEY_CLASSES_ROOT\\CLSID\\' || true; }
  value() { q "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
  default() { q "$1" /ve | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p'; }
  exists() { wine reg query "$1" "$view" >/dev/null 2>&1; }
  registered() {
    [ "$(default "$classKey")" = "Tovalune_Download Class" ] &&
      [ "$(default "$classKey\\InprocServer32")" = "$dll" ] &&
      [ "$(value "$classKey\\InprocServer32" ThreadingModel)" = Apartment ] &&
      [ "$(default "$classKey\\TypeLib")" = '{5E0B2C60-8A4F-4C3D-9B71-2F6A13D840C5}' ] &&
      [ "$(value "$effectsKey\\Tovalune_Download\\Properties" classid)" = "$clsid" ] &&
      [ "$(value "$effectsKey\\Tovalune_Download\\Properties" name)" = 'res://Tovalune_Download.dll/RT_STRING/#101' ]
  }
  unregistered() { ! exists "$classKey" && ! exists "$effectsKey\\Tovalune_Download" && exists "$effectsKey"; }

  before="$(count)"
  check "$width-bit: regsvr32 from a path with a space and a quote" wine regsvr32 /s "$dll"
  check "$width-bit: the entries written, the path stored unchanged" registered
  check "$width-bit: one more subkey of HKCR\\CLSID" [ "$(count)" = $((before + 1)) ]
  wine reg add "$classKey\\Extra" /v left /d over /f "$view" >/dev/null
  check "$width-bit: registering twice" wine regsvr32 /s "$dll"
  check "$width-bit: the second registration rebuilt the class key" fails exists "$classKey\\Extra"
  check "$width-bit: still one set of entries" [ "$(count)" = $((before + 1)) ]

  # The test host, on the registered module.
  host="$(winepath -w "$folder/tovalune-wintest.exe" | tr -d '\r')"
  list="$work/win$width.txt"
  if wine "$host" "$dll" "$(winepath -w "$list" | tr -d '\r')" "$(winepath -w "$out/rc/resources.expect" | tr -d '\r')" \
    "$frames" | tr -d '\r' | tee "$work/wintest$width.log" | grep -v ' PASS '; then :; fi
  check "$width-bit: every check of the test host" grep -q "wintest: \([0-9]*\) of \1 checks passed" "$work/wintest$width.log"
  grep -c ' PASS ' "$work/wintest$width.log" | sed "s/^/test: $width-bit test host checks passed: /"
  if "$root/win32/compare-checksums.sh" "$work/linux.txt" "$list"; then
    pass "$width-bit: $frames frames identical to Linux"
  else
    fail "$width-bit: frames differ from Linux"
  fi

  check "$width-bit: regsvr32 /u" wine regsvr32 /s /u "$dll"
  check "$width-bit: the entries removed, CLSID and Effects kept" unregistered
  check "$width-bit: HKCR\\CLSID back to its count" [ "$(count)" = "$before" ]
  check "$width-bit: unregistering twice succeeds" wine regsvr32 /s /u "$dll"
  check "$width-bit: HKCR\\CLSID still at its count" [ "$(count)" = "$before" ]

  # A subkey the script does not name, under the class key.
  wine regsvr32 /s "$dll"
  wine reg add "$classKey\\Foreign" /v x /d y /f "$view" >/dev/null
  check "$width-bit: unregistering fails at the foreign subkey" fails wine regsvr32 /s /u "$dll"
  check "$width-bit: the foreign subkey left alone" exists "$classKey\\Foreign"
  check "$width-bit: the Effects entries left in place" exists "$effectsKey\\Tovalune_Download\\Properties"
  wine reg delete "$classKey\\Foreign" /f "$view" >/dev/null
  check "$width-bit: unregistering once it is gone" wine regsvr32 /s /u "$dll"
  check "$width-bit: HKCR\\CLSID back to its count at the end" [ "$(count)" = "$before" ]
done

if [ -f "$root/build-win32/Tovalune-Setup.exe" ]; then
  "$root/win32/test-installer.sh" "$root/build-win32/Tovalune-Setup.exe" || failures=$((failures + 1))
fi

wineserver -k || true
if [ "$failures" -ne 0 ]; then
  echo "test: $failures failed"
  exit 1
fi
echo "test: all passed"
