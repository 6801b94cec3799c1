# GUI target: added by the desktop program's work.
