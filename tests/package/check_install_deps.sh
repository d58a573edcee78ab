#!/usr/bin/env bash
# scripts/install-deps on a system where every package is missing, with
# fake dpkg-query, id, apt-get and sudo that only say how they were called:
# each job asks for its own packages, root needs no sudo, and a user with
# neither root nor sudo is told what to run.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir "$work/bin"
fake() { printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"; chmod +x "$work/bin/$1"; }
fake dpkg-query 'exit 1'
fake apt-get 'echo "apt-get $*" >>"$CALLS"'
fake sudo 'echo "sudo $1" >>"$CALLS"; exec "$@"'
# The tools a bash script needs, and nothing else from the system.
for tool in bash grep cat sh; do ln -s "$(command -v $tool)" "$work/bin/$tool"; done

install() { # UID JOB [PACKAGE...]: the calls, and what was said
    local uid=$1; shift
    fake id "echo $uid"
    : >"$work/calls"
    CALLS=$work/calls PATH=$work/bin "$work/bin/bash" "$source/scripts/install-deps" "$@" >"$work/out" 2>&1
}

installed() { grep -E '^apt-get( -o [^ ]+)* install' "$work/calls" | tr ' ' '\n'; }

install 0 run || fail "run as root: $(cat "$work/out")"
grep -q '^sudo' "$work/calls" && fail "root went through sudo"
for p in cmake qt6-base-dev libgumbo-dev libcurl4-openssl-dev fonts-wine; do
    installed | grep -qx "$p" || fail "run lacks $p"
done
for p in clang-tidy lintian nginx-light dpkg-dev imagemagick curl file; do
    installed | grep -qx "$p" && fail "run installs $p"
done
grep -q "Installing .* Debian packages" "$work/out" || fail "run does not say what it installs: $(cat "$work/out")"
# Another apt at work is waited for a bounded time, never failed on at once.
grep -q '^apt-get -o DPkg::Lock::Timeout=[0-9]* install' "$work/calls" || fail "apt's lock is not waited for: $(cat "$work/calls")"
grep -q '^apt-get -o DPkg::Lock::Timeout=[0-9]* update' "$work/calls" || fail "apt's lists lock is not waited for"

install 0 package || fail "package as root"
for p in cmake dpkg-dev file; do installed | grep -qx "$p" || fail "package lacks $p"; done
installed | grep -qx lintian && fail "package installs lintian"

install 0 test nginx-light wget || fail "test as root"
for p in cmake dpkg-dev lintian clang-tidy zsh fish wget; do installed | grep -qx "$p" || fail "test lacks $p"; done
for p in imagemagick curl; do installed | grep -qx "$p" && fail "test installs $p"; done

install 1000 run || fail "run through sudo"
grep -q '^sudo apt-get' "$work/calls" || fail "a user did not go through sudo"

rm "$work/bin/sudo"
if install 1000 run; then fail "no root and no sudo, yet it went on"; fi
[ -s "$work/calls" ] && fail "no root and no sudo, yet apt-get ran"
grep -q "Install them as root" "$work/out" || fail "no root and no sudo is not said: $(cat "$work/out")"
grep -q "apt-get install --no-install-recommends .*qt6-base-dev" "$work/out" || fail "the command to run is not given"

exit $failed
