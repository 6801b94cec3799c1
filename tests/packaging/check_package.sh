#!/usr/bin/env bash
# Builds the Debian package from a finished build folder, checks its control data, extracts it
# into a temporary root and checks what a technician gets: the installed layout validates with
# desktop-file-validate, appstreamcli and groff, the packaged programs answer --version, the
# packaged CLI builds an image from the packaged data and reads it back with info, and the bash
# completion completes commands, options and choices.
#
#   check_package.sh BUILD_DIR GUI(ON|OFF) PROJECT_VERSION [CPACK]
set -euo pipefail

build=$(cd "$1" && pwd)
gui=$2
version=$3
cpack=${4:-cpack}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# ---- the package ------------------------------------------------------------------------------
(cd "$build" && "$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
}
deb=$(ls "$work"/out/qirvotool_*.deb)
field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = qirvotool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ $(field Description) == *"Velora system-on-chip"* ]] || fail "Description: $(field Description)"
depends=$(field Depends)
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
required=(libusb-1.0-0 libstdc++6 libc6)
[ "$gui" = ON ] && required+=(libqt6widgets6 libqt6core6 qt6-qpa-plugins)
for lib in "${required[@]}"; do
  grep -qx -- "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
grep -q "udevadm control --reload-rules" "$work/control/postinst" || fail "postinst reloads no udev rules"
[ -x "$work/control/postinst" ] || fail "postinst is not executable"
sh -n "$work/control/postinst" && sh -n "$work/control/postrm" || fail "maintainer scripts do not parse"

# ---- the installed layout ---------------------------------------------------------------------
root=$work/root
dpkg-deb --extract "$deb" "$root"
usr=$root/usr
expected=(bin/qirvotool-cli share/qirvotool/KestMedia.res share/qirvotool/Font12.bin
  share/qirvotool/Font16.bin share/qirvotool/GBK.bin share/qirvotool/VeloraCfg.ini
  share/qirvotool/Language/English.ini lib/udev/rules.d/60-qirvotool.rules
  share/man/man1/qirvotool-cli.1 share/bash-completion/completions/qirvotool-cli
  share/zsh/vendor-completions/_qirvotool-cli share/fish/vendor_completions.d/qirvotool-cli.fish)
[ "$gui" = ON ] && expected+=(bin/qirvotool share/applications/qirvotool.desktop
  share/icons/hicolor/scalable/apps/qirvotool.svg share/man/man1/qirvotool.1)
for f in "${expected[@]}"; do [ -e "$usr/$f" ] || fail "missing /usr/$f"; done
[ -z "$(ls "$usr/share/qirvotool" | grep -v -x -e Language -e KestMedia.res -e Font12.bin \
  -e Font16.bin -e GBK.bin -e VeloraCfg.ini)" ] || fail "stray data files: $(ls "$usr/share/qirvotool")"
grep -q 'TAG+="uaccess"' "$usr/lib/udev/rules.d/60-qirvotool.rules" || fail "udev rule without uaccess"

if [ "$gui" = ON ]; then
  desktop-file-validate "$usr/share/applications/qirvotool.desktop" || fail "desktop-file-validate"
  metainfo=$(ls "$usr"/share/metainfo/*.metainfo.xml)
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"
fi

# Man pages: groff reports every warning (bad escapes, unknown requests) on stderr.
for page in "$usr"/share/man/man1/*.1; do
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# ---- the packaged programs --------------------------------------------------------------------
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
unset QIRVO_VIRTUAL_PLAYER
cli=$usr/bin/qirvotool-cli
[ "$("$cli" --version)" = "qirvotool-cli $version" ] || fail "qirvotool-cli --version: $("$cli" --version)"
if [ "$gui" = ON ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/qirvotool" --version) ||
    fail "qirvotool --version failed"
  [ "$out" = "qirvotool $version" ] || fail "qirvotool --version: $out"
fi

# An image from the sample components, with the boot programs and fonts of the packaged data.
samples=$build/bin/samples
"$cli" build --syscode "$samples/SysCode.bin" --menu "$samples/Menu.res" --ui "$samples/Ui1.uis" \
  --version 1.2.3 --vendor Packaged --model Check --date 2024-05-06 --out "$work/sample.bin" \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "packaged build"; }
info=$("$cli" info "$work/sample.bin") || fail "packaged info"
for want in "1.2.3" "Packaged" "Check" "2024"; do
  [[ $info == *"$want"* ]] || fail "info lacks $want: $info"
done
[ -f "$XDG_CONFIG_HOME/qirvotool/VeloraCfg.ini" ] || fail "configuration not in \$XDG_CONFIG_HOME"
[ ! -e "$usr/bin/VeloraCfg.ini" ] || fail "configuration written beside the installed program"

# ---- bash completion --------------------------------------------------------------------------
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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the package failed" >&2
  exit 1
fi
echo "package $(basename "$deb") checked"
