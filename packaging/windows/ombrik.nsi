; Ombrik's Windows installer: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Ombrik, a Start-menu shortcut, and an uninstaller that removes the daily
; task and what it installed and nothing else (albums, subscriptions and state stay). /S installs
; silently. Installing again, the same version or a newer one, replaces the programs in place;
; while one of them runs, the installer says so and changes nothing (exit status 2 when silent).
;
; makensis -DVERSION=1.2.3.4 -DSTAGE=<folder with the programs, README.txt and licenses\>
;          -DLICENSES=<an include file of the Delete and RMDir lines for STAGE\licenses>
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
!ifndef LICENSES
  !error "LICENSES is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "Ombrik-${VERSION}-setup.exe"
!endif

!include LogicLib.nsh
!include StrFunc.nsh
${StrStr}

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

; A running program cannot be replaced on Windows: the install would stop half-way, with old and
; new programs side by side. The window is found by its class; a sync in progress (ombrik-cli.exe,
; ombrik-sync.exe) by its program, which Windows will not open for writing while it runs.
; $R0 becomes PROGRAM when it is installed and running.
!macro NoteIfRunning PROGRAM
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $R4 "$INSTDIR\${PROGRAM}" a
    ${If} ${Errors}
      StrCpy $R0 "${PROGRAM}"
    ${Else}
      FileClose $R4
    ${EndIf}
  ${EndIf}
!macroend

!macro WaitUntilNotRunning
  running_retry:
  StrCpy $R0 ""
  FindWindow $R1 "OmbrikWindow"
  ${If} $R1 <> 0
    StrCpy $R0 "ombrik.exe"
  ${EndIf}
  !insertmacro NoteIfRunning "ombrik.exe"
  !insertmacro NoteIfRunning "ombrik-cli.exe"
  !insertmacro NoteIfRunning "ombrik-sync.exe"
  ${If} $R0 != ""
    DetailPrint "Ombrik is running ($R0); nothing was changed."
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Ombrik is running ($R0).$\r$\nClose it (or let the sync finish), then press Retry." /SD IDCANCEL IDRETRY running_retry
    SetErrorLevel 2
    Abort "Ombrik is running ($R0); nothing was changed."
  ${EndIf}
!macroend

Section "Ombrik"
  SetShellVarContext current
  !insertmacro WaitUntilNotRunning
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
  ; A daily task an older version registered still names the programs it had: registered again,
  ; it runs these.
  nsExec::ExecToStack '"$INSTDIR\ombrik-cli.exe" schedule status --json'
  Pop $0
  Pop $1
  ${StrStr} $2 $1 '"enabled":true'
  ${If} $0 == 0
  ${AndIf} $2 != ""
    nsExec::Exec '"$INSTDIR\ombrik-cli.exe" schedule on'
    Pop $0
  ${EndIf}
SectionEnd

; Only the files the installer put there: a folder the user chose may hold other things. The daily
; task goes first, while the program that removes it is still there: left behind, it would start
; a deleted program every day.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro WaitUntilNotRunning
  ${If} ${FileExists} "$INSTDIR\ombrik-cli.exe"
    nsExec::Exec '"$INSTDIR\ombrik-cli.exe" schedule off'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The daily sync task could not be removed ($0).$\r$\nRemove $\"Ombrik daily sync$\" in the Task Scheduler (taskschd.msc)." /SD IDOK
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\Ombrik.lnk"
  Delete "$INSTDIR\ombrik.exe"
  Delete "$INSTDIR\ombrik-cli.exe"
  Delete "$INSTDIR\ombrik-sync.exe"
  Delete "$INSTDIR\README.txt"
  !include "${LICENSES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Ombrik"
SectionEnd
