#!/usr/bin/env bash
# Builds the Debian packages from a finished build folder and checks them as a maintainer and a
# technician would:
#   - the packages made: qirvotool-cli (no Qt), qirvotool (the desktop program, depending on
#     qirvotool-cli of the same version) and a debug-symbols package for each, with their
#     control data;
#   - lintian: no error and no warning, every override with its reason above it; in a hardened
#     build no information tag either;
#   - hardening-check on both programs (a hardened build; a sanitized one has no hardening flags,
#     which test hardening_flags checks on a probe instead);
#   - the debug symbols match the packaged programs;
#   - installed with dpkg into a scratch root, the CLI package alone first: the CLI needs and
#     loads no Qt library and, with nothing but the packaged files, builds an image from the
#     packaged samples, reads it back and upgrades a virtual player with it; then the desktop
#     package beside it, whose files validate (desktop entry, AppStream metainfo, man pages) and
#     whose program answers --version; the bash completion completes; both packages purge clean.
#
#   check_package.sh BUILD_DIR
# with the build's settings in the environment: QIRVO_GUI (ON|OFF), QIRVO_VERSION (the project
# version), QIRVO_DEBIAN_VERSION, QIRVO_CONTACT, QIRVO_HOMEPAGE (may be empty), QIRVO_HARDENED
# (ON|OFF), QIRVO_HARDENING_UNCHECKED (hardening-check options, separated by ';'), CPACK.
set -euo pipefail

build=$(cd "$1" && pwd)
gui=$QIRVO_GUI
version=$QIRVO_VERSION
debversion=$QIRVO_DEBIAN_VERSION
cpack=${CPACK:-cpack}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# ---- the packages -------------------------------------------------------------------------------
(cd "$build" && "$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
deb() { echo "$work/out/$1_${debversion}_$arch.$2"; }
packages=(qirvotool-cli)
[ "$gui" = ON ] && packages+=(qirvotool)
made=()
for p in "${packages[@]}"; do made+=("$(deb "$p" deb)" "$(deb "$p-dbgsym" ddeb)"); done
[ "$(ls "$work"/out/*.deb "$work"/out/*.ddeb | sort)" = "$(printf '%s\n' "${made[@]}" | sort)" ] ||
  { fail "packages made: $(ls "$work/out")"; exit 1; }

unpacked=$work/unpacked
mkdir "$unpacked"
for file in "${made[@]}"; do
  name=$(basename "$file")
  dpkg-deb --extract "$file" "$unpacked/${name%%_*}"
done

field() { dpkg-deb --field "$1" "$2"; }
names() { tr ',|' '\n\n' <<<"$1" | sed 's/^ *//; s/ .*//; /^$/d'; }
for p in "${packages[@]}" "${packages[@]/%/-dbgsym}"; do
  file=$(deb "$p" deb)
  [[ $p == *-dbgsym ]] && file=$(deb "$p" ddeb)
  [ "$(field "$file" Package)" = "$p" ] || fail "$p: Package: $(field "$file" Package)"
  [ "$(field "$file" Version)" = "$debversion" ] || fail "$p: Version: $(field "$file" Version)"
  [ "$(field "$file" Source)" = qirvotool ] || fail "$p: Source: $(field "$file" Source)"
  [ "$(field "$file" Maintainer)" = "$QIRVO_CONTACT" ] || fail "$p: Maintainer: $(field "$file" Maintainer)"
done
# The home page only when the build was given one (debug-symbols packages have none).
for p in "${packages[@]}"; do
  homepage=$(field "$(deb "$p" deb)" Homepage)
  [ "$homepage" = "$QIRVO_HOMEPAGE" ] || fail "$p: Homepage: '$homepage', not '$QIRVO_HOMEPAGE'"
done
cli_depends=$(field "$(deb qirvotool-cli deb)" Depends)
for lib in libusb-1.0-0 libstdc++6 libc6; do
  names "$cli_depends" | grep -qx -- "$lib" || fail "qirvotool-cli Depends lacks $lib: $cli_depends"
done
! names "$cli_depends" | grep -qi qt || fail "qirvotool-cli depends on Qt: $cli_depends"
[[ $(field "$(deb qirvotool-cli deb)" Description) == *"Velora system-on-chip"* ]] ||
  fail "qirvotool-cli Description: $(field "$(deb qirvotool-cli deb)" Description)"
if [ "$gui" = ON ]; then
  gui_depends=$(field "$(deb qirvotool deb)" Depends)
  [[ ", $gui_depends," == *", qirvotool-cli (= $debversion),"* ]] ||
    fail "qirvotool does not depend on qirvotool-cli (= $debversion): $gui_depends"
  for lib in libqt6widgets6 libqt6core6 qt6-qpa-plugins; do
    names "$gui_depends" | grep -qx -- "$lib" || fail "qirvotool Depends lacks $lib: $gui_depends"
  done
fi
for p in "${packages[@]}"; do
  [ "$(field "$(deb "$p-dbgsym" ddeb)" Depends)" = "$p (= $debversion)" ] ||
    fail "$p-dbgsym Depends: $(field "$(deb "$p-dbgsym" ddeb)" Depends)"
done
mkdir "$work/control"
dpkg-deb --control "$(deb qirvotool-cli deb)" "$work/control"
grep -q "udevadm control --reload-rules" "$work/control/postinst" || fail "postinst reloads no udev rules"
[ -x "$work/control/postinst" ] || fail "postinst is not executable"
sh -n "$work/control/postinst" && sh -n "$work/control/postrm" || fail "maintainer scripts do not parse"

# ---- lintian ------------------------------------------------------------------------------------
# Errors and warnings fail. Information tags fail in a hardened build; a sanitized one lacks
# fortified functions and immediate binding, and lintian says so.
lintian --display-info --show-overrides --tag-display-limit 0 --fail-on none "${made[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian did not run"; }
cat "$work/lintian.log"
grep -E '^[EW]: ' "$work/lintian.log" >&2 && fail "lintian reports errors or warnings"
allowed_info='^$'
[ "$QIRVO_HARDENED" = ON ] || allowed_info='^I: [^ ]+: hardening-no-(fortify-functions|bindnow) '
grep '^I: ' "$work/lintian.log" | grep -Ev "$allowed_info" >&2 && fail "lintian reports information tags"
# An override says why, in the comment right above it.
for overrides in "$unpacked"/*/usr/share/lintian/overrides/*; do
  awk '/^[^#]/ && previous !~ /^#/ { print FILENAME ": override without a reason: " $0; bad = 1 }
       { previous = $0 } END { exit bad }' "$overrides" >&2 || fail "lintian overrides without reasons"
done

# ---- hardening ----------------------------------------------------------------------------------
if [ "$QIRVO_HARDENED" = ON ]; then
  IFS=';' read -r -a unchecked <<<"$QIRVO_HARDENING_UNCHECKED"
  for p in "${packages[@]}"; do
    hardening-check "${unchecked[@]}" "$unpacked/$p/usr/bin/$p" || fail "hardening-check $p"
  done
else
  echo "hardening-check: not a hardened build (sanitizers); test hardening_flags checks the flags"
fi

# ---- debug symbols ------------------------------------------------------------------------------
for p in "${packages[@]}"; do
  program=$unpacked/$p/usr/bin/$p
  id=$(readelf -n "$program" | sed -n 's/.*Build ID: *//p')
  debug=$unpacked/$p-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -n "$id" ] && [ -f "$debug" ] || { fail "$p-dbgsym has no debug file for build id '$id'"; continue; }
  [ "$(field "$(deb "$p-dbgsym" ddeb)" Build-Ids)" = "$id" ] || fail "$p-dbgsym Build-Ids"
  readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || fail "$p-dbgsym: no .debug_info"
  ! readelf -S "$program" | grep -q '\.debug_info' || fail "$p: the packaged program is not stripped"
done

# ---- the CLI package alone, installed into a scratch root ---------------------------------------
# dpkg --root installs as it would on a machine, but its database knows only these packages
# (--force-depends) and the maintainer scripts run outside a chroot, told the root in DPKG_ROOT.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  local force=--force-depends,script-chrootless
  [ "$(id -u)" = 0 ] || force+=,not-root
  dpkg --root="$root" --log=/dev/null "$force" "$@" >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; return 1; }
}
dpkg_root --install "$(deb qirvotool-cli deb)" || fail "dpkg --install qirvotool-cli"
usr=$root/usr
doc=$usr/share/doc/qirvotool-cli
expected=(bin/qirvotool-cli share/qirvotool/KestMedia.res share/qirvotool/Font12.bin
  share/qirvotool/Font16.bin share/qirvotool/GBK.bin share/qirvotool/VeloraCfg.ini
  share/qirvotool/Language/English.ini lib/udev/rules.d/60-qirvotool.rules
  share/man/man1/qirvotool-cli.1.gz share/bash-completion/completions/qirvotool-cli
  share/zsh/vendor-completions/_qirvotool-cli share/fish/vendor_completions.d/qirvotool-cli.fish
  share/doc/qirvotool-cli/copyright share/doc/qirvotool-cli/changelog.Debian.gz
  share/doc/qirvotool-cli/README.md share/doc/qirvotool-cli/examples/SysCode.bin
  share/doc/qirvotool-cli/examples/Menu.res share/doc/qirvotool-cli/examples/Ui1.uis
  share/doc/qirvotool-cli/examples/Ui2.uis share/lintian/overrides/qirvotool-cli)
for f in "${expected[@]}"; do [ -e "$usr/$f" ] || fail "qirvotool-cli: missing /usr/$f"; done
[ -z "$(ls "$usr/share/qirvotool" | grep -v -x -e Language -e KestMedia.res -e Font12.bin \
  -e Font16.bin -e GBK.bin -e VeloraCfg.ini)" ] || fail "stray data files: $(ls "$usr/share/qirvotool")"
grep -q 'TAG+="uaccess"' "$usr/lib/udev/rules.d/60-qirvotool.rules" || fail "udev rule without uaccess"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -q '^License: Apache-2.0$' "$doc/copyright" || fail "copyright names no Apache-2.0"
zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^qirvotool ($debversion) " ||
  fail "changelog.Debian does not start with $debversion"
grep -rIl 'example\.org' "$root" "$work/control" >&2 && fail "a made-up address is in the package"

# No Qt: the CLI names no Qt library, none resolves, and none is loaded while it runs.
cli=$usr/bin/qirvotool-cli
readelf -d "$cli" | grep NEEDED | grep -i qt >&2 && fail "qirvotool-cli needs Qt"
ldd "$cli" | grep -i qt >&2 && fail "qirvotool-cli resolves Qt libraries"

# The packaged CLI with nothing but the packaged files: fresh home, no library path.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config LD_LIBRARY_PATH=
unset QIRVO_VIRTUAL_PLAYER
[ "$("$cli" --version)" = "qirvotool-cli $version" ] || fail "qirvotool-cli --version: $("$cli" --version)"
examples=$doc/examples
LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loaded "$cli" build --syscode "$examples/SysCode.bin" \
  --menu "$examples/Menu.res" --ui "$examples/Ui1.uis" --ui "$examples/Ui2.uis" --version 1.2.3 \
  --vendor Packaged --model Check --date 2024-05-06 --out "$work/sample.bin" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "packaged build"; }
loaded=$(cat "$work"/loaded.* | sed -n 's/.*file=\([^ ]*\) .*needed by.*/\1/p' | sort -u | xargs)
[[ " $loaded " == *" libusb-1.0.so.0 "* ]] || fail "the libraries loaded by qirvotool-cli are unknown: $loaded"
[[ ${loaded,,} != *libqt* ]] || fail "qirvotool-cli loaded Qt: $loaded"
echo "qirvotool-cli loads: $loaded"
info=$("$cli" info "$work/sample.bin") || fail "packaged info"
for want in "1.2.3" "Packaged" "Check" "2024"; do
  [[ $info == *"$want"* ]] || fail "info lacks $want: $info"
done
"$cli" virtual create "$work/player" >/dev/null || fail "packaged virtual create"
(ulimit -f 262144; timeout 120 "$cli" --virtual "$work/player" upgrade "$work/sample.bin") \
  >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "packaged virtual upgrade"; }
grep -q "Upgrade completed successfully" "$work/upgrade.log" || fail "upgrade: $(cat "$work/upgrade.log")"
[ -f "$XDG_CONFIG_HOME/qirvotool/VeloraCfg.ini" ] || fail "configuration not in \$XDG_CONFIG_HOME"
[ ! -e "$usr/bin/VeloraCfg.ini" ] || fail "configuration written beside the installed program"

# ---- the desktop package beside it --------------------------------------------------------------
if [ "$gui" = ON ]; then
  dpkg_root --install "$(deb qirvotool deb)" || fail "dpkg --install qirvotool"
  for f in bin/qirvotool share/applications/qirvotool.desktop share/man/man1/qirvotool.1.gz \
    share/icons/hicolor/scalable/apps/qirvotool.svg share/doc/qirvotool/copyright \
    share/doc/qirvotool/changelog.Debian.gz; do
    [ -e "$usr/$f" ] || fail "qirvotool: missing /usr/$f"
  done
  desktop-file-validate "$usr/share/applications/qirvotool.desktop" || fail "desktop-file-validate"
  metainfo=$(ls "$usr"/share/metainfo/*.metainfo.xml)
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"
  grep -q "<project_license>Apache-2.0</project_license>" "$metainfo" || fail "metainfo has no licence"
  # The default pair is the generic test id: it must not be announced.
  ! grep -q "usb:v1209p0001" "$metainfo" || fail "metainfo announces the generic test id 1209:0001"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/qirvotool" --version) ||
    fail "qirvotool --version failed"
  [ "$out" = "qirvotool $version" ] || fail "qirvotool --version: $out"
fi

# Man pages: groff reports every warning (bad escapes, unknown requests) on stderr.
for page in "$usr"/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# ---- bash completion ----------------------------------------------------------------------------
# Each case: the words of the command line (the last one is being completed), then the
# completions expected, sorted.
completion_cases=(
  "fl|flash"
  "flash |dump erase info"
  "--virtual /tmp/p flash e|erase"
  "virtual create --mode |boot-rom loader"
  "virtual create --mode=l|loader"
  "info --j|--json"
  "--program-dir --y|"
)
for case in "${completion_cases[@]}"; do
  line=${case%%|*}
  want=${case#*|}
  got=$(bash -c '
    source "$1"; shift
    COMP_WORDS=(qirvotool-cli)
    # Split as bash does, the "=" of "--opt=value" a word of its own.
    for w in $1; do
      if [[ $w == --*=* ]]; then COMP_WORDS+=("${w%%=*}" = "${w#*=}"); else COMP_WORDS+=("$w"); fi
    done
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _qirvotool_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$usr/share/bash-completion/completions/qirvotool-cli" "$line")
  [ "$got" = "$want" ] || fail "completion of '$line': '$got', expected '$want'"
done

# ---- removed and purged -------------------------------------------------------------------------
remove=(qirvotool-cli)
[ "$gui" = ON ] && remove=(qirvotool "${remove[@]}")
dpkg_root --purge "${remove[@]}" || fail "dpkg --purge"
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
[ -z "$left" ] || fail "left after purge: $left"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the packages failed" >&2
  exit 1
fi
echo "packages checked: $(cd "$work/out" && ls -- *.deb *.ddeb | xargs)"
