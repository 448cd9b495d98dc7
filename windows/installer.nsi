; The Windows installer: somoteka for one user, with no administrator prompt,
; in the folder the user chooses (%LOCALAPPDATA%\Programs\somoteka by
; default), a Start menu shortcut, optionally one on the desktop, and an entry
; in "Apps & features" whose uninstaller takes away exactly what it put there.
;
; cmake/windows_installer.cmake builds it with makensis and these defines:
;   VERSION, VERSION_NUMBERS (four numbers), PRODUCT, PUBLISHER, COPYRIGHT,
;   ICON, LICENCE, OUTFILE, and INSTALL_FILES / REMOVE_FILES, the generated
;   File and Delete commands of the program's folder.
; Command line: /S installs silently; /DESKTOP also makes the desktop
; shortcut (which a silent install otherwise leaves out); /D=FOLDER, last,
; installs elsewhere.

Unicode true
; The 64-bit stub: the program is 64-bit, and wine without its 32-bit half
; cannot start the 32-bit one.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\somoteka"
!define SHORTCUT "${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\somoteka"
; A reinstall offers the folder of the installation it replaces.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION_NUMBERS}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The pictures and sounds are under CC BY 4.0, the font under the SIL Open Font License 1.1 and each library under its own licence; all the texts are installed in the licences folder."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT}" SectionProgram
  SectionIn RO
  Call RemovePreviousInstallation
  ; How many folders above the program's this installation makes, for the uninstaller.
  StrCpy $R9 0
  ${GetParent} "$INSTDIR" $0
  ${DoWhile} $0 != ""
    ${IfThen} ${FileExists} "$0\*.*" ${|} ${ExitDo} ${|}
    IntOp $R9 $R9 + 1
    ${GetParent} "$0" $0
  ${Loop}

  !include "${INSTALL_FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program reads data\ from its working folder: shortcuts take $OUTDIR as theirs.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\somoteka.exe" "" "$INSTDIR\somoteka.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\somoteka.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedParentFolders" $R9
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SectionDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\somoteka.exe" "" "$INSTDIR\somoteka.exe" 0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 1
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

; An installation already there, of this version or another, is taken away by
; its own uninstaller first, so that no file of it stays behind.
Function RemovePreviousInstallation
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "CreatedParentFolders"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ; _? runs it in place and waits for it; it cannot delete itself then, nor
    ; the folders it is in: they go here.
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
    ${DoWhile} $1 > 0
      ${GetParent} "$0" $0
      RMDir "$0"
      IntOp $1 $1 - 1
    ${Loop}
  ${EndIf}
FunctionEnd

Function StartProgram
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\somoteka.exe"'
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $R8 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" "CreatedParentFolders"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  ${If} $R8 = 1
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}

  !include "${REMOVE_FILES}"
  ; SDL writes the program's output beside it, and removes the files when
  ; they stay empty; one left by an interrupted run goes with the folder.
  Delete "$INSTDIR\stdout.txt"
  Delete "$INSTDIR\stderr.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; The folders the installation made above the program's, each only if empty.
  StrCpy $0 "$INSTDIR"
  ${DoWhile} $R9 > 0
    ${GetParent} "$0" $0
    RMDir "$0"
    IntOp $R9 $R9 - 1
  ${Loop}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; A new user's registry has no list of programs to uninstall until the first one comes.
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
