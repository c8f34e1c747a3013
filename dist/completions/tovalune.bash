# bash completion for tovalune-player and the Tovalune tools.
# The player's options come from its own --help, so they never drift.

_tovalune_player_options()
{
    if [[ -z ${_tovalune_player_opts-} ]]; then
        _tovalune_player_opts=$("$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ')
    fi
    printf '%s' "$_tovalune_player_opts"
}

_tovalune_files()
{
    # $1: an extended pattern of extensions, e.g. 'wav|flac'; empty: any file.
    local cur=$2 IFS=$'\n'
    if [[ -n $1 ]]; then
        COMPREPLY+=($(compgen -f -X "!*.@($1)" -- "$cur"))
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
    COMPREPLY+=($(compgen -d -S / -- "$cur"))
    compopt -o filenames -o nospace 2>/dev/null
}

# The capture devices as --list-devices names them ("  N: NAME   [default ...]").
_tovalune_capture_devices()
{
    local cur=$2 name IFS=$'\n'
    for name in $("$1" --list-devices 2>/dev/null | sed -n 's/^  [0-9][0-9]*: \(.*\)$/\1/p' |
        sed 's/   \[default for --capture\]$//'); do
        [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
    done
}

_tovalune_player()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    shopt -s extglob
    case $prev in
    --video) _tovalune_files 'mp4|mkv|mov|webm' "$cur"; return ;;
    --out) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
    --module) _tovalune_files 'dll|so' "$cur"; return ;;
    --preset) COMPREPLY=($(compgen -W '0 1 2 3 4' -- "$cur")); return ;;
    --look) COMPREPLY=($(compgen -W 'proportional classic' -- "$cur")); return ;;
    --size) COMPREPLY=($(compgen -W '640x480 800x600 1280x720 1920x1080 2560x1440 3840x2160' -- "$cur")); return ;;
    --fps) COMPREPLY=($(compgen -W '24 25 30 50 60' -- "$cur")); return ;;
    --codec) COMPREPLY=($(compgen -W 'h264 hevc vp9 av1' -- "$cur")); return ;;
    --encoder-preset)
        COMPREPLY=($(compgen -W 'ultrafast superfast veryfast faster fast medium slow slower veryslow realtime good best' -- "$cur"))
        return ;;
    --capture) _tovalune_capture_devices "${COMP_WORDS[0]}" "$cur"; return ;;
    --start | --duration | --frames | --gain | --latency | --crf) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_tovalune_player_options "${COMP_WORDS[0]}")" -- "$cur"))
        return
    fi
    _tovalune_files 'wav|flac|ogg|oga|opus|mp3|WAV|FLAC|OGG|OPUS|MP3' "$cur"
}

_tovalune_dig()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    shopt -s extglob
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'pack list extract' -- "$cur"))
        return
    fi
    case ${COMP_WORDS[1]}:$COMP_CWORD in
    pack:2 | extract:3) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null ;;
    pack:3 | list:2 | extract:2) _tovalune_files 'dig' "$cur" ;;
    esac
}

_tovalune_image()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    shopt -s extglob
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'convert info' -- "$cur"))
        return
    fi
    case $prev in
    --offset) return ;;
    --plugins) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
    esac
    if [[ $cur == -* ]]; then
        local opts='--offset'
        [[ ${COMP_WORDS[1]} == convert ]] && opts='--offset --plugins'
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    _tovalune_files '' "$cur"
}

_tovalune_regsvr()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    shopt -s extglob
    if [[ $cur == [-/]* ]]; then
        COMPREPLY=($(compgen -W '/u --typelib --help' -- "$cur"))
        return
    fi
    _tovalune_files 'dll|so' "$cur"
}

_tovalune_artwork()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    shopt -s extglob
    if [[ $COMP_CWORD -eq 1 && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--sheet --icon --help' -- "$cur"))
        return
    fi
    case $prev in
    --sheet | --icon) _tovalune_files 'png' "$cur"; return ;;
    esac
    [[ ${COMP_WORDS[1]} == --icon ]] && return
    COMPREPLY=($(compgen -d -- "$cur"))
    compopt -o filenames 2>/dev/null
}

complete -F _tovalune_player tovalune-player
complete -F _tovalune_dig tovalune-dig
complete -F _tovalune_image tovalune-image
complete -F _tovalune_regsvr tovalune-regsvr
complete -F _tovalune_artwork tovalune-artwork
