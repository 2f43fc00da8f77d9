#!/usr/bin/env bash
# first_day.sh CLI SOURCE TMPDIR: the README's first day with morvane-cli on the
# simulator and its backup recipe, run line by line as the README writes them,
# from a scratch top folder (TMPDIR/first-day.*) that holds what they name: the
# program CLI as build/native/cli/morvane-cli, the scenarios' copies under
# build/native/scenarios (their state files land beside them), the examples.
# Each first-day line's comment is the outcome line it must print; the backup
# must restore the chip it was taken from. Exit 0 when everything holds.
set -u
cli=$1 source=$2 tmp=$3
work=$(mktemp -d "$tmp/first-day.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/native/cli" "$work/build/native/scenarios"
ln -s "$cli" "$work/build/native/cli/morvane-cli"
cp "$source/sim/scenarios/default.kqs" "$source/sim/scenarios/two-bridges.kqs" \
    "$work/build/native/scenarios/"
ln -s "$source/examples" "$work/examples"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# The indented lines between <!-- NAME --> and <!-- /NAME --> in the README.
block() {
    sed -n "/^<!-- $1 -->\$/,/^<!-- \/$1 -->\$/p" "$source/README.md" | sed '1d;$d;s/^    //'
}

lines=0
while IFS= read -r line; do
    lines=$((lines + 1))
    command=${line%%  #*}
    expected=${line#*  # }
    [[ $command == "$line" ]] && expected=""
    command=${command%"${command##*[! ]}"}
    if [[ $command == export* ]]; then
        eval "$command"
        continue
    fi
    out=$(eval "$command" 2>"$work/stderr")
    status=$?
    echo "\$ $command"
    printf '%s\n' "$out"
    [[ $status == 0 ]] || fail "$command: exit status $status: $(cat "$work/stderr")"
    grep -qxF -- "$expected" <<<"$out" || fail "$command: no line '$expected'"
done < <(block first-day)
[[ $lines -ge 6 ]] || fail "the README's first day has $lines lines"
[[ -s build/native/scenarios/default.state ]] || fail "no state file beside the default scenario"
[[ -s chip.hex ]] || fail "read flash left no chip.hex"

# The backup recipe, on the scenario it names; then the chip holds the backup again.
recipe=$(block backup)
[[ -n $recipe ]] || fail "no backup recipe in the README"
if ! eval "$recipe" >"$work/backup.log" 2>&1; then
    fail "the backup recipe: $(tail -3 "$work/backup.log")"
fi
for memory in flash eeprom; do
    file=backup.hex
    [[ $memory == eeprom ]] && file=backup-eeprom.hex
    out=$(morvane-cli -d 3 -m MEGA128 verify $memory $file 2>/dev/null) ||
        fail "after the backup recipe the $memory differs from $file: $out"
done
[[ -s build/native/scenarios/two-bridges-dump.txt ]] || fail "no dump beside two-bridges.kqs"

[[ $failures == 0 ]] && echo "first day: every line as the README says"
exit $((failures > 0))
