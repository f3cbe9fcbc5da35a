; Corvane installer: the programs, the shipped configuration and the start
; page into Program Files; the service installed and started; crvntray in the
; user's start-up folder and the Start menu. /S installs without questions.
; The uninstaller keeps the logs and an edited configuration unless asked
; (a question, or /PURGE on its command line).
; Defined by the packaging step: STAGE (staged files), OUTFILE, VERSION.
Unicode true
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"

!define SERVICE "Corvane WebServer"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define CONF "$INSTDIR\crvnwebserver.conf"

Name "Corvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Corvane"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The service keeps its logs with the machine's program data.
!macro LogDir out
  SetShellVarContext all
  StrCpy ${out} "$APPDATA\Corvane\logs"
!macroend

Function ServiceInstalled
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
FunctionEnd

Function un.ServiceInstalled
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
FunctionEnd

Section "Corvane"
  !insertmacro LogDir $R9
  ; An earlier copy's service lets go of its program before it is replaced.
  Call ServiceInstalled
  ${If} $0 != ""
    ExecWait '"$INSTDIR\crvnwebserver.exe" -stop'
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\crvnwebserver.exe"
  File "${STAGE}\README.txt"
  !if /FileExists "${STAGE}\crvntray.exe"
    File "${STAGE}\crvntray.exe"
  !endif
  !if /FileExists "${STAGE}\crvnnetdrv.exe"
    File "${STAGE}\crvnnetdrv.exe"
  !endif
  !if /FileExists "${STAGE}\libssl-3.dll"
    File "${STAGE}\libssl-3.dll"
    File "${STAGE}\libcrypto-3.dll"
    File "${STAGE}\OpenSSL-LICENSE.txt"
  !endif
  SetOutPath "$INSTDIR\www"
  File "${STAGE}\www\index.html"
  CreateDirectory "$R9"

  ; The configuration is written only when none exists, so an upgrade keeps
  ; the user's edits; its folders are those chosen here.
  ${IfNot} ${FileExists} "${CONF}"
    SetOutPath "$INSTDIR"
    File "${STAGE}\crvnwebserver.conf"
    ${ConfigWrite} "${CONF}" "root " "$INSTDIR\www" $0
    ${ConfigWrite} "${CONF}" "error_log " "$R9\error.log" $0
    ${ConfigWrite} "${CONF}" "access_log " "$R9\access.log" $0
    ; Its time tells the uninstaller whether the user edited it.
    GetFileTime "${CONF}" $1 $2
    WriteRegStr HKLM "${UNINST_KEY}" "ConfigTime" "$1 $2"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Corvane"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1

  ; Start menu for every user; the tray program starts at the user's log-on.
  CreateDirectory "$SMPROGRAMS\Corvane"
  WriteINIStr "$SMPROGRAMS\Corvane\Corvane configuration page.url" "InternetShortcut" "URL" "http://localhost:8888/"
  CreateShortCut "$SMPROGRAMS\Corvane\Uninstall Corvane.lnk" "$INSTDIR\uninstall.exe"
  !if /FileExists "${STAGE}\crvntray.exe"
    CreateShortCut "$SMPROGRAMS\Corvane\Corvane tray.lnk" "$INSTDIR\crvntray.exe"
    SetShellVarContext current
    CreateShortCut "$SMSTARTUP\Corvane tray.lnk" "$INSTDIR\crvntray.exe"
    SetShellVarContext all
  !endif

  Call ServiceInstalled
  ${If} $0 == ""
    ExecWait '"$INSTDIR\crvnwebserver.exe" -install' $0
    DetailPrint "crvnwebserver -install: $0"
  ${EndIf}
  ExecWait '"$INSTDIR\crvnwebserver.exe" -start' $0
  DetailPrint "crvnwebserver -start: $0"
  ${If} $0 != 0
    SetErrorLevel 2
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro LogDir $R9
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${If} ${Errors}
    StrCpy $R1 0
    MessageBox MB_YESNO|MB_ICONQUESTION "Remove the configuration file and the logs too?" /SD IDNO IDNO +2
    StrCpy $R1 1
  ${Else}
    StrCpy $R1 1
  ${EndIf}

  Call un.ServiceInstalled
  ${If} $0 != ""
    ExecWait '"$INSTDIR\crvnwebserver.exe" -stop'
    ExecWait '"$INSTDIR\crvnwebserver.exe" -uninstall'
  ${EndIf}
  nsExec::Exec 'taskkill /F /IM crvntray.exe'
  Pop $0

  Delete "$INSTDIR\crvnwebserver.exe"
  Delete "$INSTDIR\crvntray.exe"
  Delete "$INSTDIR\crvnnetdrv.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\libssl-3.dll"
  Delete "$INSTDIR\libcrypto-3.dll"
  Delete "$INSTDIR\OpenSSL-LICENSE.txt"
  Delete "$INSTDIR\www\index.html"
  RMDir "$INSTDIR\www"

  ; The configuration goes when it is as installed, or when asked.
  ReadRegStr $2 HKLM "${UNINST_KEY}" "ConfigTime"
  ClearErrors
  GetFileTime "${CONF}" $3 $4
  ${If} $R1 == 1
  ${OrIf} "$3 $4" == $2
    Delete "${CONF}"
  ${EndIf}
  ${If} $R1 == 1
    RMDir /r "$R9"
    RMDir "$APPDATA\Corvane"
  ${EndIf}

  Delete "$SMPROGRAMS\Corvane\Corvane configuration page.url"
  Delete "$SMPROGRAMS\Corvane\Corvane tray.lnk"
  Delete "$SMPROGRAMS\Corvane\Uninstall Corvane.lnk"
  RMDir "$SMPROGRAMS\Corvane"
  SetShellVarContext current
  Delete "$SMSTARTUP\Corvane tray.lnk"
  SetShellVarContext all

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
