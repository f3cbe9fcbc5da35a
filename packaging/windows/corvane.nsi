; Corvane installer: the programs, the shipped configuration and the start
; page into Program Files; a password on the configuration page; the service
; installed and started; crvntray in the user's start-up folder and the Start
; menu, and started from the finish page.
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

Name "Corvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Corvane"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Var AdminPassword   ; chosen on the page or on the command line; empty: random
Var PasswordField
Var RepeatField
Var PasswordSaid    ; the finish page's sentence about the password

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "Corvane ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs the Corvane web server as a Windows service, its configuration page and the Corvane tray program.$\r$\n$\r$\nThe configuration page will ask for a password, which you choose on a later page.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
Page custom PasswordPage PasswordPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Corvane is installed"
!define MUI_FINISHPAGE_TEXT "The service Corvane WebServer runs, with its configuration page at ${ADMIN_URL}.$\r$\n$\r$\n$PasswordSaid"
!if /FileExists "${STAGE}\crvntray.exe"
  !define MUI_FINISHPAGE_RUN
  !define MUI_FINISHPAGE_RUN_TEXT "Start the tray program"
  !define MUI_FINISHPAGE_RUN_FUNCTION StartTray
!endif
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Open the configuration page"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION OpenConfigurationPage
!insertmacro MUI_PAGE_FINISH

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

Function StartTray
  Exec '"$INSTDIR\crvntray.exe"'
FunctionEnd

Function OpenConfigurationPage
  ExecShell "open" "${ADMIN_URL}"
FunctionEnd

Section "Corvane"
  !insertmacro LogDir $R9
  ; An earlier copy's service lets go of its program before it is replaced.
  Call ServiceInstalled
  ${If} $0 != ""
    DetailPrint "Stopping the service ${SERVICE}"
    SetDetailsPrint none
    ExecWait '"$INSTDIR\crvnwebserver.exe" -stop'
    SetDetailsPrint both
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
    ClearErrors
    ${ConfigRead} "${CONF}" "protect " $0
    ${If} ${Errors}
      DetailPrint "It has no protect line: the configuration page asks for no password (see README.txt)."
    ${EndIf}
  ${EndIf}
  Call SetAdminPassword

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
  SetDetailsPrint none
  ExecWait '"$INSTDIR\crvnwebserver.exe" -start' $0
  SetDetailsPrint both
  ${If} $0 == 0
    DetailPrint "The service runs: ${ADMIN_URL}"
  ${Else}
    DetailPrint "Could not start the service (status $0)."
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
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove the configuration, the password of the configuration page and the logs too?$\r$\n$\r$\nNo keeps them for a later installation." /SD IDNO IDNO +2
    StrCpy $R1 1
  ${Else}
    StrCpy $R1 1
  ${EndIf}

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
