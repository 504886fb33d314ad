; Flashkeel for Windows: installs the Vornic updater and brakka into Program Files, a Start-menu
; entry and an uninstaller. The libusb-win32 driver is not carried; the updater names the
; release to install when it is missing.
; makensis -DUPDATER=... -DBRAKKA=... -DICON=... -DLICENSE=... -DNOTICES=... -DVERSION=X.Y.Z
;          -DOUTFILE=... [-DSIGN=...] flashkeel.nsi
; LICENSE, NOTICES: the product's licence and the third-party notices (notices.sh), as text files.
; SIGN: a command that signs the file named by its last argument (the installer and the
; uninstaller are signed as NSIS writes them).

; A 64-bit installer for the 64-bit programs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WordFunc.nsh

!define PRODUCT "Flashkeel"
!define PUBLISHER "Zembrodyne"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashkeel"
!define START_MENU_LINK "$SMPROGRAMS\Vornic Updater.lnk"

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An installed copy is upgraded where it is, not beside it.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running program holds its file open: it cannot be replaced or removed, and an update under
; way must not lose its program. Asks to close it; Cancel (and a silent run) gives up with
; nothing changed and exit code 2.
!macro WAIT_FOR_PROGRAM_CLOSED DIR FILE WHAT
  ${DoWhile} ${FileExists} "${DIR}\${FILE}"
    ClearErrors
    FileOpen $R9 "${DIR}\${FILE}" a
    ${IfNot} ${Errors}
      FileClose $R9
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${WHAT} in ${DIR} is running. Close it, then choose Retry." \
      /SD IDCANCEL IDRETRY +3
    SetErrorLevel 2
    Abort "${WHAT} is running: close it and start again."
  ${Loop}
!macroend
!macro WAIT_FOR_PROGRAMS_CLOSED DIR
  !insertmacro WAIT_FOR_PROGRAM_CLOSED "${DIR}" vornic-updater.exe "The Vornic updater"
  !insertmacro WAIT_FOR_PROGRAM_CLOSED "${DIR}" brakka.exe "brakka"
!macroend

Function .onInit
  SetRegView 64

  ; An older release over a newer one puts older firmware into the pedal with the next update:
  ; asked, and refused in a silent run (exit code 2), before anything changes.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
        "Flashkeel $0 is installed, newer than this setup's ${VERSION}. The older updater would program the pedal with older firmware.$\n$\nReplace Flashkeel $0 with the older ${VERSION}?" \
        /SD IDNO IDYES +3
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext all

  ; The copy installed before, wherever it is: its uninstaller runs in place (_?=) so that
  ; ExecWait waits for it, and it leaves the folder's other files alone.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    !insertmacro WAIT_FOR_PROGRAMS_CLOSED "$0"
    DetailPrint "Removing the installed copy in $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} $1 != 0
      SetErrorLevel 2
      Abort "The installed copy in $0 could not be removed (code $1)."
    ${EndIf}
    ; Run in place, the old uninstaller cannot delete itself.
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
  !insertmacro WAIT_FOR_PROGRAMS_CLOSED "$INSTDIR"

  SetOutPath "$INSTDIR"
  File "/oname=vornic-updater.exe" "${UPDATER}"
  File "/oname=brakka.exe" "${BRAKKA}"
  File "/oname=flashkeel.ico" "${ICON}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${START_MENU_LINK}" "$INSTDIR\vornic-updater.exe" "" "$INSTDIR\flashkeel.ico" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (Vornic updater)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\flashkeel.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KB, as Programs and Features shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; Only the files the installer put there go; a folder the user filled stays. The uninstall
; entry and the Start-menu link go only when they belong to this copy: a stale copy elsewhere
; must not unregister the live one.
Section "Uninstall"
  SetShellVarContext all
  !insertmacro WAIT_FOR_PROGRAMS_CLOSED "$INSTDIR"

  ; The programs first: while one stays (held open by something else), so does the entry that
  ; lets the user try again.
  Delete "$INSTDIR\vornic-updater.exe"
  Delete "$INSTDIR\brakka.exe"
  ${If} ${FileExists} "$INSTDIR\vornic-updater.exe"
  ${OrIf} ${FileExists} "$INSTDIR\brakka.exe"
    SetErrorLevel 2
    Abort "The programs in $INSTDIR could not be removed: close what holds them and start again."
  ${EndIf}

  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "${START_MENU_LINK}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}

  Delete "$INSTDIR\flashkeel.ico"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
