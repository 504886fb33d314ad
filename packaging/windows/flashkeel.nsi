; Flashkeel for Windows: installs the Vornic updater and brakka into Program Files, a Start-menu
; entry and an uninstaller. The libusb-win32 driver is not carried; the updater names the
; release to install when it is missing.
; makensis -DUPDATER=... -DBRAKKA=... -DICON=... -DVERSION=... -DOUTFILE=... flashkeel.nsi

; A 64-bit installer for the 64-bit programs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Flashkeel"
!define PUBLISHER "Zembrodyne"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashkeel"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=vornic-updater.exe" "${UPDATER}"
  File "/oname=brakka.exe" "${BRAKKA}"
  File "/oname=flashkeel.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\Vornic Updater.lnk" "$INSTDIR\vornic-updater.exe" "" "$INSTDIR\flashkeel.ico" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (Vornic updater)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\flashkeel.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; Only the files the installer put there go; a folder the user filled stays.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Vornic Updater.lnk"
  Delete "$INSTDIR\vornic-updater.exe"
  Delete "$INSTDIR\brakka.exe"
  Delete "$INSTDIR\flashkeel.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
