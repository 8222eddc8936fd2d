#!/usr/bin/env bash
# Starts the built program as a new user would (empty home), checks the settings file it
# seeds, the log it opens and its window, takes a screenshot, and closes it with the
# window's close request, which must quit the program at once.
set -eEuo pipefail
# Whatever stops the script says where, so that a failure is never silent (in the script and
# its functions; not in command substitutions, whose failures the script handles).
trap 'status=$?; (( BASH_SUBSHELL > 0 )) || echo "FAIL: the command at line $LINENO ended with status $status: $BASH_COMMAND"' ERR
program=$1 close_window=$2 shots=$3
home=$(mktemp -d /tmp/quorvel-first-run.XXXXXX)
trap 'kill $pid 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$shots"

"$close_window" --intern-wm-atoms
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" >"$home/stdout.log" 2>&1 &
pid=$!

settings="$home/.config/Brindlemoor/Quorvel/Quorvel.xml"
log="$home/.config/Brindlemoor/Quorvel/Quorvel.log"
# Our program's window: titled Quorvel and owned by our process (other windows of that
# title may be open on the same display).
window_id() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Quorvel".*/\1/p'); do
        if [[ "$(xprop -id "$id" _NET_WM_PID 2>/dev/null)" == *"= $pid" ]]; then
            echo "$id"
            return
        fi
    done
}
# The window goes through a default size while it is built: wait (20 s at most, the machine
# may be busy) until it has its final size, then check it.
info=""
for _ in $(seq 200); do
    id=$(window_id)
    if [[ -n "$id" ]]; then
        info=$(xwininfo -id "$id" 2>/dev/null || true)
        [[ "$info" == *"Width: 700"* && "$info" == *"Height: 624"* ]] && break
    fi
    sleep 0.1
done
[[ -n "$info" ]] || { echo "no window titled Quorvel"; cat "$home/stdout.log"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
# A screenshot is a record, not a check. import asked for one window raises it and may wait
# for ever for an event that never comes (holding the server, so the program waits too): take
# the window's part of the root window instead, in a bounded time.
screenshot() {
    local geometry
    geometry=$(xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%sx%s+%s+%s", w, h, x, y}') || geometry=""
    if [[ "$geometry" != [0-9]*x[0-9]*+[0-9-]*+[0-9-]* ]]; then
        echo "no screenshot $2: window '$1' not found"
        return 0
    fi
    timeout -k 2 15 import -window root -crop "$geometry" +repage "$2" 2>/dev/null || echo "no screenshot $2"
}
# Closes our window and waits for the program to end, with its status. A loaded machine may
# take a few seconds to close the audio device; 30 s means it is stuck, and where it is stuck
# is printed.
close_and_wait() {
    "$close_window" "$(window_id)" || fail "could not ask the window to close"
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null | grep '^#\|^Thread' || true
        fail "program still running 30 s after its window was closed $1"
    fi
    wait "$pid" || fail "program exited with status $? $1"
}

[[ -f "$settings" ]] || fail "settings file not written before the window showed"
[[ -f "$log" ]] || fail "no log file"

# Exactly the fourteen seeded keys with their values.
expected='ampDb=-6
autoCrop=0
cropThresh=-42
fmt=WAV 24-bit
gapDelay=5
initDelay=0.5
logLevel=2
mlsBits=15
normalize=1
numPlayChan=1
numRecChan=1
numReps=1
sweepTime=5
type=Sweep'
actual=$(sed -n 's/.*<VALUE name="\([^"]*\)" val="\([^"]*\)".*/\1=\2/p' "$settings" | sort)
# The control panel stores the organisation ("outFileFmt") once it has loaded; all else is the seeds.
if [[ "$(grep -v '^outFileFmt=' <<<"$actual")" != "$expected" ]]; then
    echo "expected:"; echo "$expected"; echo "actual:"; echo "$actual"; fail "seeded keys differ"
fi

width=$(sed -n 's/.*Width: \([0-9]*\).*/\1/p' <<<"$info")
height=$(sed -n 's/.*Height: \([0-9]*\).*/\1/p' <<<"$info")
# The 700 x 600 panel below the 24-pixel menu bar.
[[ "$width" == 700 && "$height" == 624 ]] || fail "window is ${width}x${height}, not 700x624"

sleep 1
screenshot "$(window_id)" "$shots/program_first_run.png"
close_and_wait "on first run"

# Started with a response file, as a file manager starts it: the results window opens on it.
sox -n -r 48000 -b 24 "$home/ir.wav" synth 0.02 sine 1000 fade 0 0.02 0.015 2>/dev/null || fail "sox could not write a WAV file"
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" "$home/ir.wav" >"$home/stdout.log" 2>&1 &
pid=$!
results=""
for _ in $(seq 200); do
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Quorvel Results".*/\1/p'); do
        [[ "$(xprop -id "$id" _NET_WM_PID 2>/dev/null)" == *"= $pid" ]] && results=$id
    done
    [[ -n "$results" ]] && break
    sleep 0.1
done
[[ -n "$results" ]] || fail "no results window for the file on the command line"
error_box=$(xwininfo -root -tree 2>/dev/null | grep -c '"Error"' || true)
[[ "$error_box" == 0 ]] || fail "an Error box opened for a readable file"
sleep 2
screenshot "$results" "$shots/program_opens_file.png"
close_and_wait "after opening a file"
echo "PASS: first run seeded the settings, opened the log and the 700x600 panel under its menu bar, quit on close, and opened a file named on its command line"
