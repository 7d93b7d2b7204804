; The installer for players: both programs in the user's own programs folder
; (no administrator rights asked), a Start-menu entry, the preset file type
; (.cameras), camedit among the programs that open a .bin file (never the
; default for it), and an entry in Windows' list of installed programs that
; removes it all again. The user's own files (Cameras.txt, journals, the
; history of writes) are never removed.
; Made by scripts/windows.sh:
;   makensis -DVERSION=1.1.0 -DSTAGE=<the zip's folder> -DICON=<camedit.ico>
;            -DOUTFILE=<setup.exe> camedit.nsi
; A 64-bit installer, as the programs are 64-bit (and Wine's 64-bit loader
; alone runs it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define TITLE "Редактор камер Cameras.bin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\camedit"
!define PRESET_TYPE "camedit.preset"
; The command a file type and the Start menu start the editor with: like the
; Linux desktop entry, Cameras.txt is then kept in %APPDATA%\camedit.
!define OPEN_COMMAND '"$INSTDIR\camedit.exe" --config-folder "%1"'

; The pages call it "camedit": their Russian texts put the name where the
; title would have to be declined ("для установки ...").
Name "camedit ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\camedit"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "camedit ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\camedit.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--config-folder"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section
  SetOutPath "$INSTDIR"
  File "${STAGE}/camedit.exe"
  File "${STAGE}/camedit-cli.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/camedit.txt"
  File "${STAGE}/camedit-cli.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${TITLE}.lnk" "$INSTDIR\camedit.exe" "--config-folder" \
                 "$INSTDIR\camedit.exe" 0 SW_SHOWNORMAL "" "${TITLE}"

  WriteRegStr HKCU "Software\Classes\.cameras" "" "${PRESET_TYPE}"
  WriteRegStr HKCU "Software\Classes\${PRESET_TYPE}" "" "Файл настроек камеры"
  WriteRegStr HKCU "Software\Classes\${PRESET_TYPE}\DefaultIcon" "" "$INSTDIR\camedit.exe,0"
  WriteRegStr HKCU "Software\Classes\${PRESET_TYPE}\shell\open\command" "" '${OPEN_COMMAND}'
  ; Cameras.bin has the common .bin extension: camedit is offered in
  ; "Open with" for it, and what opens a .bin by default stays as it was.
  WriteRegStr HKCU "Software\Classes\Applications\camedit.exe" "FriendlyAppName" "${TITLE}"
  WriteRegStr HKCU "Software\Classes\Applications\camedit.exe\shell\open\command" "" '${OPEN_COMMAND}'
  WriteRegStr HKCU "Software\Classes\Applications\camedit.exe\SupportedTypes" ".bin" ""
  WriteRegStr HKCU "Software\Classes\Applications\camedit.exe\SupportedTypes" ".cameras" ""
  WriteRegStr HKCU "Software\Classes\.bin\OpenWithList\camedit.exe" "" ""

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\camedit.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Explorer shows the new type's icon at once (SHCNE_ASSOCCHANGED).
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\camedit.exe"
  Delete "$INSTDIR\camedit-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\camedit.txt"
  Delete "$INSTDIR\camedit-cli.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a Cameras.txt or a journal the user's runs left stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${TITLE}.lnk"

  ; .cameras goes back to no type only while it is still ours.
  ReadRegStr $0 HKCU "Software\Classes\.cameras" ""
  StrCmp $0 "${PRESET_TYPE}" 0 +2
    DeleteRegValue HKCU "Software\Classes\.cameras" ""
  DeleteRegKey /ifempty HKCU "Software\Classes\.cameras"
  DeleteRegKey HKCU "Software\Classes\${PRESET_TYPE}"
  DeleteRegKey HKCU "Software\Classes\Applications\camedit.exe"
  DeleteRegKey HKCU "Software\Classes\.bin\OpenWithList\camedit.exe"
  DeleteRegKey /ifempty HKCU "Software\Classes\.bin\OpenWithList"
  DeleteRegKey /ifempty HKCU "Software\Classes\.bin"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
