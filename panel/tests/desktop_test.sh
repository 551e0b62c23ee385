#!/usr/bin/env bash
# The built HeadsetPanel_sim as a person meets it: Xvfb, openbox (no tray),
# xcb, xdotool. Each case starts it afresh (no profile file) in a folder of
# its own, drives its headset through standard input and judges the window,
# the data files and what the simulated headset and driver received ("log").
# Usage: desktop_test.sh <folder of HeadsetPanel_sim> [case...]
# Exit 0: every case passed; 1: one failed; 77 (skipped): no X server here.
set -u

program_dir=${1:?usage: desktop_test.sh <folder of HeadsetPanel_sim> [case...]}
only_cases=("${@:2}")

# Every wait is a guard against a hang, never a measure of speed.
readonly kWindowWait=60 kLogWait=30 kExitWait=30 kStep=0.2

# The scene's design coordinates (it is drawn 3500 wide, scaled to the window).
readonly kDesignWidth=3500
readonly kCloseButton="3414 72" kResetButton="2898 1708"
readonly kSettingsColumn="2430 1220" kEmptyArea="630 1620"
# After four wheel steps down over the settings column: the lighting area.
readonly kEffectList="1726 492" kConstantEffect="1584 564" kGreenField="1720 1132"

# PANEL_DESKTOP_TEST_DIR keeps each case's files, output and screenshots.
work=${PANEL_DESKTOP_TEST_DIR:-$(mktemp -d)}
mkdir -p "$work"
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    if [ -n "${PANEL_DESKTOP_TEST_DIR:-}" ]; then say "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
# A check: its text, then the command that must succeed.
failures=0
check() {
    local what=$1 && shift
    if "$@"; then say "    ok: $what"; else say "    FAILED: $what"; case_failed=1; fi
}
# Waits until a command succeeds; false when the guard time runs out.
wait_for() {
    local i tries=$(awk -v s="$1" -v d="$kStep" 'BEGIN { print int(s / d) }')
    shift
    for ((i = 0; i < tries; ++i)); do "$@" && return 0; sleep "$kStep"; done
    "$@"
}

for tool in Xvfb openbox xdotool xwininfo xprop import; do
    command -v "$tool" >/dev/null || { say "missing tool: $tool (scripts/install-deps)"; exit 1; }
done
[ -x "$program_dir/HeadsetPanel_sim" ] || { say "no HeadsetPanel_sim in $program_dir"; exit 1; }

start_x_server() {
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 30 test -s "$work/display" && kill -0 "${pids[-1]}" 2>/dev/null ||
        { say "SKIPPED: no X server could be started here:"; cat "$work/xvfb.log"; exit 77; }
    export DISPLAY=":$(head -n 1 "$work/display")"
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    wait_for 30 wm_running || { say "the window manager did not start:"; cat "$work/openbox.log"; exit 1; }
}

# Each case: its folder, the program's process, its input and its output.
case_dir="" panel_pid="" panel_in="" panel_out="" window=""
start_panel() {
    case_dir="$work/$1"
    mkdir -p "$case_dir/app"
    cp -r "$program_dir"/{HeadsetPanel_sim,libMixcore.so,img,data} "$case_dir/app/"
    rm -f "$case_dir/app/data/profile.ini" "$case_dir/app/data/pointer.ini"
    mkfifo "$case_dir/in"
    panel_out="$case_dir/out.log" window=""
    # No leak check: the exit code must say how the program ended, and what
    # system libraries keep (D-Bus, plugins) cannot be told from the panel's.
    (cd "$case_dir" && exec env TMPDIR="$case_dir" XDG_RUNTIME_DIR="$case_dir" \
        LSAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
        app/HeadsetPanel_sim --log <"$case_dir/in" >"$panel_out" 2>&1) &
    panel_pid=$!
    pids+=("$panel_pid")
    # Held open read and write, so the program never sees its input end.
    exec {panel_in}<>"$case_dir/in"
}
window_shown() {
    window=$(xdotool search --onlyvisible --name '^Headset Panel$' 2>/dev/null | head -n 1)
    [ -n "$window" ]
}
window_hidden() { ! window_shown; }
panel_ended() { ! kill -0 "$panel_pid" 2>/dev/null; }
send() { printf '%s\n' "$1" >&"$panel_in"; }
# What the headset and driver received since the last call, into $1.
log_count=0
read_log() {
    send log
    ((++log_count))
    logs_done() { [ "$(grep -c '^log end$' "$panel_out")" -ge "$log_count" ]; }
    wait_for "$kLogWait" logs_done || { : >"$1"; return 1; }
    # The lines between the last two ends.
    awk -v n="$log_count" '/^log end$/ { ++seen; next } seen == n - 1 && /^(headset|driver): /' \
        "$panel_out" >"$1"
}
# Waits until the logs hold a line matching $2, collecting them into $1.
await_log() {
    local file=$1 pattern=$2
    : >"$file"
    has_line() { read_log "$file.part" && cat "$file.part" >>"$file" && grep -q -- "$pattern" "$file"; }
    wait_for "$kLogWait" has_line
}
stop_panel() { exec {panel_in}>&-; kill "$panel_pid" 2>/dev/null; wait "$panel_pid" 2>/dev/null; }
# The pointer to a point of the scene's design, in the window as it lies now.
point_at() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --sync $((X + $1 * WIDTH / kDesignWidth)) $((Y + $2 * WIDTH / kDesignWidth))
}
click_at() { point_at "$1" "$2"; xdotool click 1; sleep 0.3; }
wheel_down_at() {
    point_at "$1" "$2"
    for ((k = 0; k < $3; ++k)); do xdotool click 5; sleep 0.2; done
}
screenshot() { import -window root "$case_dir/$1.png" 2>/dev/null || true; }

# Profile $1's option bytes in the profile file, one a line.
profile_bytes() {
    sed -n "/^\[option\]/,/^\[/p" "$case_dir/app/data/profile.ini" 2>/dev/null |
        sed -n "s/^$1=//p" | tr ',' '\n' | tr -d ' '
}
byte_of() { profile_bytes "$1" | sed -n "$(($2 + 1))p"; }
colour0_is() { [ "$(profile_bytes 1 | sed -n '19,21p' | paste -sd,)" = "$1" ]; }
# The colour bytes of the last lighting colour report (0x04) in a log.
last_colour() { grep '^headset: write ff 04' "$1" | tail -n 1 | cut -d' ' -f 7-9; }
# The window and its scene are up and the start's push is done.
await_start() { wait_for "$kWindowWait" window_shown && await_log "$case_dir/start.log" 'MagicVoice_Selection'; }
# Opens the lighting area, chooses the CONSTANT effect, whose colours can
# be typed, and types 128 into its green field.
type_green() {
    wheel_down_at $kSettingsColumn 4
    click_at $kEffectList
    click_at $kConstantEffect
    check "the CONSTANT effect, whose colours can be typed, is chosen" \
        await_log "$case_dir/constant.log" '^headset: write ff 03 01 '
    click_at $kGreenField
    xdotool key --clearmodifiers ctrl+a type 128
}
press_reset() {
    read_log "$case_dir/before_reset.log"
    click_at $kResetButton
    await_log "$case_dir/reset.log" 'Enable_MAGICVOICE'
}

sliders_in_range() {
    grep -o 'EQ_Slider[0-9]* - set -\?[0-9]*' "$1" | awk '$NF < -20 || $NF > 20 { bad = 1 } END { exit bad }' &&
        [ "$(grep -c 'EQ_Slider[0-9]* - set 0 ' "$1")" -eq 10 ]
}
driver_set() { grep -o "$2 - set [0-9.-]*" "$1" | tail -n 1 | awk '{ print $NF }'; }
lighting_mode() { grep '^headset: write ff 03' "$1" | tail -n 1 | cut -d' ' -f 5; }

case_first_start() {
    local log="$case_dir/start.log"
    check "the live EQ is Default at 0 dB on all ten bands" sliders_in_range "$log"
    check "voice clarity level 7 (range 4..10)" [ "$(driver_set "$log" VOICECLARITY_LEVEL)" = 7 ]
    check "noise suppression 10" [ "$(driver_set "$log" VOICECLARITY_NOISESUPP_LEVEL)" = 10 ]
    check "lighting mode 3 (range 1..5)" [ "$(lighting_mode "$log")" = 03 ]
    check "the first colour, red at brightness 9 (b0 00 00)" \
        [ "$(last_colour "$log")" = "b0 00 00" ]
}

case_reset_focused() {
    type_green
    check "RESET's lighting push arrives" press_reset
    check "the last colour sent is red (b0 00 00)" [ "$(last_colour "$case_dir/reset.log")" = "b0 00 00" ]
    check "the file holds red as colour 0" colour0_is 255,0,0
    check "the file holds lighting mode 3" [ "$(byte_of 1 14)" = 3 ]
}

case_typed_then_click() {
    type_green
    click_at $kEmptyArea
    check "the typed green reaches the headset (b0 58 00)" \
        await_log "$case_dir/typed.log" '^headset: write ff 04 00 00 b0 58 00'
    check "the file holds colour 0 as (255, 128, 0)" colour0_is 255,128,0
}

window_size() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
hints_fix_size() { [ "$(xprop -id "$window" WM_NORMAL_HINTS | grep -c "imum size: ${1/x/ by }")" = 2 ]; }
case_resize() {
    local size designed=$(window_size)
    for size in 950x500 1900x1050; do
        xdotool windowsize "$window" ${size/x/ } && sleep 1
        check "the window keeps its size ($designed) when made $size" [ "$(window_size)" = "$designed" ]
    done
    check "its size hints fix the size" hints_fix_size "$designed"
    check "RESET can still be reached" press_reset
}

ended_zero() { wait_for "$kExitWait" panel_ended && wait "$panel_pid"; }
case_close_no_tray() {
    check "RESET's push arrives" press_reset
    click_at $kCloseButton
    check "the program ends, with exit code 0" ended_zero
    check "the profile file is whole: profile 1 as RESET left it, 256 bytes" \
        [ "$(profile_bytes 1 | grep -c .)" = 256 ]
    check "with red as colour 0" colour0_is 255,0,0
    check "no file is left half written" \
        bash -c "! ls -d '$case_dir'/app/data/*.new-* 2>/dev/null | grep -q ."
}

case_pull_replug() {
    send pull
    check "pulled, the window hides" wait_for "$kWindowWait" window_hidden
    screenshot pulled
    send plug
    check "plugged back, the window shows again" wait_for "$kWindowWait" window_shown
    check "the device check pushes the profile again" \
        await_log "$case_dir/replug.log" MagicVoice_Selection
    send "press 0x10"
    check "the headset's ENC button then turns ENC off in the driver" \
        await_log "$case_dir/press.log" 'Enable_ENC_LFX - set 0'
    check "and in the file" [ "$(byte_of 1 4)" = 0 ]
}

# name | what the case does
readonly cases=(
    "first_start|a first start pushes the factory profile, every value in its range"
    "reset_focused|RESET with a typed colour in the focused field stores and sends red"
    "typed_then_click|a typed colour is stored and sent when a press lands elsewhere"
    "resize|the window manager cannot resize the window; its controls stay in reach"
    "close_no_tray|with no tray the close button ends the program, exit 0, files whole"
    "pull_replug|pulled, the window hides; plugged, it shows and a headset button acts"
)

start_x_server
summary=()
for row in "${cases[@]}"; do
    name=${row%%|*}
    if [ ${#only_cases[@]} -gt 0 ] && [[ " ${only_cases[*]} " != *" $name "* ]]; then continue; fi
    say "== $name: ${row#*|}"
    case_failed=0 log_count=0
    start_panel "$name"
    check "the panel starts: its window and its start's push" await_start
    [ "$case_failed" -ne 0 ] || "case_$name"
    screenshot "$name"
    stop_panel
    if [ "$case_failed" -eq 0 ]; then summary+=("passed  $name"); continue; fi
    ((++failures))
    summary+=("FAILED  $name")
    say "  its output:"
    grep -v '^headset: \|^driver: ' "$panel_out" | tail -n 15 | sed 's/^/    /'
done
say "== summary"
printf '  %s\n' "${summary[@]}"
[ "$failures" -eq 0 ]
