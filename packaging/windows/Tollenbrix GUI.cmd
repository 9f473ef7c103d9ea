@echo off
rem Opens the page of Tollenbrix in the default browser. The page stops
rem with its Quit button, or with Ctrl-C or by closing this window.
cd /d "%~dp0"
"%~dp0tollenbrix.exe" gui
if errorlevel 1 pause
