#!/usr/bin/env bash
# Usage: run.sh BUILD_DIR
# Installs BUILD_DIR into a temporary prefix, then builds the C host example against the installed tree
# twice, through find_package(TarvoEngine) and through pkg-config, and runs both on an example model.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
"$build/tests/tarvo_write_example_model" "$work/model.bin"

echo "-- find_package(TarvoEngine)"
cmake -S "$here" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host" >/dev/null
"$work/host/tarvo_host_example" "$work/model.bin"

echo "-- pkg-config TarvoEngine"
pcdir=$(dirname "$(find "$prefix" -name TarvoEngine.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs TarvoEngine)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror "$here/host.c" -o "$work/host-pc" $flags -lm
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir TarvoEngine)
LD_LIBRARY_PATH="$libdir" "$work/host-pc" "$work/model.bin"
