#!/usr/bin/env bash
# Checks a built module: a PE32 (i686) or PE32+ (x86-64) DLL exporting
# exactly the four entry points, importing system DLLs only and no ANSI
# path call, its headers
# naming Windows 7 (6.1), the oldest system that has every import.
#   win32/check-module.sh TRIPLE DLL
set -euo pipefail
triple="$1"
dll="$2"
fail() { echo "check-module: $dll: $*" >&2; exit 1; }
case "$triple" in
  i686-*) want="PE32 executable (DLL) (GUI) Intel 80386" ;;
  x86_64-*) want="PE32+ executable (DLL) (GUI) x86-64" ;;
esac
file -b "$dll" | grep -qF "$want" || fail "not a $want: $(file -b "$dll")"
dump="$("$triple-objdump" -p "$dll")"
exports="$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
  fail "exports are '$exports'"
for field in MajorOSystemVersion MinorOSystemVersion MajorSubsystemVersion MinorSubsystemVersion; do
  got="$(echo "$dump" | sed -n "s/^$field[[:space:]]*//p")"
  case "$field" in Major*) expect=6 ;; *) expect=1 ;; esac
  [ "$got" = "$expect" ] || fail "$field is '$got', not $expect (Windows 7)"
done
# Paths go through the wide calls only: an ANSI one spells a folder outside
# the code page with question marks. (LoadLibraryA is the 32-bit runtime's
# own, for its unwinder DLL by a fixed name.)
ansi="$(echo "$dump" | grep -oE '\b(GetModuleFileNameA|GetFullPathNameA|CreateFileA|FindFirstFileA|FindNextFileA|GetFileAttributesA|LoadLibraryExA|RegSetValueExA|RegCreateKeyExA|RegOpenKeyExA|RegDeleteKeyA|RegDeleteTreeA|RegDeleteValueA)\b' | sort -u | tr '\n' ' ' || true)"
[ -z "$ansi" ] || fail "imports ANSI path calls: $ansi"
system="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll winmm.dll"
for dllname in $(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
  case " $system " in
    *" $dllname "*) ;;
    *) fail "imports $dllname, which is not a system DLL" ;;
  esac
done
echo "check-module: $dll: $want; Windows 6.1; exports the four entry points; imports $(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
