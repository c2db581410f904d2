# Sourced by the benchmark scripts. start_private_x FIFO: starts a private virtual X server on a
# display number it picks itself (-displayfd), points DISPLAY at it and leaves its process id in
# xpid, for the caller to stop.
start_private_x() {
  mkfifo "$1"
  Xvfb -displayfd 3 -screen 0 2600x1800x24 -nolisten tcp 3>"$1" 2>/dev/null &
  xpid=$!
  local num
  read -r num < "$1"
  export DISPLAY=:$num
}
