; The installer of both modules: the 32-bit DLL with its artwork archive
; into Program Files\Brenvik\Tovalune, and on 64-bit Windows the 64-bit one
; with its own copy of the archive into x64\ below it, each registered in its
; own registry view by the regsvr32 of its width; an uninstaller that
; unregisters both and removes everything. An earlier installation, in any
; folder, is uninstalled first. /S installs and uninstalls silently.
;   makensis -DDLL=... -DDLL64=... -DDATA=... -DOUTFILE=... Tovalune.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include x64.nsh

!ifndef DLL
  !error "define DLL: the built Tovalune_Download.dll"
!endif
!ifndef DLL64
  !error "define DLL64: the built 64-bit Tovalune_Download.dll"
!endif
!ifndef DATA
  !error "define DATA: the data.dig beside it"
!endif
!ifndef OUTFILE
  !error "define OUTFILE: the installer to write"
!endif

!define PRODUCT "Tovalune"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovalune"

Name "Brenvik Tovalune Visualizer"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\Brenvik\Tovalune"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

VIProductVersion "1.2.0.1"
VIAddVersionKey "ProductName" "Brenvik Tovalune Visualizer"
VIAddVersionKey "CompanyName" "Brenvik"
VIAddVersionKey "FileDescription" "Brenvik Tovalune Visualizer Setup"
VIAddVersionKey "FileVersion" "1.2.0.1"
VIAddVersionKey "LegalCopyright" "Copyright (C) Brenvik. All rights reserved."

; regsvr32 of one width on one module; $0 is its exit code. The installer
; is a 32-bit program: $SYSDIR is SysWOW64 for it on 64-bit Windows, so the
; native regsvr32 is reached with the redirection off.
!macro RegSvr WIDTH FLAGS MODULE
  ClearErrors
  ${If} "${WIDTH}" == "64"
    ${DisableX64FSRedirection}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${FLAGS} "${MODULE}"' $0
    ${EnableX64FSRedirection}
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${FLAGS} "${MODULE}"' $0
  ${EndIf}
  ${If} ${Errors}
    StrCpy $0 "not run"
  ${EndIf}
!macroend

; An earlier installation, wherever it went: its own uninstaller, run in
; place and waited for; without one, its modules unregistered and its
; files removed by hand.
Function RemovePrevious
  SetRegView 32
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == ""
    Return
  ${EndIf}
  DetailPrint "Removing the earlier installation in $1"
  ${If} ${FileExists} "$1\Uninstall.exe"
    ClearErrors
    ExecWait '"$1\Uninstall.exe" /S _?=$1' $0
  ${Else}
    ${If} ${RunningX64}
      !insertmacro RegSvr 64 /u "$1\x64\Tovalune_Download.dll"
    ${EndIf}
    !insertmacro RegSvr 32 /u "$1\Tovalune_Download.dll"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  ; An uninstaller run in place cannot remove itself.
  Delete "$1\x64\Tovalune_Download.dll"
  Delete "$1\x64\data.dig"
  RMDir "$1\x64"
  Delete "$1\Tovalune_Download.dll"
  Delete "$1\data.dig"
  Delete "$1\Uninstall.exe"
  RMDir "$1"
  RMDir "$1\.."  ; only when nothing else of the maker is left
FunctionEnd

Section "Tovalune"
  Call RemovePrevious
  SetOutPath "$INSTDIR"
  File "/oname=Tovalune_Download.dll" "${DLL}"
  File "/oname=data.dig" "${DATA}"
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=Tovalune_Download.dll" "${DLL64}"
    File "/oname=data.dig" "${DATA}"
    SetOutPath "$INSTDIR"
  ${EndIf}
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  !insertmacro RegSvr 32 "" "$INSTDIR\Tovalune_Download.dll"
  ${If} $0 != 0
    DetailPrint "regsvr32 failed ($0)"
    SetErrorLevel 2
    Abort "Tovalune_Download.dll could not be registered."
  ${EndIf}
  ${If} ${RunningX64}
    !insertmacro RegSvr 64 "" "$INSTDIR\x64\Tovalune_Download.dll"
    ${If} $0 != 0
      DetailPrint "the 64-bit regsvr32 failed ($0)"
      !insertmacro RegSvr 32 /u "$INSTDIR\Tovalune_Download.dll"
      SetErrorLevel 2
      Abort "x64\Tovalune_Download.dll could not be registered."
    ${EndIf}
  ${EndIf}

  SetRegView 32
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brenvik Tovalune Visualizer"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "1.2.0.1"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brenvik"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ${If} ${RunningX64}
    !insertmacro RegSvr 64 /u "$INSTDIR\x64\Tovalune_Download.dll"
    ${If} $0 != 0
      DetailPrint "the 64-bit regsvr32 /u failed ($0); the files are removed all the same"
    ${EndIf}
  ${EndIf}
  !insertmacro RegSvr 32 /u "$INSTDIR\Tovalune_Download.dll"
  ${If} $0 != 0
    DetailPrint "regsvr32 /u failed ($0); the files are removed all the same"
  ${EndIf}
  Delete "$INSTDIR\x64\Tovalune_Download.dll"
  Delete "$INSTDIR\x64\data.dig"
  RMDir "$INSTDIR\x64"
  Delete "$INSTDIR\Tovalune_Download.dll"
  Delete "$INSTDIR\data.dig"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."  ; only when nothing else of the maker is left
  SetRegView 32
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
