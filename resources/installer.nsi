; The per-user Windows installer: the program under
; %LOCALAPPDATA%\Programs\Valdrake Uploader (the self-update replaces it there
; without elevation), a Start-menu shortcut and the uninstall entry, all under
; HKEY_CURRENT_USER. /S installs silently. The build passes:
;   VERSION (dotted), VERSION4 (four numbers), EXE (the built program),
;   ICON (its .ico), OUTFILE.
; The uninstaller ends a running copy, removes what the installer made and the
; start-with-Windows Run value, and keeps the data folder (the settings and
; the upload key) unless /PURGE is given or the user asks for it.
; A 64-bit installer for the 64-bit program (and Wine without 32-bit support).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define NAME "Valdrake Uploader"
!define EXENAME "ValdrakeUploader.exe"
!define UNKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ValdrakeUploader"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's window class (its wake window) and data folder.
!define WINDOWCLASS "ValdrakeUploaderWindow"
!define DATADIR "$APPDATA\BrackwenUploader"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "Valdrake"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Valdrake"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Ends the running copy whose window is found: its own process, and waits for
; it to go (at most 10 s).
!macro EndRunningCopy
  FindWindow $0 "${WINDOWCLASS}"
  ${If} $0 <> 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    System::Call 'kernel32::OpenProcess(i 0x00100001, i 0, i r1) p .r2'
    ${If} $2 P<> 0
      System::Call 'kernel32::TerminateProcess(p r2, i 0) i'
      System::Call 'kernel32::WaitForSingleObject(p r2, i 10000) i'
      System::Call 'kernel32::CloseHandle(p r2) i'
    ${EndIf}
  ${EndIf}
!macroend

Section
  !insertmacro EndRunningCopy
  SetOutPath "$INSTDIR"
  File "/oname=${EXENAME}" "${EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXENAME}" "" "$INSTDIR\${EXENAME}" 0
  WriteRegStr HKCU "${UNKEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNKEY}" "Publisher" "Valdrake"
  WriteRegStr HKCU "${UNKEY}" "DisplayIcon" "$\"$INSTDIR\${EXENAME}$\",0"
  WriteRegStr HKCU "${UNKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNKEY}" "UninstallString" "$\"$INSTDIR\Uninstall.exe$\""
  WriteRegStr HKCU "${UNKEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNKEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !insertmacro EndRunningCopy
  Delete "$INSTDIR\${EXENAME}"
  ; What a self-update leaves beside the program.
  Delete "$INSTDIR\${EXENAME}.old"
  Delete "$INSTDIR\${EXENAME}.new"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNKEY}"
  DeleteRegValue HKCU "${RUNKEY}" "ValdrakeUploader"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    RMDir /r "${DATADIR}"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_DEFBUTTON2 "Also remove your settings and upload key (${DATADIR})?" IDNO keep
    RMDir /r "${DATADIR}"
    keep:
  ${EndIf}
SectionEnd
