#!/usr/bin/env bash
# Makes the requests listed in LIST (one address per line) one after the
# other with curl: pages are read, images saved into FOLDER under their
# own names. By default one curl per request, as a plain script does;
# with "one-process" a single plain `curl -K` makes them all over one
# connection, as a user would run it (no cookie jar, which costs curl a
# rewrite of the jar per request); "one-process-sync" then runs
# `sync -f FOLDER`, so the files are as durable as ours.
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
if [ "$mode" = one-process ] || [ "$mode" = one-process-sync ]; then
    while read -r url; do
        target "$url"
        printf 'url = "%s"\noutput = "%s"\n' "$url" "$out"
    done <"$list" >"$config"
    curl -sSf -K "$config"
    if [ "$mode" = one-process-sync ]; then
        sync -f "$folder"
    fi
    exit
fi
while read -r url; do
    target "$url"
    curl -sSf -b "$jar" -c "$jar" -o "$out" "$url"
done <"$list"
