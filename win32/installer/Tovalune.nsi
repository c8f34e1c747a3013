; The installer of the 32-bit module: the DLL and its artwork archive into
; Program Files, registered with regsvr32, and an uninstaller that
; unregisters and removes everything. /S installs and uninstalls silently.
;   makensis -DDLL=... -DDATA=... -DOUTFILE=... Tovalune.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh

!ifndef DLL
  !error "define DLL: the built Tovalune_Download.dll"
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

Section "Tovalune"
  SetOutPath "$INSTDIR"
  File "/oname=Tovalune_Download.dll" "${DLL}"
  File "/oname=data.dig" "${DATA}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ClearErrors
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\Tovalune_Download.dll"' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    DetailPrint "regsvr32 failed ($0)"
    SetErrorLevel 2
    Abort "Tovalune_Download.dll could not be registered."
  ${EndIf}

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
  ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\Tovalune_Download.dll"' $0
  ${If} $0 != 0
    DetailPrint "regsvr32 /u failed ($0); the files are removed all the same"
  ${EndIf}
  Delete "$INSTDIR\Tovalune_Download.dll"
  Delete "$INSTDIR\data.dig"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES32\Brenvik"  ; only when nothing else of the maker is left
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
