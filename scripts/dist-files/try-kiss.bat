@echo off
rem Starts the driver console with the node driver (zel.dll, one folder up) over the node
rem library (agw\zel32.dll, one folder up) on a KISS TNC: by default the KISS port on TCP at
rem 127.0.0.1:8001, Dire Wolf's KISSPORT; --kiss COMn takes a serial or USB serial TNC instead
rem (--kiss-baud N for a speed other than 9600). Give your own callsign, which the TNC's
rem station then goes on air with; other options go to the console, for example:
rem   try-kiss.bat --callsign N0ABC
rem   try-kiss.bat --callsign N0ABC --kiss COM3 --kiss-baud 19200
rem The console keeps its copies, settings and the library's log in try\kiss-PORT or
rem try\kiss-COMn. In the console, help lists its commands; quit leaves.
"%~dp0kivconsole.exe" --users "%~dp0users.example" --kiss 127.0.0.1:8001 %*
