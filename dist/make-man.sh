#!/bin/sh
# Makes the man pages from the programs' own help texts, so the pages say
# what the programs say.
#   make-man.sh player PROGRAM INCLUDE OUT          (help2man)
#   make-man.sh tools TEMPLATE VERSION OUT PROGRAM...
# Each page is written to a temporary file beside OUT and renamed over it.
set -eu

fail() {
    echo "make-man.sh: $*" >&2
    exit 1
}

kind=$1
shift
case $kind in
player)
    [ $# -eq 3 ] || fail "usage: make-man.sh player PROGRAM INCLUDE OUT"
    program=$1 include=$2 out=$3
    command -v help2man >/dev/null 2>&1 || fail "help2man is missing (install it: scripts/setup.sh)"
    tmp=$(mktemp "$(dirname "$out")/.man.XXXXXX")
    trap 'rm -f "$tmp"' EXIT
    help2man --no-info --include "$include" --output "$tmp" "$program" || fail "help2man failed on $program"
    chmod 644 "$tmp"
    mv -f "$tmp" "$out"
    trap - EXIT
    ;;
tools)
    [ $# -ge 4 ] || fail "usage: make-man.sh tools TEMPLATE VERSION OUT PROGRAM..."
    template=$1 version=$2 out=$3
    shift 3
    tmp=$(mktemp "$(dirname "$out")/.man.XXXXXX")
    usage=$(mktemp "$(dirname "$out")/.usage.XXXXXX")
    trap 'rm -f "$tmp" "$usage"' EXIT
    sed -e "s/@VERSION@/$version/" -e '/^\.\\"/d' "$template" >"$tmp"
    for program in "$@"; do
        name=$(basename "$program")
        # --help where the program has it, else the usage it prints when
        # given nothing.
        if "$program" --help >"$usage" 2>/dev/null && grep -qi '^usage:' "$usage"; then
            :
        else
            "$program" >"$usage" 2>&1 </dev/null || true
        fi
        grep -qi 'usage:' "$usage" || fail "$program printed no usage"
        # As roff: no line may start a request, backslashes and hyphens are literal.
        block=$(mktemp "$(dirname "$out")/.block.XXXXXX")
        {
            echo ".nf"
            sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/^/\\\&/' "$usage"
            echo ".fi"
        } >"$block"
        grep -q "^@USAGE $name@\$" "$tmp" || { rm -f "$block"; fail "$template has no @USAGE $name@ line"; }
        sed -i -e "/^@USAGE $name@\$/{r $block" -e 'd}' "$tmp"
        rm -f "$block"
    done
    ! grep -q '^@USAGE' "$tmp" || fail "$template names a program that was not given"
    chmod 644 "$tmp"
    mv -f "$tmp" "$out"
    rm -f "$usage"
    trap - EXIT
    ;;
*)
    fail "unknown kind $kind"
    ;;
esac
