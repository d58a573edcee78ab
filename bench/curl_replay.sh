#!/usr/bin/env bash
# Makes the requests listed in LIST (one address per line) one after the
# other with curl, as a plain script would: pages are read, images saved
# into FOLDER under their own names.
set -euo pipefail
list=$1
folder=$2
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT
while read -r url; do
    case $url in
        */images/*) curl -sSf -b "$jar" -o "$folder/${url##*/}" "$url" ;;
        *) curl -sSf -b "$jar" -c "$jar" -o /dev/null "$url" ;;
    esac
done <"$list"
