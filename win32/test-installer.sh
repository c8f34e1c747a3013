#!/usr/bin/env bash
# The installer under Wine, in the prefix WINEPREFIX names: a silent install
# puts the DLL and data.dig into Program Files and registers the module; the
# silent uninstaller unregisters it and removes every file and key.
#   win32/test-installer.sh SETUP.exe
set -euo pipefail
setup="$1"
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
q() { wine reg query "$@" /reg:32 2>/dev/null | tr -d '\r'; }
exists() { wine reg query "$1" /reg:32 >/dev/null 2>&1; }
count() { q 'HKCR\CLSID' | grep -c '^HKEY_CLASSES_ROOT\\CLSID\\' || true; }
clsid='{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}'
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovalune'

programFiles="$(wine cmd /c 'echo %ProgramFiles(x86)%' 2>/dev/null | tr -d '\r')"
[ "$programFiles" = '%ProgramFiles(x86)%' ] && programFiles="$(wine cmd /c 'echo %ProgramFiles%' | tr -d '\r')"
folder="$(winepath -u "$programFiles\\Brenvik\\Tovalune" | tr -d '\r')"
installed="$programFiles\\Brenvik\\Tovalune\\Tovalune_Download.dll"
before="$(count)"

check "silent install" wine "$(winepath -w "$setup" | tr -d '\r')" /S
wineserver -w
check "the DLL in Program Files" cmp "$folder/Tovalune_Download.dll" "$(dirname "$setup")/bin/Tovalune_Download.dll"
check "data.dig beside it" cmp "$folder/data.dig" "$(dirname "$setup")/bin/data.dig"
check "the uninstaller beside them" test -f "$folder/Uninstall.exe"
check "registered: InprocServer32 names the installed DLL" \
  [ "$(q "HKCR\\CLSID\\$clsid\\InprocServer32" /ve | sed -n 's/^ *(Default) *REG_SZ *//p')" = "$installed" ]
check "registered: the Effects entry" exists 'HKLM\SOFTWARE\Microsoft\MediaPlayer\Objects\Effects\Tovalune_Download\Properties'
check "the uninstall entry" exists "$uninstallKey"
check "one more subkey of HKCR\\CLSID" [ "$(count)" = $((before + 1)) ]

# The uninstaller copies itself to the temporary folder and returns at once.
check "silent uninstall started" wine "$programFiles\\Brenvik\\Tovalune\\Uninstall.exe" /S
wineserver -w
check "every file removed" fails test -e "$folder"
check "the maker's folder removed" fails test -e "$(dirname "$folder")"
check "the class key removed" fails exists "HKCR\\CLSID\\$clsid"
check "the Effects entry removed" fails exists 'HKLM\SOFTWARE\Microsoft\MediaPlayer\Objects\Effects\Tovalune_Download'
check "the uninstall entry removed" fails exists "$uninstallKey"
check "HKCR\\CLSID back to its count" [ "$(count)" = "$before" ]
[ "$failures" -eq 0 ]
