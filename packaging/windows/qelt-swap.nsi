; Per-user installer of QELT-SWAP: no administrator rights, installs under the user's local programs folder,
; a Start-menu shortcut, an uninstaller registered for the current user. Built by packaging/CMakeLists.txt:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DEXE=qelt-swap.exe -DICON=app.ico -DOUTFILE=setup.exe qelt-swap.nsi
; Uninstalling keeps the user's settings unless they tick the box (or pass /PURGE to a silent uninstall).
; The program updates itself with "setup.exe /S /UPDATE /D=<its folder>": the installer then waits for the
; program to end and starts it again afterwards (the old one when the update failed). FAIL_MIDWAY_FOR_TEST
; makes an installer for the tests that fails once the old program has been moved aside.
Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!macro REQUIRE NAME
  !ifndef ${NAME}
    !error "${NAME} must be defined (-D${NAME}=...)"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE EXE
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE

!define PRODUCT "QELT-SWAP"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS_DIR "$LOCALAPPDATA\QeltHeroSwap"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

Var Updating      ; 1: the program runs this installer (/UPDATE)
Var ProgramClosed ; 1: the installed program was found not running

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} 安装"
UninstallCaption "${PRODUCT} ${VERSION} 卸载"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the user put the program before.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!pragma warning disable 9100  ; no LegalCopyright key: there is no holder to name
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\qelt-swap.exe"
!define MUI_FINISHPAGE_RUN_TEXT "运行 ${PRODUCT}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "默认保留您的设置（${SETTINGS_DIR}\prototype.ini），以后重新安装时仍可使用。勾选下面的选项可一并删除。"
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; A running program can be neither replaced nor removed, and a half-done job would leave a program without its
; uninstaller or an entry without its program: wait until the user closes it, or stop before changing anything.
; Run by the program (/UPDATE), wait up to a minute for it to end instead of asking.
!macro ENSURE_CLOSED PREFIX
Function ${PREFIX}EnsureClosed
  StrCpy $1 0
  retry:
    IfFileExists "$INSTDIR\qelt-swap.exe" 0 done
    ClearErrors
    FileOpen $0 "$INSTDIR\qelt-swap.exe" a
    IfErrors busy
    FileClose $0
    Goto done
  busy:
    ${If} $Updating == 1
    ${AndIf} $1 < 240
      IntOp $1 $1 + 1
      Sleep 250
      Goto retry
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} 正在运行。请在托盘图标的菜单中点“退出”，然后点“重试”。" /SD IDCANCEL IDRETRY retry
    Abort "${PRODUCT} 正在运行。"
  done:
    StrCpy $ProgramClosed 1
FunctionEnd
!macroend
!insertmacro ENSURE_CLOSED ""
!insertmacro ENSURE_CLOSED "un."

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Updating 1
  ${EndIf}
FunctionEnd

; After an update the program starts again: the new one, or the old one that a failure left in place.
Function .onInstSuccess
  ${If} $Updating == 1
    Exec '"$INSTDIR\qelt-swap.exe"'
  ${EndIf}
FunctionEnd

Function .onInstFailed
  ${If} $Updating == 1
  ${AndIf} $ProgramClosed == 1
  ${AndIf} ${FileExists} "$INSTDIR\qelt-swap.exe"
    Exec '"$INSTDIR\qelt-swap.exe"'
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call EnsureClosed
  SetOutPath "$INSTDIR"
  ; The new program is written beside the old one and then put in its place, so whatever fails leaves a
  ; whole program there: the old one until the last rename, the new one after it.
  Delete "$INSTDIR\qelt-swap.exe.new"
  ClearErrors
  File "/oname=qelt-swap.exe.new" "${EXE}"
  IfErrors failed
  Delete "$INSTDIR\qelt-swap.exe.old"
  ${If} ${FileExists} "$INSTDIR\qelt-swap.exe"
    ClearErrors
    Rename "$INSTDIR\qelt-swap.exe" "$INSTDIR\qelt-swap.exe.old"
    IfErrors failed
  ${EndIf}
!ifdef FAIL_MIDWAY_FOR_TEST
  Goto restore
!endif
  ClearErrors
  Rename "$INSTDIR\qelt-swap.exe.new" "$INSTDIR\qelt-swap.exe"
  IfErrors restore
  Delete "$INSTDIR\qelt-swap.exe.old"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\qelt-swap.exe" "" "$INSTDIR\qelt-swap.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qelt-swap.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Return

  restore:
    ${If} ${FileExists} "$INSTDIR\qelt-swap.exe.old"
      Rename "$INSTDIR\qelt-swap.exe.old" "$INSTDIR\qelt-swap.exe"
    ${EndIf}
  failed:
    Delete "$INSTDIR\qelt-swap.exe.new"
    Abort "${PRODUCT} 未能更新，原来的程序保持不变。"
SectionEnd

; Only the files this installer wrote: the folder may be one the user chose and shares with other files.
Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  Call un.EnsureClosed
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\qelt-swap.exe"
  Delete "$INSTDIR\qelt-swap.exe.new"
  Delete "$INSTDIR\qelt-swap.exe.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; What the program downloaded to update itself.
  RMDir /r "${SETTINGS_DIR}\updates"
SectionEnd

; The settings, and what the program wrote beside them: its log and crash dumps.
Section /o "un.删除我的设置" UnSecSettings
  Delete "${SETTINGS_DIR}\prototype.ini"
  RMDir /r "${SETTINGS_DIR}\logs"
  RMDir /r "${SETTINGS_DIR}\crashes"
  RMDir "${SETTINGS_DIR}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "删除程序、开始菜单快捷方式和卸载信息。"
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} "同时删除设置文件 prototype.ini（11 平台路径、缩放、勾选项等），以及程序的日志和错误报告。"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  IfErrors +2
    SectionSetFlags ${UnSecSettings} ${SF_SELECTED}
FunctionEnd
