#!/bin/bash
# The bash completion offers what the programs take.
#   test-completion.sh COMPLETION-SCRIPT PLAYER
set -u
source "$1"
PATH="$(dirname "$2"):$PATH"
failures=0
# complete WORD... : runs the completion of the last word, prints COMPREPLY.
offer() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local fn
    fn=$(complete -p "$1" | sed 's/.*-F \([^ ]*\).*/\1/')
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}
expect() {
    local want=$1
    shift
    offer "$@" | grep -qxF -- "$want" || {
        echo "FAIL: '$*' does not offer $want (offers: $(offer "$@" | tr '\n' ' '))" >&2
        failures=$((failures + 1))
    }
}
refuse() {
    local not=$1
    shift
    ! offer "$@" | grep -qxF -- "$not" || {
        echo "FAIL: '$*' offers $not" >&2
        failures=$((failures + 1))
    }
}
cd "$(mktemp -d)" || exit 1
touch song.flac notes.txt clip.mp4 Tovalune_Download.dll data.dig
mkdir frames
expect --video tovalune-player --vi
expect --preset tovalune-player --pre
expect 3 tovalune-player --preset ''
expect 1920x1080 tovalune-player --size 19
expect song.flac tovalune-player s
refuse notes.txt tovalune-player n
expect clip.mp4 tovalune-player --video c
expect frames tovalune-player --out f
expect Tovalune_Download.dll tovalune-player --module T
expect extract tovalune-dig ex
expect data.dig tovalune-dig list d
expect convert tovalune-image c
expect /u tovalune-regsvr /
expect --icon tovalune-artwork --i
expect hevc tovalune-player --codec h
expect veryfast tovalune-player --encoder-preset v
expect --look tovalune-player --lo
expect --transparent tovalune-player --tr
expect proportional tovalune-player --look p
expect classic tovalune-player --look ''
refuse song.flac tovalune-player --look ''
# The zsh function offers every option the player's --help names, and the looks.
zsh_file="$(dirname "$1")/_tovalune"
for option in $("$2" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "'$option[" "$zsh_file" || {
        echo "FAIL: $zsh_file does not offer $option" >&2
        failures=$((failures + 1))
    }
done
grep -qF -- "'--look[how the picture is composed]:look:(proportional classic)'" "$zsh_file" || {
    echo "FAIL: $zsh_file does not complete the looks" >&2
    failures=$((failures + 1))
}
if command -v zsh >/dev/null; then
    zsh -n "$zsh_file" || {
        echo "FAIL: $zsh_file does not parse" >&2
        failures=$((failures + 1))
    }
fi
# Capture devices come from the player's own list: a stand-in player prints one.
mkdir fakebin
cat > fakebin/tovalune-player <<'LIST'
#!/bin/sh
[ "$1" = --list-devices ] || exit 1
echo "Audio capture devices (pulseaudio):"
echo "  0: Monitor of Built-in Audio   [default for --capture]"
echo "  1: USB Microphone"
LIST
chmod +x fakebin/tovalune-player
PATH="$PWD/fakebin:$PATH" expect 'Monitor\ of\ Built-in\ Audio' tovalune-player --capture ''
PATH="$PWD/fakebin:$PATH" expect 'USB\ Microphone' tovalune-player --capture U
PATH="$PWD/fakebin:$PATH" refuse 'Monitor\ of\ Built-in\ Audio' tovalune-player --capture U
[ $failures -eq 0 ] || exit 1
echo "bash completion: ok"
