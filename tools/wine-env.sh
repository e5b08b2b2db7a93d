# Sourced by the scripts that run Windows programs under Wine.
# Sets up a fresh, private Wine prefix (WINEPREFIX, always set here) that
# never shows a crash dialog and never waits for a window manager (it runs
# without one under Xvfb), and defines fu_wine_stop to end its wineserver.
#   FU_WINEPREFIX  the prefix to use (default: a new one under /tmp)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
fu_wine_own_prefix=""
if [ -z "${FU_WINEPREFIX:-}" ]; then
  FU_WINEPREFIX=$(mktemp -d /tmp/fu-wine.XXXXXX)
  fu_wine_own_prefix=$FU_WINEPREFIX
fi
export WINEPREFIX="$FU_WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  wineserver -w
fi
# Ends the prefix's wineserver (and its programs); removes the prefix when
# this script made it.
fu_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$fu_wine_own_prefix" ]; then rm -rf "$fu_wine_own_prefix"; fi
}
