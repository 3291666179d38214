; Ombrik's Windows installer: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Ombrik, a Start-menu shortcut, and an uninstaller that removes what it
; installed and nothing else (albums, subscriptions and state stay). /S installs silently.
;
; makensis -DVERSION=1.2.3.4 -DSTAGE=<folder with the programs, README.txt and licenses\>
;          -DOUTFILE=<setup.exe> ombrik.nsi

Unicode true
; 64-bit programs; a 32-bit installer would not start on a 64-bit-only Wine either.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "Ombrik-${VERSION}-setup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ombrik"

Name "Ombrik"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Ombrik"
InstallDirRegKey HKCU "Software\Ombrik" "InstallDir"
ShowInstDetails show
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Ombrik"
VIAddVersionKey "FileDescription" "Ombrik installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Ombrik team"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Ombrik"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\ombrik.exe"
  File "${STAGE}\ombrik-cli.exe"
  File "${STAGE}\ombrik-sync.exe"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\licenses"
  File /r "${STAGE}\licenses\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Ombrik.lnk" "$INSTDIR\ombrik.exe"
  WriteRegStr HKCU "Software\Ombrik" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Ombrik"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Ombrik team"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ombrik.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only the files the installer put there: a folder the user chose may hold other things.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Ombrik.lnk"
  Delete "$INSTDIR\ombrik.exe"
  Delete "$INSTDIR\ombrik-cli.exe"
  Delete "$INSTDIR\ombrik-sync.exe"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Ombrik"
SectionEnd
