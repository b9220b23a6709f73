@echo off
rem Starts the driver console with the node driver (zel.dll, one folder up) over the AGW node
rem library (agw\zel32.dll, one folder up) on the AGW packet engine at 127.0.0.1:8000, Dire
rem Wolf's AGWPORT, with the example users file. Give your own callsign, which the engine's
rem station then goes on air with; other options go to the console, for example:
rem   try-agw.bat --callsign N0ABC
rem   try-agw.bat --callsign N0ABC --agw 192.168.1.20:8000
rem The console keeps its copies, settings and the library's log in try\agw-PORT.
rem In the console, help lists its commands; quit leaves.
"%~dp0kivconsole.exe" --users "%~dp0users.example" --agw 127.0.0.1:8000 %*
