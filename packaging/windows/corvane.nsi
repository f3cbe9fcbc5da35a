; Corvane installer: the programs, the shipped configuration and the start
; page into Program Files; a password on the configuration page; the service
; installed and started; crvntray in the user's start-up folder and the Start
; menu, and started from the finish page.
; Over an earlier installation it says it upgrades, from which version; it
; ends the tray program and stops the service before replacing files, keeps
; the programs it replaces until the end, and on a failure or an abort puts
; them back and the service (running if it ran) and the tray as they were.
; Pages: welcome, folder, password, progress, finish. /S installs without
; questions; /ADMINPASSWORD=... gives the password, otherwise a random one is
; written to a file only administrators can read.
; The uninstaller keeps the logs, the password and an edited configuration
; unless asked (a question, No by default, or /PURGE on its command line).
; Defined by the packaging step: STAGE (staged files), OUTFILE, VERSION, and
; ICON (the product icon) when there is one.
Unicode true
!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"
!include "StrFunc.nsh"
!include "WordFunc.nsh"
${StrStr}

!define SERVICE "Corvane WebServer"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define CONF "$INSTDIR\crvnwebserver.conf"
; The password file and the written-down password live in a folder that only
; administrators and the system account can open; files made in it (also by
; crvnwebserver -A, which replaces the file) take its permissions.
!define PRIVATE "$INSTDIR\private"
!define HTPASSWD "${PRIVATE}\admin.htpasswd"
!define PASSWORD_NOTE "${PRIVATE}\admin-password.txt"
!define PRIVATE_SDDL "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
!define ADMIN_URL "http://localhost:8888/admin"
!define MIN_PASSWORD 8
; The programs replaced by an installation: kept aside until it succeeds.
!define PROGRAMS "crvnwebserver.exe crvntray.exe crvnnetdrv.exe libssl-3.dll libcrypto-3.dll"
; Service states (QueryServiceStatus).
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4

Name "Corvane ${VERSION}"
BrandingText "Corvane ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Corvane"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Corvane ${VERSION} Setup"
VIAddVersionKey "CompanyName" "Corvane"
VIAddVersionKey "LegalCopyright" "Copyright (c) the Corvane developers"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Corvane"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
; A file that cannot be replaced fails the installation (which then puts the
; earlier one back) rather than leaving a folder of old and new programs.
AllowSkipFiles off
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Var AdminPassword   ; chosen on the page or on the command line; empty: random
Var PasswordField
Var RepeatField
Var PasswordSaid    ; the finish page's sentence about the password
Var ServiceSaid     ; the finish page's sentence about the service
Var OldVersion      ; the version installed before, or empty
Var UpgradeSaid     ; the welcome page's sentence about it
Var ServiceWas      ; the service's state before the installation (0: none)
Var TrayWas         ; 1 when the tray program ran and was ended
Var Purge           ; uninstaller: 1 removes the configuration, password, logs
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "Corvane ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "$UpgradeSaidThis installs the Corvane web server as a Windows service, its configuration page and the Corvane tray program.$\r$\n$\r$\nThe configuration page asks for a password, which you choose on a later page (an installation that has one keeps it).$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
Page custom PasswordPage PasswordPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Corvane is installed"
!define MUI_FINISHPAGE_TEXT "$ServiceSaid$\r$\n$\r$\n$PasswordSaid"
!if /FileExists "${STAGE}\crvntray.exe"
  !define HAVE_TRAY
  !define MUI_FINISHPAGE_RUN
  !define MUI_FINISHPAGE_RUN_TEXT "Start the tray program"
  !define MUI_FINISHPAGE_RUN_FUNCTION StartTray
!endif
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Open the configuration page"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION OpenConfigurationPage
!insertmacro MUI_PAGE_FINISH

; The question about the configuration comes before anything is removed.
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.AskWhatToRemove
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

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

; $0: a password; $2: why it cannot be used, or empty. The password reaches
; crvnwebserver -A as a quoted argument, so a double quote, or a backslash
; before the closing quote, would change it.
Function CheckPassword
  StrCpy $2 ""
  StrLen $3 $0
  ${If} $3 < ${MIN_PASSWORD}
    StrCpy $2 "The password needs at least ${MIN_PASSWORD} characters."
    Return
  ${EndIf}
  StrCpy $4 0
  ${Do}
    StrCpy $5 $0 1 $4
    ${If} $5 == '"'
      StrCpy $2 'The password cannot hold the character ".'
      Return
    ${EndIf}
    IntOp $4 $4 + 1
  ${LoopUntil} $4 >= $3
  ${If} $5 == "\"
    StrCpy $2 "The password cannot end in \."
  ${EndIf}
FunctionEnd

Function .onInit
  ; An earlier installation: an upgrade, the same version again, or a newer
  ; one, which an older installer replaces only when asked.
  ReadRegStr $OldVersion HKLM "${UNINST_KEY}" "DisplayVersion"
  StrCpy $UpgradeSaid ""
  ${If} $OldVersion != ""
    ${VersionCompare} $OldVersion "${VERSION}" $0
    ${If} $0 == 2
      StrCpy $UpgradeSaid "Corvane $OldVersion is installed: this upgrades it to ${VERSION}.$\r$\n$\r$\n"
    ${ElseIf} $0 == 0
      StrCpy $UpgradeSaid "Corvane ${VERSION} is installed: this installs it again.$\r$\n$\r$\n"
    ${Else}
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "Corvane $OldVersion is installed, newer than this ${VERSION}. Replace it by the older version?" /SD IDNO IDYES downgrade
      SetErrorLevel 2
      Quit
      downgrade:
      StrCpy $UpgradeSaid "This replaces Corvane $OldVersion by the older ${VERSION}.$\r$\n$\r$\n"
    ${EndIf}
  ${EndIf}

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ADMINPASSWORD=" $AdminPassword
  ${If} ${Errors}
    StrCpy $AdminPassword ""
    ; Named but not found as an option (quoted as a whole, for one): the
    ; installation would go on with a password the user does not know.
    ${StrStr} $1 $R0 "/ADMINPASSWORD"
    ${If} $1 != ""
      MessageBox MB_OK|MB_ICONSTOP '/ADMINPASSWORD: write it as /ADMINPASSWORD=secret or /ADMINPASSWORD="a secret".' /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Return
  ${EndIf}
  StrCpy $0 $AdminPassword
  Call CheckPassword
  ${If} $2 != ""
    MessageBox MB_OK|MB_ICONSTOP "/ADMINPASSWORD: $2" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; Shown on a first installation only: an upgrade keeps the password file.
Function PasswordPage
  ${If} ${FileExists} "${HTPASSWD}"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Password of the configuration page" "The configuration page changes every option of the server, so it asks for a password."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 40u "The user name is admin. Type a password of at least ${MIN_PASSWORD} characters twice, or leave both fields empty for a random password, written to private\admin-password.txt in the installation folder (only administrators can read it)."
  Pop $0
  ${NSD_CreateLabel} 0 48u 25% 12u "Password:"
  Pop $0
  ${NSD_CreatePassword} 25% 46u 75% 12u $AdminPassword
  Pop $PasswordField
  ${NSD_CreateLabel} 0 66u 25% 12u "Repeat it:"
  Pop $0
  ${NSD_CreatePassword} 25% 64u 75% 12u $AdminPassword
  Pop $RepeatField
  ${NSD_SetFocus} $PasswordField
  nsDialogs::Show
FunctionEnd

Function PasswordPageLeave
  ${NSD_GetText} $PasswordField $0
  ${NSD_GetText} $RepeatField $1
  ${If} $0 S!= $1
    MessageBox MB_OK|MB_ICONEXCLAMATION "The two passwords differ."
    Abort
  ${EndIf}
  ${If} $0 != ""
    Call CheckPassword
    ${If} $2 != ""
      MessageBox MB_OK|MB_ICONEXCLAMATION "$2"
      Abort
    ${EndIf}
  ${EndIf}
  StrCpy $AdminPassword $0
FunctionEnd

; 20 characters from the system's random source, 6 bits each.
Function RandomPassword
  StrCpy $AdminPassword ""
  System::Alloc 20
  Pop $1
  System::Call 'advapi32::SystemFunction036(p r1, i 20) i .r2'
  ${If} $2 == 0
    System::Free $1
    Return
  ${EndIf}
  StrCpy $3 0
  ${Do}
    IntOp $4 $1 + $3
    System::Call '*$4(&i1 .r5)'
    IntOp $5 $5 & 63
    StrCpy $6 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_" 1 $5
    StrCpy $AdminPassword "$AdminPassword$6"
    IntOp $3 $3 + 1
  ${LoopUntil} $3 >= 20
  System::Free $1
FunctionEnd

; The folder for the password, open to administrators and the system only.
Function MakePrivateFolder
  ${If} ${FileExists} "${PRIVATE}\*.*"
    Return
  ${EndIf}
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PRIVATE_SDDL}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 == 0
    StrCpy $0 "no security descriptor"
    Return
  ${EndIf}
  ; SECURITY_ATTRIBUTES: length, descriptor, not inherited.
  System::Call '*(i 12, p r1, i 0) p .r2'
  System::Call 'kernel32::CreateDirectoryW(w "${PRIVATE}", p r2) i .r0'
  System::Free $2
  System::Call 'kernel32::LocalFree(p r1)'
FunctionEnd

Function SetAdminPassword
  ${If} ${FileExists} "${HTPASSWD}"
    StrCpy $PasswordSaid "It asks for the user admin and the password set at the first installation."
    DetailPrint "The password of the configuration page is kept."
    Return
  ${EndIf}
  Call MakePrivateFolder
  ${IfNot} ${FileExists} "${PRIVATE}\*.*"
    DetailPrint "Could not make the folder ${PRIVATE}."
    SetErrorLevel 2
    Return
  ${EndIf}
  StrCpy $PasswordSaid "It asks for the user admin and the password you chose."
  ${If} $AdminPassword == ""
    Call RandomPassword
    ${If} $AdminPassword == ""
      DetailPrint "Could not make a random password."
      SetErrorLevel 2
      Return
    ${EndIf}
    FileOpen $1 "${PASSWORD_NOTE}" w
    FileWrite $1 "$AdminPassword$\r$\n"
    FileClose $1
    StrCpy $PasswordSaid "It asks for the user admin and the random password written to ${PASSWORD_NOTE} (only administrators can read it)."
    DetailPrint "Random password of the configuration page written to ${PASSWORD_NOTE}."
  ${EndIf}
  DetailPrint "Setting the password of the configuration page (user admin)"
  SetDetailsPrint none
  ExecWait '"$INSTDIR\crvnwebserver.exe" -A "${HTPASSWD}" corvane admin "$AdminPassword"' $0
  SetDetailsPrint both
  ${If} $0 != 0
  ${OrIfNot} ${FileExists} "${HTPASSWD}"
    DetailPrint "Could not write the password file ${HTPASSWD} (status $0)."
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

; The tray program runs as the user who logged on, not as the administrator
; the installer runs as: the shell that the user runs starts it.
; The tray program that ran before runs again already: not a second one.
Function FinishPageShow
  !ifdef HAVE_TRAY
    ${If} $TrayWas == 1
      ${NSD_Uncheck} $mui.FinishPage.Run
    ${EndIf}
  !endif
FunctionEnd

; A kept configuration without protect (one of a release before the page had
; a password): the server would refuse the page. It gets the protect line
; for the password just set, unless it says "admin_open yes".
Function GuardConfigurationPage
  ClearErrors
  ${ConfigRead} "${CONF}" "protect " $0
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ClearErrors
  ${ConfigRead} "${CONF}" "admin_open " $0
  ${IfNot} ${Errors}
    ${WordFind} "$0" " " "+1" $0
    ${If} $0 == "yes"
    ${OrIf} $0 == "true"
    ${OrIf} $0 == "1"
      StrCpy $PasswordSaid "It asks for no password: your configuration says admin_open yes."
      DetailPrint "Your configuration says admin_open yes: the configuration page asks for no password."
      Return
    ${EndIf}
  ${EndIf}
  ${ConfigWrite} "${CONF}" "protect " "/admin=${HTPASSWD}" $0
  DetailPrint "Your configuration had no protect line: added protect /admin=${HTPASSWD}."
FunctionEnd

Function StartTray
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\crvntray.exe"'
FunctionEnd

; Ends a running tray program (it holds crvntray.exe open); $TrayWas 1 when
; one ran.
Function EndTray
  StrCpy $TrayWas 0
  nsExec::Exec 'taskkill /F /IM crvntray.exe'
  Pop $0
  ${If} $0 == 0
    StrCpy $TrayWas 1
    DetailPrint "Ended the tray program; it starts again at the end."
    ; Until its file is let go.
    Sleep 1000
  ${EndIf}
FunctionEnd

; $0: the service's state as the service manager reports it, 0 without one.
Function ServiceState
  StrCpy $0 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r1'
  ${If} $1 == 0
    Return
  ${EndIf}
  ; SERVICE_QUERY_STATUS
  System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICE}", i 4) p .r2'
  ${If} $2 != 0
    ; SERVICE_STATUS: seven numbers, the state second.
    System::Call '*(i, i, i, i, i, i, i) p .r3'
    System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i .r4'
    ${If} $4 != 0
      System::Call '*$3(i, i .r0)'
    ${EndIf}
    System::Free $3
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
FunctionEnd

; Starts the service and waits (60 s at most) until it runs or has stopped
; again; $0: 1 when it runs. No message box: the finish page says what
; happened.
Function StartService
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r1'
  ; SERVICE_QUERY_STATUS | SERVICE_START
  System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICE}", i 0x14) p .r2'
  ${If} $2 != 0
    System::Call 'advapi32::StartServiceW(p r2, i 0, p 0) i'
    System::Call 'advapi32::CloseServiceHandle(p r2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p r1)'
  StrCpy $5 0
  ${Do}
    Call ServiceState
    ${If} $0 == ${SERVICE_RUNNING}
    ${OrIf} $0 == ${SERVICE_STOPPED}
    ${OrIf} $0 == 0
      ${ExitDo}
    ${EndIf}
    Sleep 500
    IntOp $5 $5 + 1
  ${LoopUntil} $5 >= 120
  ${If} $0 == ${SERVICE_RUNNING}
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; The programs an earlier installation left, kept aside until this one ends.
!macro KeepProgram name
  ${If} ${FileExists} "$INSTDIR\${name}"
    CopyFiles /SILENT "$INSTDIR\${name}" "$PLUGINSDIR\earlier"
  ${EndIf}
!macroend
!macro RestoreProgram name
  ${If} ${FileExists} "$PLUGINSDIR\earlier\${name}"
    Delete "$INSTDIR\${name}"
    CopyFiles /SILENT "$PLUGINSDIR\earlier\${name}" "$INSTDIR"
  ${EndIf}
!macroend
!macro EachProgram what
  !insertmacro ${what} crvnwebserver.exe
  !insertmacro ${what} crvntray.exe
  !insertmacro ${what} crvnnetdrv.exe
  !insertmacro ${what} libssl-3.dll
  !insertmacro ${what} libcrypto-3.dll
!macroend

; A failed or aborted installation: the earlier programs back, the service
; and the tray program as they were.
Function .onInstFailed
  ${If} ${FileExists} "$PLUGINSDIR\earlier\*.*"
    !insertmacro EachProgram RestoreProgram
  ${EndIf}
  ${If} $ServiceWas == ${SERVICE_RUNNING}
    Call StartService
  ${EndIf}
  ${If} $TrayWas == 1
  ${AndIf} ${FileExists} "$INSTDIR\crvntray.exe"
    Call StartTray
  ${EndIf}
FunctionEnd

Function OpenConfigurationPage
  ExecShell "open" "${ADMIN_URL}"
FunctionEnd

Section "Corvane"
  !insertmacro LogDir $R9
  ${If} $OldVersion != ""
  ${AndIf} $OldVersion != "${VERSION}"
    DetailPrint "Upgrading Corvane $OldVersion to ${VERSION}"
  ${EndIf}
  ; The tray program and an earlier copy's service let go of their programs
  ; before they are replaced; what ran runs again at the end (or after a
  ; failure, .onInstFailed).
  Call EndTray
  Call ServiceState
  StrCpy $ServiceWas $0
  Call ServiceInstalled
  ${If} $0 != ""
    DetailPrint "Stopping the service ${SERVICE}"
    SetDetailsPrint none
    ExecWait '"$INSTDIR\crvnwebserver.exe" -stop'
    SetDetailsPrint both
  ${EndIf}
  InitPluginsDir
  CreateDirectory "$PLUGINSDIR\earlier"
  !insertmacro EachProgram KeepProgram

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

  ; A configuration as an earlier installation wrote it is replaced by this
  ; one's; one the user edited stays.
  ReadRegStr $2 HKLM "${UNINST_KEY}" "ConfigTime"
  ClearErrors
  GetFileTime "${CONF}" $3 $4
  ${IfNot} ${Errors}
  ${AndIf} "$3 $4" == $2
    Delete "${CONF}"
  ${EndIf}
  ${IfNot} ${FileExists} "${CONF}"
    SetOutPath "$INSTDIR"
    File "${STAGE}\crvnwebserver.conf"
    ${ConfigWrite} "${CONF}" "root " "$INSTDIR\www" $0
    ${ConfigWrite} "${CONF}" "error_log " "$R9\error.log" $0
    ${ConfigWrite} "${CONF}" "access_log " "$R9\access.log" $0
    ${ConfigWrite} "${CONF}" "protect " "/admin=${HTPASSWD}" $0
    ; Its time tells the uninstaller whether the user edited it.
    GetFileTime "${CONF}" $1 $2
    WriteRegStr HKLM "${UNINST_KEY}" "ConfigTime" "$1 $2"
  ${Else}
    DetailPrint "Your edited configuration ${CONF} is kept."
  ${EndIf}
  Call SetAdminPassword
  Call GuardConfigurationPage

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Corvane"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  !if /FileExists "${STAGE}\crvntray.exe"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\crvntray.exe"'
  !endif
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1

  ; Start menu for every user; the tray program starts at the user's log-on.
  CreateDirectory "$SMPROGRAMS\Corvane"
  WriteINIStr "$SMPROGRAMS\Corvane\Corvane configuration page.url" "InternetShortcut" "URL" "${ADMIN_URL}"
  CreateShortCut "$SMPROGRAMS\Corvane\Uninstall Corvane.lnk" "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Corvane\Corvane README.lnk" "$INSTDIR\README.txt"
  !if /FileExists "${STAGE}\crvntray.exe"
    CreateShortCut "$SMPROGRAMS\Corvane\Corvane tray.lnk" "$INSTDIR\crvntray.exe"
    SetShellVarContext current
    CreateShortCut "$SMSTARTUP\Corvane tray.lnk" "$INSTDIR\crvntray.exe"
    SetShellVarContext all
  !endif

  Call ServiceInstalled
  ${If} $0 == ""
    DetailPrint "Registering the service ${SERVICE}"
    SetDetailsPrint none
    ExecWait '"$INSTDIR\crvnwebserver.exe" -install' $0
    SetDetailsPrint both
    ${If} $0 != 0
      DetailPrint "Could not register the service (status $0)."
    ${EndIf}
  ${EndIf}
  DetailPrint "Starting the service ${SERVICE}"
  Call StartService
  ${If} $0 == 1
    StrCpy $ServiceSaid "The service ${SERVICE} runs, with its configuration page at ${ADMIN_URL}."
    DetailPrint "The service runs: ${ADMIN_URL}"
  ${Else}
    ClearErrors
    ${ConfigRead} "${CONF}" "error_log " $1
    ${If} ${Errors}
      StrCpy $1 "no error log is set in ${CONF}"
    ${Else}
      StrCpy $1 "its error log $1 tells why"
    ${EndIf}
    StrCpy $ServiceSaid "The service ${SERVICE} did not start: $1 (another program may hold port 8888, for one). Start it with crvnwebserver -start or from the Services console."
    DetailPrint "The service did not start: $1."
    SetErrorLevel 2
  ${EndIf}
  ; The tray program ended above starts again, as the user.
  ${If} $TrayWas == 1
    Call StartTray
  ${EndIf}
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${If} ${Errors}
    StrCpy $Purge 0
  ${Else}
    StrCpy $Purge 1
  ${EndIf}
FunctionEnd

; Asked when the user confirms, before anything is removed; a silent
; uninstallation keeps them unless /PURGE says otherwise.
Function un.AskWhatToRemove
  ${If} $Purge == 1
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove the configuration, the password of the configuration page and the logs too?$\r$\n$\r$\nNo keeps them for a later installation." /SD IDNO IDNO +2
  StrCpy $Purge 1
FunctionEnd

Section "Uninstall"
  !insertmacro LogDir $R9
  StrCpy $R1 $Purge

  Call un.ServiceInstalled
  ${If} $0 != ""
    DetailPrint "Stopping and removing the service ${SERVICE}"
    SetDetailsPrint none
    ExecWait '"$INSTDIR\crvnwebserver.exe" -stop'
    ExecWait '"$INSTDIR\crvnwebserver.exe" -uninstall'
    SetDetailsPrint both
  ${EndIf}
  ; The service registers its event-log source at each start.
  DeleteRegKey HKLM "${EVENTLOG_KEY}"
  DetailPrint "Ending the tray program"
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
    RMDir /r "${PRIVATE}"
    RMDir /r "$R9"
    RMDir "$APPDATA\Corvane"
  ${EndIf}

  Delete "$SMPROGRAMS\Corvane\Corvane configuration page.url"
  Delete "$SMPROGRAMS\Corvane\Corvane tray.lnk"
  Delete "$SMPROGRAMS\Corvane\Corvane README.lnk"
  Delete "$SMPROGRAMS\Corvane\Uninstall Corvane.lnk"
  RMDir "$SMPROGRAMS\Corvane"
  SetShellVarContext current
  Delete "$SMSTARTUP\Corvane tray.lnk"
  SetShellVarContext all

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
