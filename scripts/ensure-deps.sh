#!/bin/sh
# Runs the dependency installer only when one of its packages is missing,
# so the test command works on a fresh machine and stays quick on a set-up one.
set -eu
here=$(dirname "$0")
for p in $(cat "$here/packages.txt"); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        exec "$here/install-deps.sh"
    fi
done
