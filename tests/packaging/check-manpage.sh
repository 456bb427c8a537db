#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A manual page as lintian reads it: groff and man report no warning, lexgrog finds its
# NAME line, the version in its title is the program's, and every option the program's
# --help lists is described in it.
#   check-manpage.sh PAGE PROGRAM VERSION
set -euo pipefail
page=$1 program=$2 version=$3
status=0
fail() { echo "$page: $*" >&2; status=1; }

export LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80
out=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed"
[ -z "$out" ] || fail "groff: $out"
out=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "man failed"
[ -z "$out" ] || fail "man: $out"
lexgrog "$page" >/dev/null || fail "lexgrog finds no NAME line"

grep -q "^\.TH .* \"qnlClientU $version\"" "$page" || fail "the title does not say qnlClientU $version"

# The page as a terminal shows it, without bold or underlining.
text=$(groff -man -Tutf8 -P-cbou "$page")
help=$("$program" --help) || fail "$program --help failed"
# Qt's help lists each option indented, its names separated by ", ", then its value and text.
options=$(printf '%s\n' "$help" | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' | tr -d ',' | tr ' ' '\n')
[ -n "$options" ] || fail "no options found in $program --help"
for option in $options; do
  printf '%s\n' "$text" | grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|\$)" ||
    fail "$option (in $program --help) is not in the page"
done
[ "$status" -eq 0 ] && echo "$page: no warnings; options: $(echo $options)"
exit "$status"
