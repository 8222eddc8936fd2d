#!/usr/bin/env bash
# `cmake --install` of the build into a temporary prefix: every file where a Linux desktop
# looks for it, a desktop entry that desktop-file-validate accepts, and programs that run
# from there.   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/quorvel-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for program in bin/Quorvel bin/quorvel; do
    [[ -f "$prefix/$program" && -x "$prefix/$program" ]] || fail "$program is not installed as a program"
done
entry="$prefix/share/applications/quorvel.desktop"
icon="$prefix/share/icons/hicolor/256x256/apps/quorvel.png"
manual="$prefix/share/man/man1/quorvel.1"
for file in "$entry" "$icon" "$manual"; do
    [[ -s "$file" ]] || fail "${file#"$prefix"/} is missing"
done

desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'Exec=Quorvel %F' "$entry" || fail "the entry does not start the installed Quorvel with the files it is given"
grep -qx 'MimeType=audio/x-wav;audio/wav;' "$entry" || fail "the entry does not offer the program for WAV files"
grep -qx 'Icon=quorvel' "$entry" || fail "the entry does not name the installed icon"

# A 256 x 256 PNG, as its folder says: the signature, then the IHDR chunk's width and height.
header=$(head -c 24 "$icon" | od -An -tx1 | tr -d ' \n')
[[ "$header" == 89504e470d0a1a0a0000000d49484452000001000000010* ]] || fail "the icon is not a 256 x 256 PNG ($header)"

head -n 1 "$manual" | grep -q '^\.TH QUORVEL 1' || fail "the manual page has no title line"

help=$("$prefix/bin/quorvel" --help) || fail "the installed quorvel --help fails"
grep -q '^Usage: quorvel COMMAND' <<<"$help" || fail "unexpected help: $help"
commands=$(sed -n 's/^  \(signal\|deconvolve\|measure\)  .*/\1/p' <<<"$help")
[[ "$commands" == *signal*deconvolve* ]] || fail "the help lists no commands: $help"
for command in $commands; do
    # Read whole first: grep -q ends at its first match, and a long help would then be cut off
    # by SIGPIPE, failing the pipe.
    usage=$("$prefix/bin/quorvel" "$command" --help) || fail "quorvel $command --help fails"
    grep -q "^Usage: quorvel $command" <<<"$usage" || fail "quorvel $command --help: $usage"
done
echo "installed into $prefix: ok"
