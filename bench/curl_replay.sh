#!/usr/bin/env bash
# Makes the requests listed in LIST (one address per line) one after the
# other with curl: pages are read, images saved into FOLDER under their
# own names. By default one curl per request, as a plain script does;
# with "one-process" a single curl makes them all over one connection.
set -euo pipefail
list=$1
folder=$2
mode=${3:-}
jar=$(mktemp)
config=$(mktemp)
trap 'rm -f "$jar" "$config"' EXIT
# Sets out to where the answer to url goes, without a subshell.
target() {
    case $1 in
        */images/*) out="$folder/${1##*/}" ;;
        *) out=/dev/null ;;
    esac
}
if [ "$mode" = one-process ]; then
    while read -r url; do
        target "$url"
        printf 'url = "%s"\noutput = "%s"\n' "$url" "$out"
    done <"$list" >"$config"
    curl -sSf -b "$jar" -c "$jar" --config "$config"
    exit
fi
while read -r url; do
    target "$url"
    curl -sSf -b "$jar" -c "$jar" -o "$out" "$url"
done <"$list"
