# Sourced by the README's commands (tools/demo.sh, tools/test.sh).
#
# Run through sudo, only installing packages (and the test's chroot stage)
# needs root: everything that writes into the tree runs as the user who
# called sudo, so that no file of the tree becomes root's and the commands
# keep working without sudo afterwards.

# The user who called sudo, when this runs as root through sudo for an
# ordinary user; fails otherwise.
fu_invoking_user() {
  [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
    id -u "$SUDO_USER" >/dev/null 2>&1 || return 1
  echo "$SUDO_USER"
}

# Runs a command as the invoking user, with this environment (HOME, USER and
# LOGNAME become the user's).
fu_as_invoking_user() {
  local user home
  user=$(fu_invoking_user)
  home=$(getent passwd "$user" | cut -d: -f6)
  runuser -u "$user" -- env HOME="$home" USER="$user" LOGNAME="$user" PATH="$PATH" "$@"
}

# Gives the invoking user what root made or left in the tree (files of
# earlier runs through sudo included).
fu_give_back() {  # paths...
  local user path
  user=$(fu_invoking_user) || return 0
  for path in "$@"; do
    [ -e "$path" ] && [ -n "$(find "$path" -user 0 -print -quit)" ] && chown -R "$user:$(id -gn "$user")" "$path"
  done
  return 0
}

# Builds compile through ccache, with its cache in build-ccache/ of the
# tree, paths taken relative to the tree (so a clean clone laid out the
# same way hits it). The sloppiness lets it cache the test programs' files,
# which use a precompiled header.
fu_use_ccache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR=${CCACHE_DIR:-$PWD/build-ccache} CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 \
    CCACHE_SLOPPINESS=pch_defines,time_macros
}
