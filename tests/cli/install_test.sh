#!/usr/bin/env bash
# install_test.sh BUILD TMPDIR: `cmake --install` of the native tree (what
# `make install` runs) into a scratch DESTDIR under TMPDIR: the installed
# morvane-cli runs, man -l renders both manual pages, and the bash completion
# completes commands, options, -m names (every one a name the program takes)
# and files by their formats. Exit 0 when everything holds.
set -u
build=$1 tmp=$2
root=$(mktemp -d "$tmp/install.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
prefix=/usr/local
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1 ||
    { cat "$root/install.log"; exit 1; }
base=$root$prefix
cli=$base/bin/morvane-cli
for file in bin/morvane-cli share/man/man1/morvane-cli.1 share/man/zh_CN/man1/morvane-cli.1 \
    share/bash-completion/completions/morvane-cli; do
    [[ -s $base/$file ]] || fail "not installed: $prefix/$file"
done

# The installed program, on the simulator's default bridge.
(cd "$root" && env -u KQ417SIM "$cli" --version) | grep -q '^morvane-cli [0-9]' ||
    fail "morvane-cli --version"
out=$(cd "$root" && env -u KQ417SIM "$cli" identify 2>/dev/null)
[[ $? == 0 && $out == MEGA16* ]] || fail "morvane-cli identify: $out"

# Both pages render, and say what --help says: every command and option.
english=$(MANWIDTH=100 LC_ALL=C.UTF-8 man -l "$base/share/man/man1/morvane-cli.1" 2>"$root/man.err")
[[ -s $root/man.err ]] && fail "man -l warns: $(cat "$root/man.err")"
chinese=$(MANWIDTH=100 LC_ALL=C.UTF-8 man -l "$base/share/man/zh_CN/man1/morvane-cli.1" 2>"$root/man.err")
[[ -s $root/man.err ]] && fail "man -l of the Chinese page warns: $(cat "$root/man.err")"
# Outside a zh_CN folder man sets up no Chinese line breaking: the page's own break
# points must let troff break its lines at a terminal's width.
cp "$base/share/man/zh_CN/man1/morvane-cli.1" "$root/morvane-cli.zh.1"
MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$root/morvane-cli.zh.1" >/dev/null 2>"$root/man.err"
[[ -s $root/man.err ]] && fail "man -l of the Chinese page at 80 columns warns: $(cat "$root/man.err")"
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS"; do
    grep -q "^$heading\$" <<<"$english" || fail "the English page has no section $heading"
done
for heading in 名称 概要 描述; do
    grep -q "^$heading\$" <<<"$chinese" || fail "the Chinese page has no section $heading"
done
help=$("$cli" --lang en --help)
for word in $(grep -oE '(^|[ ,])--?[a-zA-Z][a-z0-9-]*' <<<"$help" | tr -d ' ,' | sort -u) \
    write verify read erase reset identify fuses program; do
    grep -qF -- "$word" <<<"$english" || fail "the English page lacks $word of --help"
    grep -qF -- "$word" <<<"$chinese" || fail "the Chinese page lacks $word of --help"
done

# The completion, as bash-completion calls it.
complete_words() { # WORD... (the last is the one being completed)
    (
        cd "$root/files" || exit 1
        source "$base/share/bash-completion/completions/morvane-cli"
        COMP_WORDS=(morvane-cli "$@")
        COMP_CWORD=$#
        _morvane_cli
        printf '%s\n' "${COMPREPLY[@]}" | sort
    )
}
mkdir -p "$root/files/sub"
touch "$root/files/"{fw.hex,fw.elf,cal.eep,notes.txt,image.bin}
got=$(complete_words -m m3 | tr '\n' ' ')
for model in m328 m328p m328pb; do
    [[ " $got" == *" $model "* ]] || fail "-m m3 does not complete to $model: $got"
done
for model in $(complete_words -m ""); do
    "$cli" -m "$model" --version >/dev/null 2>&1 || fail "-m completes $model, which morvane-cli refuses"
done
[[ $(complete_words -m "" | wc -l) -ge 40 ]] || fail "-m completes fewer than 40 names"
while IFS='|' read -r words expected; do
    got=$(eval "complete_words $words" | tr '\n' ' ')
    [[ $got == "$expected" ]] || fail "completing '$words': '$got', not '$expected'"
done <<'CASES'
v|verify 
--keep|--keep-eeprom 
write fl|flash 
write flash ""|cal.eep fw.elf fw.hex image.bin sub 
read eeprom ""|cal.eep fw.elf fw.hex image.bin notes.txt sub 
program ""|cal.eep fw.elf fw.hex image.bin sub 
write flash fw.hex t|then 
write flash fw.hex then er|erase 
-F e|elf 
fuses h|high= 
--lang ""|en zh 
--lang z|zh 
--lang en w|write 
--lang zh write fl|flash 
-c ""|arduino updi wiring 
-P /dev/null -c updi fuses SYSCFG|SYSCFG0= SYSCFG1= 
-P /dev/null -c updi -b 9|921600 
-P /dev/null -c wiring -b 115200 i|identify 
CASES

[[ $failures == 0 ]] && echo "install: the program, both pages and the completion as installed"
exit $((failures > 0))
