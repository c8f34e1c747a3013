#!/usr/bin/env bash
# The installer under Wine, in the (64-bit) prefix WINEPREFIX names: a
# silent install puts both modules, each with data.dig beside it, into
# Program Files and registers each in its own registry view; installing
# again into another folder (/D=) replaces the first installation; the
# silent uninstaller unregisters both and removes every file and key.
#   win32/test-installer.sh SETUP.exe BIN32 BIN64
set -euo pipefail
setup="$1"
bin32="$2"
bin64="$3"
failures=0
pass() { echo "test: PASS installer: $*"; }
fail() {
  echo "test: FAIL installer: $*"
  failures=$((failures + 1))
}
check() {
  local name="$1"
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
fails() { ! "$@"; }
q() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }  # the view is the last argument
exists() { wine reg query "$1" "$2" >/dev/null 2>&1; }
count() { q 'HKCR\CLSID' "$1" | grep -c '^HKEY_CLASSES_ROOT\\CLSID\\' || true; }
server() { q "HKCR\\CLSID\\$clsid\\InprocServer32" /ve "$1" | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p'; }
clsid='{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}'
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovalune'
effects='HKLM\SOFTWARE\Microsoft\MediaPlayer\Objects\Effects\Tovalune_Download\Properties'

programFiles="$(wine cmd /c 'echo %ProgramFiles(x86)%' 2>/dev/null | tr -d '\r')"
[ "$programFiles" = '%ProgramFiles(x86)%' ] && { fail "the prefix is not 64-bit"; exit 1; }
before32="$(count /reg:32)"
before64="$(count /reg:64)"

# installed WINFOLDER: both modules there, each registered in its own view.
installed() {
  local win="$1" unix
  unix="$(winepath -u "$win" | tr -d '\r')"
  check "$win: the 32-bit DLL" cmp "$unix/Tovalune_Download.dll" "$bin32/Tovalune_Download.dll"
  check "$win: data.dig beside it" cmp "$unix/data.dig" "$bin32/data.dig"
  check "$win: the 64-bit DLL in x64" cmp "$unix/x64/Tovalune_Download.dll" "$bin64/Tovalune_Download.dll"
  check "$win: data.dig beside it" cmp "$unix/x64/data.dig" "$bin64/data.dig"
  check "$win: the uninstaller" test -f "$unix/Uninstall.exe"
  check "$win: 32-bit view: InprocServer32 names the 32-bit DLL" [ "$(server /reg:32)" = "$win\\Tovalune_Download.dll" ]
  check "$win: 64-bit view: InprocServer32 names the 64-bit DLL" [ "$(server /reg:64)" = "$win\\x64\\Tovalune_Download.dll" ]
  check "$win: the Effects entry in both views" eval 'exists "$effects" /reg:32 && exists "$effects" /reg:64'
  check "$win: one more subkey of HKCR\\CLSID in each view" \
    [ "$(count /reg:32) $(count /reg:64)" = "$((before32 + 1)) $((before64 + 1))" ]
  check "$win: the uninstall entry names the folder" \
    [ "$(q "$uninstallKey" /v InstallLocation /reg:32 | sed -n 's/^ *InstallLocation *REG_SZ *//p')" = "$win" ]
}

first="$programFiles\\Brenvik\\Tovalune"
check "silent install" wine "$(winepath -w "$setup" | tr -d '\r')" /S
wineserver -w
installed "$first"

# Again, into another folder: the first installation goes.
# /D= takes the rest of the command line unquoted, and Wine quotes an
# argument with a space: a folder without one.
second='C:\Visualizers\Tovalune'
check "silent install into another folder" wine "$(winepath -w "$setup" | tr -d '\r')" /S "/D=$second"
wineserver -w
installed "$second"
check "the first folder removed" fails test -e "$(winepath -u "$first" | tr -d '\r')"
check "the first maker's folder removed" fails test -e "$(winepath -u "$programFiles\\Brenvik" | tr -d '\r')"

# The uninstaller copies itself to the temporary folder and returns at once.
check "silent uninstall started" wine "$second\\Uninstall.exe" /S
wineserver -w
check "every file removed" fails test -e "$(winepath -u "$second" | tr -d '\r')"
for view in /reg:32 /reg:64; do
  check "$view: the class key removed" fails exists "HKCR\\CLSID\\$clsid" $view
  check "$view: the Effects entry removed" fails exists 'HKLM\SOFTWARE\Microsoft\MediaPlayer\Objects\Effects\Tovalune_Download' $view
done
check "the uninstall entry removed" fails exists "$uninstallKey" /reg:32
check "HKCR\\CLSID back to its count in each view" [ "$(count /reg:32) $(count /reg:64)" = "$before32 $before64" ]
[ "$failures" -eq 0 ]
