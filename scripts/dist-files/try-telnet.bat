@echo off
rem Starts the driver console with the telnet driver (ipgate.dll, one folder up) on TCP
rem port 2323 and the example users file. Other options go to the console, for example:
rem   try-telnet.bat --tcp-port 2424
rem In the console, help lists its commands; quit leaves.
"%~dp0kivconsole.exe" --driver "%~dp0..\ipgate.dll" --users "%~dp0users.example" --tcp-port 2323 %*
