#!/bin/sh
# Installs every build, run and test dependency from Debian 12's own packages
# (the list is scripts/packages.txt).
set -eu
here=$(dirname "$0")
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2046
$SUDO apt-get install -y --no-install-recommends $(cat "$here/packages.txt")
