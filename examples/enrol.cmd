@echo off
rem enrol.cmd: enrols this machine with the Elvano backup service, unattended,
rem for a startup script or a software-distribution job. Run it as an
rem administrator (or SYSTEM).
rem
rem     enrol.cmd [login [machine name [configuration file]]]
rem
rem Each value comes from its argument, else from a variable:
rem   login               1st argument, else ELVANO_LOGIN (required)
rem   machine name        2nd argument, else ELVANO_MACHINE, else the tool's
rem                       default: this machine's host name
rem   configuration file  3rd argument, else ELVANO_CONF (optional: checked,
rem                       then uploaded once the machine is registered)
rem   password file       ELVANO_PASSWORD_FILE, default
rem                       %PROGRAMDATA%\ElvanoEnrol\password.txt: the password
rem                       on its first line, plain text without a byte-order
rem                       mark (cmd reads characters outside ASCII in the
rem                       console's code page). Make it readable by
rem                       administrators only, for example:
rem                         icacls password.txt /inheritance:r /grant:r *S-1-5-32-544:R *S-1-5-18:R
rem   the tool            ELVANO_EXE, default elvano-registration.exe beside
rem                       this script
rem
rem The password goes to the tool in ELVANO_PWD, never on a command line; the
rem tool removes it from its own environment once read. An existing
rem registration of this machine is replaced (--yes).
rem
rem Every run appends to %PROGRAMDATA%\ElvanoEnrol\enrol.log: a start line, the
rem tool's JSON lines (--json), its support trace (ELVANO_TRACE), and an end
rem line with the tool's exit code and this script's. Neither holds the
rem password.
rem
rem Exit codes, for the job that runs this script:
rem    0  done: registered, configuration applied when one was given
rem    2  registered, but the configuration was not applied (upload failed)
rem   40  credentials: the password file is missing or empty; the login,
rem       password or machine name is missing or invalid (tool 21, 22, 23,
rem       31, 32, 33); or the service refused the credentials (tool 40)
rem   50  network: the registration failed (tool 50)
rem   51  network: the key pair request failed (tool 51)
rem   60  local: the data folders cannot be created or used, or the host name
rem       is unavailable (tool 60, 12)
rem   61  local: the credentials file cannot be written (tool 61)
rem   62  local: the key files cannot be written (tool 62)
rem   10  fatal: anything else, among them a missing or invalid
rem       configuration file (tool 34, 35), a command line the tool rejected
rem       (tool 2 without an upload), the tool missing (9009) or failing
rem       (tool 10); the log's end line gives the tool's own code
setlocal EnableExtensions DisableDelayedExpansion

set "LOGIN=%~1"
if not defined LOGIN set "LOGIN=%ELVANO_LOGIN%"
set "MACHINE=%~2"
if not defined MACHINE set "MACHINE=%ELVANO_MACHINE%"
set "CONF=%~3"
if not defined CONF set "CONF=%ELVANO_CONF%"
set "PWFILE=%ELVANO_PASSWORD_FILE%"
if not defined PWFILE set "PWFILE=%PROGRAMDATA%\ElvanoEnrol\password.txt"
set "TOOL=%ELVANO_EXE%"
if not defined TOOL set "TOOL=%~dp0elvano-registration.exe"

set "LOGDIR=%PROGRAMDATA%\ElvanoEnrol"
set "LOG=%LOGDIR%\enrol.log"
set "OUT=%LOGDIR%\enrol-output.tmp"
set "TRACE=%LOGDIR%\enrol-trace.tmp"
if not exist "%LOGDIR%\" mkdir "%LOGDIR%"
if exist "%OUT%" del /f /q "%OUT%"
if exist "%TRACE%" del /f /q "%TRACE%"
>>"%LOG%" echo [%DATE% %TIME%] enrol.cmd: start: login "%LOGIN%", machine "%MACHINE%", configuration "%CONF%"

rem The password: the first line of the file, straight into ELVANO_PWD.
set "ELVANO_PWD="
if exist "%PWFILE%" set /p ELVANO_PWD=<"%PWFILE%"
if not defined ELVANO_PWD (
  >>"%LOG%" echo [%DATE% %TIME%] enrol.cmd: the password file "%PWFILE%" is missing, unreadable or empty
  set "TOOLRC=none"
  set "RC=40"
  goto end
)

set "ARGS=--json --yes -u "%LOGIN%""
if defined MACHINE set ARGS=%ARGS% -m "%MACHINE%"
if defined CONF set ARGS=%ARGS% --conf "%CONF%"
set "ELVANO_TRACE=%TRACE%"
"%TOOL%" %ARGS% >"%OUT%" 2>&1
set "TOOLRC=%ERRORLEVEL%"
set "ELVANO_PWD="
set "ELVANO_TRACE="

if exist "%OUT%" type "%OUT%" >>"%LOG%"
if exist "%TRACE%" type "%TRACE%" >>"%LOG%"

set "RC=10"
if "%TOOLRC%"=="0" set "RC=0"
for %%c in (21 22 23 31 32 33 40) do if "%TOOLRC%"=="%%c" set "RC=40"
for %%c in (50 51 60 61 62) do if "%TOOLRC%"=="%%c" set "RC=%%c"
if "%TOOLRC%"=="12" set "RC=60"
rem 2 is also a rejected command line: only the upload's own step means
rem "registered, configuration not applied". (One test per line: Wine's cmd
rem runs what follows && after a redirection whatever the status.)
if not "%TOOLRC%"=="2" goto mapped
find "apply_config" <"%OUT%" >nul 2>&1
if not errorlevel 1 set "RC=2"
:mapped

:end
if exist "%OUT%" del /f /q "%OUT%"
if exist "%TRACE%" del /f /q "%TRACE%"
>>"%LOG%" echo [%DATE% %TIME%] enrol.cmd: end: elvano-registration exit code %TOOLRC%, enrol.cmd exit code %RC%
exit /b %RC%
