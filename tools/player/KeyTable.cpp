/*
 * Turns one key press into a window command through a chain of tests where the first match wins,
 * keeping no state.
 */
#include "tools/player/KeyTable.h"

namespace tvlplayer {

WindowCommand KeyCommand(SDL_Keycode key, Uint16 mod, bool live)
{
    // Digit keycodes are consecutive, so 3 gives preset 2.
    if (key >= SDLK_1 && key <= SDLK_5) return {WindowAction::Preset, static_cast<int>(key - SDLK_1)};
    if (key == SDLK_l) return {WindowAction::Look};
    if (key == SDLK_f || (key == SDLK_RETURN && (mod & KMOD_ALT))) return {WindowAction::Fullscreen};
    // Must precede the plain S test, which ignores modifiers: Ctrl+S would stop playback
    // otherwise.
    if (key == SDLK_s && (mod & KMOD_CTRL)) return {WindowAction::Screenshot};
    if (key == SDLK_q || key == SDLK_ESCAPE) return {WindowAction::Quit};
    if (live) return {};
    if (key == SDLK_SPACE) return {WindowAction::PauseResume};
    if (key == SDLK_s) return {WindowAction::Stop};
    if (key == SDLK_LEFT) return {WindowAction::SeekBack};
    if (key == SDLK_RIGHT) return {WindowAction::SeekForward};
    return {};
}

}  // namespace tvlplayer
