#!/usr/bin/env bash
# first_day.sh CLI SOURCE TMPDIR: the README's first day with morvane-cli on the
# simulator and its backup recipe, run line by line as the README writes them,
# from a scratch top folder (TMPDIR/first-day.*) that holds what they name: the
# program CLI as build/native/cli/morvane-cli, the scenarios' copies under
# build/native/scenarios (their state files land beside them), the examples.
# Each first-day line's comment is the outcome line it must print. Then the line
# of three chips: its command in the background as the first terminal runs it,
# the hands' line after the first and the second chip's lines, SIGINT (Ctrl+C)
# after the third; its output must be the README's, the seconds aside, and the
# chip on the bridge must hold the file in the next run. The backup must
# restore the chip it was taken from. Exit 0 when everything holds.
set -u
cli=$1 source=$2 tmp=$3
work=$(mktemp -d "$tmp/first-day.XXXXXX") || exit 1
line_pid="" line_status=""
# Whether process $1 runs (a zombie has ended).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}
# Ctrl+C to the line, SIGKILL 10 s later if it still runs; reaps it, keeping
# its exit status in line_status.
stop_line() {
    [[ -n $line_pid ]] || return 0
    kill -INT "$line_pid" 2>/dev/null
    for _ in $(seq 100); do
        alive "$line_pid" || break
        sleep 0.1
    done
    if alive "$line_pid"; then
        fail "the line still ran 10 s after Ctrl+C"
        kill -KILL "$line_pid"
    fi
    wait "$line_pid"
    line_status=$?
    line_pid=""
}
trap 'stop_line; rm -rf "$work"' EXIT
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

# Runs the lines of block $1 in this shell; counts them in `lines`.
run_block() {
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
    done < <(block "$1")
}
run_block first-day
[[ $lines -ge 6 ]] || fail "the README's first day has $lines lines"

# The line of three chips.
line_command=$(block first-day-line)
hands=$(block first-day-hands)
[[ -n $line_command && -n $hands ]] || fail "no line of three chips in the README's first day"
eval "exec $line_command" >"$work/line.out" 2>"$work/line.err" &
line_pid=$!
echo "\$ $line_command &"
# Waits until the line has printed $1 lines (20 s at most, while it runs).
await_chips() {
    for _ in $(seq 200); do
        [[ $(wc -l <"$work/line.out") -ge $1 ]] && return 0
        alive "$line_pid" || break
        sleep 0.1
    done
    fail "the line printed $(wc -l <"$work/line.out") lines, not $1: $(tail -3 "$work/line.err")"
    return 1
}
for chip in 1 2 3; do
    await_chips $chip || break
    [[ $chip == 3 ]] && break
    echo "\$ $hands"
    eval "$hands" || fail "$hands: exit status $?"
done
stop_line
cat "$work/line.out"
[[ $line_status == 0 ]] || fail "the line ended with exit status $line_status, not 0"
# The seconds that a chip took vary.
seconds() { sed -E 's/  [0-9]+\.[0-9]+ 秒$/  N 秒/'; }
diff <(block first-day-line-output | seconds) <(seconds <"$work/line.out") >"$work/line.diff" ||
    fail "the line's output is not the README's: $(cat "$work/line.diff")"
# Each hands' line acted once: the state's place is the control file's end.
control=build/native/scenarios/default.control
[[ $(grep -sc . "$control") == 2 ]] || fail "$control does not hold the hands' two lines"
grep -qx "counter control-bytes $(cat "$control" 2>/dev/null | wc -c)" \
    build/native/scenarios/default.state ||
    fail "the state file does not place the control file's end: $(grep counter build/native/scenarios/default.state)"
run_block first-day-after
[[ $lines -ge 1 ]] || fail "nothing after the line in the README's first day"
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
