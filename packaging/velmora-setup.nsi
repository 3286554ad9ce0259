; Velmora's installer for Windows, built by scripts/windows with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<the zip's Velmora folder> -DUNINSTALL_FILES=<list.nsh>
;            -DOUTFILE=<Velmora-1.0.0-setup.exe> packaging/velmora-setup.nsi
; It installs for the current user only, into %LOCALAPPDATA%\Programs\Velmora, without asking for
; an administrator: a Start menu entry, "Open with" for the files the window reads, and an
; uninstaller listed in Apps & features. /S installs (and the uninstaller's /S removes) silently.
; UNINSTALL_FILES lists the Delete and RMDir lines for what STAGE holds, so that the uninstaller
; removes what was installed and nothing the user put beside it.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win7 Win8 Win8.1 Win10
SetCompressor /SOLID lzma

!define APP "Velmora"
!define COMPANY "Tobrisk Apps"
!define PROGID "Velmora.media"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define APPLICATION_KEY "Software\Classes\Applications\velmora.exe"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${STAGE}\assets\icon.ico"
!define MUI_UNICON "${STAGE}\assets\icon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "Your settings"
!define MUI_PAGE_HEADER_SUBTEXT "Your exports are never removed. Your settings are kept unless you tick them."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Runs the macro on each extension the window loads (SUPPORTED_EXTENSIONS in
; src/ui/window/app_loading.cpp; tests/packaging/test_installer.cpp holds the two to the same).
!macro FOR_EACH_EXTENSION MACRO
    !insertmacro ${MACRO} ".aac"
    !insertmacro ${MACRO} ".avi"
    !insertmacro ${MACRO} ".flv"
    !insertmacro ${MACRO} ".m4a"
    !insertmacro ${MACRO} ".m4v"
    !insertmacro ${MACRO} ".mkv"
    !insertmacro ${MACRO} ".mov"
    !insertmacro ${MACRO} ".mp3"
    !insertmacro ${MACRO} ".mp4"
    !insertmacro ${MACRO} ".ogg"
    !insertmacro ${MACRO} ".wav"
    !insertmacro ${MACRO} ".wma"
    !insertmacro ${MACRO} ".wmv"
    !insertmacro ${MACRO} ".flac"
    !insertmacro ${MACRO} ".opus"
    !insertmacro ${MACRO} ".webm"
!macroend

!macro REGISTER_EXTENSION EXTENSION
    WriteRegStr HKCU "Software\Classes\${EXTENSION}\OpenWithProgids" "${PROGID}" ""
    WriteRegStr HKCU "${APPLICATION_KEY}\SupportedTypes" "${EXTENSION}" ""
!macroend

; Only Velmora's own value goes; the keys only when nothing else is left in them.
!macro UNREGISTER_EXTENSION EXTENSION
    DeleteRegValue HKCU "Software\Classes\${EXTENSION}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty HKCU "Software\Classes\${EXTENSION}\OpenWithProgids"
    DeleteRegKey /ifempty HKCU "Software\Classes\${EXTENSION}"
!macroend

!macro NOTIFY_ASSOCIATIONS_CHANGED
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

Function .onInit
    SetShellVarContext current
FunctionEnd

Section "Velmora" SectionProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0 \
        SW_SHOWNORMAL "" "Trim and convert audio and video files"

    WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Audio or video file"
    WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\velmora.exe",0'
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
    WriteRegStr HKCU "${APPLICATION_KEY}" "FriendlyAppName" "${APP}"
    WriteRegStr HKCU "${APPLICATION_KEY}\DefaultIcon" "" '"$INSTDIR\velmora.exe",0'
    WriteRegStr HKCU "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
    !insertmacro FOR_EACH_EXTENSION REGISTER_EXTENSION
    !insertmacro NOTIFY_ASSOCIATIONS_CHANGED

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\velmora.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "un.Velmora" SectionUninstallProgram
    SectionIn RO
    Delete "$SMPROGRAMS\${APP}.lnk"
    DeleteRegKey HKCU "Software\Classes\${PROGID}"
    DeleteRegKey HKCU "${APPLICATION_KEY}"
    !insertmacro FOR_EACH_EXTENSION UNREGISTER_EXTENSION
    !insertmacro NOTIFY_ASSOCIATIONS_CHANGED
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd

; Off unless ticked, and never in a silent uninstall.
Section /o "un.My settings (%LOCALAPPDATA%\Velmora)" SectionUninstallSettings
    RMDir /r "$LOCALAPPDATA\${APP}"
SectionEnd
