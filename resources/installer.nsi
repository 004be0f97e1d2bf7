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

; Ends one process by its id, and waits for it to go (at most 10 s).
!macro EndProcess PID
  System::Call 'kernel32::OpenProcess(i 0x00100001, i 0, i ${PID}) p .r2'
  ${If} $2 P<> 0
    System::Call 'kernel32::TerminateProcess(p r2, i 0) i'
    System::Call 'kernel32::WaitForSingleObject(p r2, i 10000) i'
    System::Call 'kernel32::CloseHandle(p r2) i'
  ${EndIf}
!macroend

; Ends every running copy: the one whose wake window is found, and every
; process of the program in $INSTDIR, which a copy without that window (one
; still starting, or one telling the user the web engine is missing) would
; otherwise keep open, so its file would stay behind.
!macro EndRunningCopies
  FindWindow $0 "${WINDOWCLASS}"
  ${If} $0 <> 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    !insertmacro EndProcess $1
  ${EndIf}
  System::Alloc 65536
  Pop $5
  ${If} $5 P<> 0
    System::Call 'kernel32::K32EnumProcesses(p r5, i 65536, *i .r6) i .r0'
    ${If} $0 <> 0
      IntOp $6 $6 / 4
      StrCpy $7 0
      ${While} $7 < $6
        IntOp $0 $7 * 4
        IntPtrOp $0 $5 + $0
        System::Call '*$0(i .r1)'
        ; PROCESS_QUERY_LIMITED_INFORMATION: the image path of any process of
        ; this user, without reading its memory.
        System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r3'
        ${If} $3 P<> 0
          System::Call 'kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r0'
          System::Call 'kernel32::CloseHandle(p r3) i'
          ${If} $0 <> 0
          ${AndIf} $4 == "$INSTDIR\${EXENAME}"
            !insertmacro EndProcess $1
          ${EndIf}
        ${EndIf}
        IntOp $7 $7 + 1
      ${EndWhile}
    ${EndIf}
    System::Free $5
  ${EndIf}
!macroend

Section
  !insertmacro EndRunningCopies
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
  !insertmacro EndRunningCopies
  Delete "$INSTDIR\${EXENAME}"
  ; A copy that could not be ended keeps its file: stop before the uninstall
  ; entry goes, so the player can close it and uninstall again.
  ${If} ${FileExists} "$INSTDIR\${EXENAME}"
    MessageBox MB_OK|MB_ICONSTOP "${NAME} is still running and could not be removed. Close it, then uninstall again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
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
