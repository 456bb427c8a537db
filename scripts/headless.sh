# SPDX-License-Identifier: MIT
# The pieces of a run of the client on a virtual screen against the demo server, shared by
# scripts/run and scripts/package-test. Sourced, not run. The caller sets wait_s (seconds to
# wait for each step) and keeps the pids it is given in server_pid, xvfb_pid and client_pid.

# stop PID: SIGTERM, then wait for it (at most 10 s), then SIGKILL.
stop() {
  local pid=$1 i
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# start_demo_server SERVER LOG ERR [options...]: the demo server on a free port of 127.0.0.1;
# its first line names the port. Sets server_pid and port; false (with the server's output on
# standard error) when it did not start. The log exists before the server starts, so the wait
# never reads a file that is not there yet.
start_demo_server() {
  local server=$1 log=$2 err=$3 i
  shift 3
  : >"$log"
  "$server" --port 0 "$@" >"$log" 2>"$err" &
  server_pid=$!
  port=""
  for ((i = 0; i < wait_s * 10; i++)); do
    if [ "$(wc -l <"$log")" -ge 1 ]; then
      port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log")
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log" "$err" >&2; return 1; }
}

# start_xvfb DIR: a virtual screen on a free display number, which Xvfb itself picks and
# reports; exports DISPLAY. Sets xvfb_pid; false (with Xvfb's output) when it did not start.
start_xvfb() {
  local dir=$1 display="" i
  : >"$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/xvfb.display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  for ((i = 0; i < wait_s * 10; i++)); do
    display=$(tr -dc 0-9 <"$dir/xvfb.display")
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] || { cat "$dir/xvfb.log" >&2; return 1; }
  export DISPLAY=:$display
  unset WAYLAND_DISPLAY
}

# start_client_window CLIENT LOG: the client on the virtual screen, until its window shows.
# Sets client_pid and wid; false (with the client's output) when no window appeared.
start_client_window() {
  QT_QPA_PLATFORM=xcb "$1" >"$2" 2>&1 &
  client_pid=$!
  wid=$(timeout "$wait_s" xdotool search --sync --onlyvisible --name '^Quenlar User Client' | head -n1) || true
  [ -n "$wid" ] || { cat "$2" >&2; return 1; }
}

# Where to click "connect", in window coordinates: the middle of the button, which the form
# places at (171, 279), 65 x 17.
connect_button_xy=(203 287)

# click_connect_and_wait LOG: clicks "connect" in the window wid, as a user would, and prints
# the next line of the server's LOG that tells of a login (empty when none came in time).
click_connect_and_wait() {
  local log=$1 before line="" i
  before=$(grep -c ' login ' "$log" || true)
  xdotool mousemove --window "$wid" "${connect_button_xy[@]}" click 1
  for ((i = 0; i < wait_s * 10; i++)); do
    line=$(grep ' login ' "$log" | sed -n "$((before + 1))p")
    [ -n "$line" ] && break
    sleep 0.1
  done
  printf '%s\n' "$line"
}
