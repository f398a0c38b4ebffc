#!/usr/bin/env bash
# Installs the dependencies, builds Ocelix and runs it on its default settings
# against the robot-control simulator, which calls "Object_detection" every few
# seconds and prints what the app writes into the robot program's variables.
#
# The app runs inside ./run, which holds its own copy of the configuration and
# of the pictures; files already there are the user's and are never replaced.
# Ctrl-C ends the app first, so it disconnects cleanly, then the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Only the two programs it runs; ./scripts/test.sh builds the tests.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCELIX_WERROR=ON
cmake --build build -j"$(nproc)" --target ocelix ocelix_robot_sim

readonly ADDRESS="127.0.0.1:5000"
readonly WEB_ADDRESS="127.0.0.1:8080"
readonly CALL_EVERY_SECONDS=3
readonly APP="$PWD/build/visionapp/ocelix"
readonly SIM="$PWD/build/tools/robotsim/ocelix-robot-sim"

mkdir -p run/Data
if [ ! -e run/rcapp.xml ]; then
  cp rcapp.xml run/rcapp.xml
fi
if [ -d Data ]; then
  while IFS= read -r -d '' file; do
    relative="${file#Data/}"
    if [ ! -e "run/Data/$relative" ]; then
      mkdir -p "$(dirname "run/Data/$relative")"
      cp "$file" "run/Data/$relative"
    fi
  done < <(find Data -type f -print0)
fi
cd run

sim_pid=""
app_pid=""

# Stops whichever of the two still runs, the app before the simulator, and
# waits for both.
stop_both() {
  trap - INT TERM
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$app_pid" ]; then
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ]; then
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap 'stop_both; exit 130' INT
trap 'stop_both; exit 143' TERM

echo "Starting the robot-control simulator on $ADDRESS (it calls \"Object_detection\" every ${CALL_EVERY_SECONDS} s)"
"$SIM" --listen "$ADDRESS" --web "$WEB_ADDRESS" --call-every "$CALL_EVERY_SECONDS" --app-dir "$PWD" &
sim_pid=$!
# A simulator that cannot listen (the port is taken) ends at once.
sleep 0.5
if ! kill -0 "$sim_pid" 2>/dev/null; then
  wait "$sim_pid" || true
  echo "The simulator could not start on $ADDRESS and $WEB_ADDRESS; is another robot control or simulator running there?" >&2
  exit 1
fi

echo "Starting Ocelix in $PWD against $ADDRESS; Ctrl-C ends both"
echo "Open http://$WEB_ADDRESS/ in a browser to see and work Ocelix's screen"
"$APP" "$ADDRESS" &
app_pid=$!

# Whichever ends first, the other follows; the app's status is the script's.
status=0
ended=""
wait -n -p ended "$app_pid" "$sim_pid" || status=$?
if [ "$ended" = "$app_pid" ]; then
  app_pid=""
  echo "Ocelix ended with status $status" >&2
else
  sim_pid=""
  echo "The simulator ended with status $status" >&2
fi
stop_both
exit "$status"
