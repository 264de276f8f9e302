#!/bin/sh
# Installs the dependencies, builds the program and starts it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" --target orvantis-interface
exec "$root/build/src/app/orvantis-interface" "$@"
