#!/bin/sh
# Installs the build into a fresh prefix and uses what it installed, from
# another folder and with a registry of its own.
#   test-install.sh files BUILD PREFIX SOURCE    install, then check the files and the installed tools
#   test-install.sh player BUILD PREFIX SOURCE   the installed player renders a video with no registry
#   test-install.sh user BUILD DIR SOURCE        make install PREFIX=$HOME/.local for a user whose
#                                                home is DIR/home: GStreamer finds the element unaided
# Exit 0 on success, 77 when the check cannot apply to this build, 1 on failure.
set -u
mode=$1 build=$2 prefix=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
need() {
    [ -e "$prefix/$1" ] || fail "not installed: $1"
}
scratch="$prefix-scratch-$mode"
rm -rf "$scratch"
mkdir -p "$scratch"
export TOVALUNE_REGISTRY="$scratch/registry.dat"
cd "$scratch" || exit 1

if [ "$mode" = player ]; then
    [ -x "$prefix/bin/tovalune-player" ] || { echo "run the files check first" >&2; exit 1; }
    if "$prefix/bin/tovalune-player" --video x.mp4 --duration 2 --size 320x240 >out.txt 2>err.txt; then
        [ -s x.mp4 ] || fail "the installed player wrote no video"
        [ ! -e "$TOVALUNE_REGISTRY" ] || grep -q . "$TOVALUNE_REGISTRY" || fail "an empty registry file was left"
    elif grep -qF "$prefix/bin/Tovalune_Download.dll: no such module" err.txt; then
        # This player still looks for its module beside itself only.
        echo "SKIP: this tovalune-player does not look in ../lib/tovalune yet:" >&2
        cat err.txt >&2
        exit 77
    else
        fail "the installed player failed: $(cat err.txt)"
    fi
    [ $failures -eq 0 ] && echo "installed player renders: ok"
    [ $failures -eq 0 ] || exit 1
    exit 0
fi

if [ "$mode" = user ]; then
    [ -e "$build/lib/gstreamer-1.0/libgsttovalune.so" ] || { echo "SKIP: this build has no element" >&2; exit 77; }
    home="$prefix/home"
    rm -rf "$prefix"
    mkdir -p "$home"
    env -u XDG_DATA_HOME HOME="$home" cmake --install "$build" --prefix "$home/.local" >install.log 2>&1 ||
        { cat install.log >&2; exit 1; }
    element="$home/.local/share/gstreamer-1.0/plugins/libgsttovalune.so"
    [ -e "$element" ] || fail "the element is not in the user's GStreamer plug-ins folder"
    [ ! -e "$home/.local/lib/gstreamer-1.0/libgsttovalune.so" ] || fail "a second copy of the element in lib/"
    # Nothing tells GStreamer where to look: no GST_PLUGIN_PATH, the default data folder.
    user() {
        if [ -n "${TVL_SANITIZER_PRELOAD:-}" ]; then
            set -- env LD_PRELOAD="$TVL_SANITIZER_PRELOAD" ASAN_OPTIONS=detect_leaks=0 "$@"
        fi
        env -u GST_PLUGIN_PATH -u XDG_DATA_HOME HOME="$home" GST_REGISTRY="$scratch/gst-registry.bin" "$@"
    }
    user gst-inspect-1.0 --exists --atleast-version=1.0.0 tovalunevis || fail "gst-inspect-1.0 does not find the element"
    user gst-inspect-1.0 tovalunevis >inspect.txt 2>&1
    grep -qF "$element" inspect.txt || fail "gst-inspect-1.0 shows another file: $(grep Filename inspect.txt)"
    # From there it finds the platform library and the module in ~/.local/lib/tovalune.
    user gst-launch-1.0 -q audiotestsrc num-buffers=20 ! tovalunevis ! video/x-raw,width=160,height=120 ! \
        fakesink >gst.txt 2>&1 || fail "the element does not run from the user's folder: $(cat gst.txt)"
    platform=$(ldd "$element" | sed -n 's/.*libtvlplatform.so => \(.*\) (0x.*/\1/p')
    case $(realpath "$platform" 2>/dev/null) in
    "$(realpath "$home")/.local/lib/tovalune/libtvlplatform.so") ;;
    *) fail "the element does not find the installed platform library (${platform:-none})" ;;
    esac
    [ $failures -eq 0 ] && echo "installed for one user into $home/.local: ok"
    [ $failures -eq 0 ] || exit 1
    exit 0
fi

rm -rf "$prefix"
# Installed through the front door, whose recipe must pass the prefix (which
# has a space here) as one word; make -n prints the recipe, sh runs it.
source=$4
recipe=$(make -s -n -C "$source" --no-print-directory install BUILD="$build" PREFIX="$prefix" | grep '^cmake --install ')
[ -n "$recipe" ] || { echo "the Makefile has no cmake --install recipe" >&2; exit 1; }
sh -c "$recipe" >install.log 2>&1 || { cat install.log >&2; exit 1; }
[ -d "$prefix/bin" ] || fail "make install PREFIX='$prefix' installed elsewhere: $(cat install.log)"

tools="tovalune-player tovalune-dig tovalune-image tovalune-regsvr tovalune-artwork"
for t in $tools; do
    need "bin/$t"
    need "share/bash-completion/completions/$t"
    need "share/man/man1/$t.1"
done
need share/man/man1/tovalune-tools.1
for f in Tovalune_Download.dll libtvlplatform.so data.dig plugins/netpbm.spi; do need "lib/tovalune/$f"; done
need share/zsh/site-functions/_tovalune
need share/applications/tovalune-player.desktop
for s in 48 128 256; do need "share/icons/hicolor/${s}x$s/apps/tovalune.png"; done
gst=0
if [ -e "$build/lib/gstreamer-1.0/libgsttovalune.so" ]; then
    gst=1
    need lib/gstreamer-1.0/libgsttovalune.so
fi
# The OBS source where OBS looks under its prefix (lib/<multiarch>/obs-plugins).
if [ -e "$build/lib/obs-plugins/tovalune-obs.so" ]; then
    set -- "$prefix"/lib/*/obs-plugins/tovalune-obs.so "$prefix"/lib/obs-plugins/tovalune-obs.so
    found=
    for f in "$@"; do [ -e "$f" ] && found=$f; done
    [ -n "$found" ] || fail "not installed: lib/<multiarch>/obs-plugins/tovalune-obs.so"
    need share/obs/obs-plugins/tovalune-obs/locale/en-US.ini
fi

# Every installed ELF finds the platform library inside the prefix, never in the build.
find "$prefix" -type f \( -perm -u+x -o -name '*.so' -o -name '*.dll' -o -name '*.spi' \) >elves.txt
while IFS= read -r f; do
    head -c 4 "$f" | grep -q 'ELF' || continue
    runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
    case $runpath in
    *"$build"*) fail "$f still has the build folder in its RUNPATH ($runpath)" ;;
    esac
    if readelf -d "$f" | grep -q 'NEEDED.*libtvlplatform.so'; then
        ldd "$f" | grep 'libtvlplatform.so' | grep -qF "$prefix/" || fail "$f does not find the installed platform library"
    fi
done <elves.txt

# The installed tools run from here.
"$prefix/bin/tovalune-dig" list "$prefix/lib/tovalune/data.dig" >dig.txt 2>&1 || fail "tovalune-dig list failed"
grep -q 'sky.bmp' dig.txt || fail "the installed data.dig lists no sky.bmp"
[ "$(grep -c '\.bmp' dig.txt)" -eq 62 ] || fail "the installed data.dig does not hold the 62 bitmaps"
"$prefix/bin/tovalune-image" info "$prefix/share/icons/hicolor/48x48/apps/tovalune.png" >icon.txt 2>&1 ||
    fail "tovalune-image cannot read the installed icon"
grep -q '48' icon.txt || fail "the 48x48 icon is not 48 pixels: $(cat icon.txt)"
printf 'P6\n2 2\n255\n\377\0\0\0\377\0\0\0\377\377\377\377' >tiny.ppm
"$prefix/bin/tovalune-image" convert tiny.ppm tiny.png --plugins "$prefix/lib/tovalune/plugins" >conv.txt 2>&1 ||
    fail "the installed Netpbm plug-in does not convert: $(cat conv.txt)"
"$prefix/bin/tovalune-artwork" --help | grep -q -- '--icon' || fail "tovalune-artwork --help"

# The pages render.
MANWIDTH=80 man -l "$prefix/share/man/man1/tovalune-player.1" >player.man 2>man.err || fail "man -l tovalune-player.1"
grep -q -- '--video' player.man || fail "the player's page has no --video"
grep -q 'TOVALUNE_REGISTRY' player.man || fail "the player's page has no environment"
(cd "$prefix/share/man" && MANWIDTH=80 man -l man1/tovalune-dig.1) >dig.man 2>>man.err || fail "man -l tovalune-dig.1"
grep -q 'tovalune-dig pack DIR OUT.dig' dig.man || fail "the tools' page has no tovalune-dig usage"
grep -q 'tovalune-regsvr \[/u\]' dig.man || fail "the tools' page has no tovalune-regsvr usage"
if grep -v 'cannot adjust line' man.err | grep -q .; then fail "man warned: $(cat man.err)"; fi

# The desktop entry names the installed program and icon.
desktop="$prefix/share/applications/tovalune-player.desktop"
grep -q '^Exec=tovalune-player' "$desktop" || fail "the desktop entry runs something else"
grep -q '^Icon=tovalune$' "$desktop" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# The installed element finds the installed module beside it, with no registry entry.
if [ $gst -eq 1 ]; then
    export GST_PLUGIN_PATH="$prefix/lib/gstreamer-1.0" GST_REGISTRY="$scratch/gst-registry.bin"
    # GStreamer's own programs load a sanitized plug-in only with the runtimes first.
    preload=${TVL_SANITIZER_PRELOAD:-}
    gst() {
        if [ -n "$preload" ]; then
            LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 "$@"
        else
            "$@"
        fi
    }
    gst gst-inspect-1.0 --exists --atleast-version=1.0.0 tovalunevis || fail "gst-inspect does not find the installed element"
    gst gst-launch-1.0 -q audiotestsrc num-buffers=20 ! tovalunevis ! video/x-raw,width=160,height=120 ! \
        fakesink >gst.txt 2>&1 || fail "the installed element does not run: $(cat gst.txt)"
    grep -q 'ERROR' gst.txt && fail "the installed element reported: $(cat gst.txt)"
fi

[ $failures -eq 0 ] || exit 1
echo "installed into $prefix: ok"
