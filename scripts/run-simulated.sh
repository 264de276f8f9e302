#!/bin/sh
# Builds the program and the simulated libusb, then starts the real program
# against the simulated instrument: it connects over (simulated) USB and
# streams live frames. A set-up file chooses the instrument:
#   scripts/run-simulated.sh                 one default instrument
#   scripts/run-simulated.sh my-setup.conf   see sim/usb/simconfig.h
# Extra arguments after the file go to the program.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-simulated"
"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target orvantis-interface orv_sim_libusb
if [ $# -gt 0 ]; then
    if [ ! -r "$1" ]; then
        echo "run-simulated: cannot read the set-up file $1" >&2
        exit 2
    fi
    ORV_SIM_CONFIG=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    export ORV_SIM_CONFIG
    shift
else
    unset ORV_SIM_CONFIG
fi
LD_LIBRARY_PATH="$build/sim-libusb${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH
exec "$build/src/app/orvantis-interface" "$@"
