#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-style on a scratch repository: it holds touched lines to the
# style and leaves untouched ones alone, on a branch, on main itself (the
# last commit) and in a clone with a single commit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check="$root/scripts/check-style"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
expect() {  # expect STATUS WHAT -- command...
  local want=$1 what=$2; shift 3
  local got=0
  "$@" >"$scratch/out" 2>&1 || got=$?
  if [[ $got -ne $want ]]; then
    echo "FAILED: $what: exit $got, not $want"; sed 's/^/    /' "$scratch/out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

repo="$scratch/repo"
mkdir "$repo" && cd "$repo"
git init -q -b main
git config user.email test@example.org && git config user.name test
cp "$root/.clang-format" .
# An untouched file that is not in the style: it must never be reported.
printf 'int  old( int x ){\n  return x;}\n' >old.cpp
printf 'int one()\n{\n    return 1;\n}\n' >a.cpp
git add -A && git commit -qm start
expect 0 "a single commit: nothing to compare with" -- "$check" "$repo"

printf 'int one()\n{\n    return 1;\n}\n\nint two()\n{\n    return 2;\n}\n' >a.cpp
expect 0 "an uncommitted change in the style" -- "$check" "$repo"
git commit -qam "two, in the style"
expect 0 "on main: the last commit, in the style" -- "$check" "$repo"

git checkout -qb work
printf 'int one()\n{\n    return 1;\n}\n\nint two()\n{\n    return 2;\n}\nint  three( ){return 3;}\n' >a.cpp
git commit -qam "three, off the style"
printf 'int  old( int x ){\n  return x;}\n// touched below the old lines only\n' >old.cpp
git commit -qam "a comment under old lines"
expect 1 "a branch with an off-style line two commits back" -- "$check" "$repo"
grep -q 'int three()' "$scratch/out" || { echo "FAILED: the off-style line is not shown"; failures=$((failures + 1)); }
if grep -q 'int old' "$scratch/out"; then echo "FAILED: an untouched line was reported"; failures=$((failures + 1)); fi

git checkout -q main
git merge -q --ff-only work
expect 0 "on main after the merge: only the last commit counts" -- "$check" "$repo"
VELMORA_STYLE_BASE=HEAD~2 expect 1 "an explicit base that takes in the off-style commit" -- "$check" "$repo"
mkdir "$scratch/unpacked"
expect 0 "an unpacked source tree, no checkout" -- "$check" "$scratch/unpacked"
exit $((failures > 0))
