/*
 * Turns positions in the scene into places on the back buffer and issues the blits that draw
 * sprites, glows and level bars there. PlaceCamera works out the camera's position, the sines and
 * cosines of its angles and the focal length, and must run before anything is projected with them.
 * Each draw projects its point, sizes the bitmap by the resulting scale, drops what cannot show
 * and hands the rest to BlitArt. Nothing here sorts by depth, so the order of the calls decides
 * what covers what.
 */
#include <cmath>
#include <cstdlib>

#include "stage/Stage.h"
#include "stage/Trig.h"
#include "stage/Truncate.h"

namespace {
constexpr double degreesToRadians = 0.017444444444444446;  // 3.14 / 180
constexpr PixelARGB spriteKey = 0xff00ff00;

// A point almost on the camera's plane projects to coordinates and sizes far
// beyond any surface; such a draw is skipped rather than overflowing.
constexpr long long drawLimit = 1ll << 30;
// With both a position and a size below 2^30, their sum stays below 2^31, so the later casts to
// LONG lose nothing.
inline bool Drawable(long long v) { return v > -drawLimit && v < drawLimit; }

// Whether the area [left, left + |w|) x [top, top + |h|) meets the back
// buffer; the blit would clip everything else away, so it is not called.
inline bool Meets(const Stage& stage, long long left, long long top, long long w, long long h)
{
    return left < stage.backBufferWidth && top < stage.backBufferHeight && left + std::llabs(w) > 0 &&
           top + std::llabs(h) > 0;
}
}  // namespace

// Sets the camera on a circle around the vertical axis, facing that axis. cameraAngle counts
// tenths of a degree: 900 gives t = 1.57 and a sine of about 1, so the camera stands near x = 0, z
// = r, 160 high and pitched about -5 degrees.
void Stage::PlaceCamera()
{
    double d = cameraAngle * 0.1;
    double t = d * degreesToRadians;
    double s = StageSin(t);
    cameraSine = s;
    camera.roll = 0.0;
    camera.pitch = s * -5.0 * degreesToRadians;
    // 4.71 is one and a half times the 3.14 behind degreesToRadians; this offset keeps the camera
    // turned to the axis at every t, so the two belong together.
    camera.yaw = 4.71 + t;
    camera.posY = (s + 1.0) * 80.0;
    double r = cameraDistance + 192.0;
    camera.posX = static_cast<LONG>(StageCos(t) * r);
    camera.posZ = static_cast<LONG>(s * r);
    camera.fieldOfView = 1.0;
    camera.centreX = backBufferWidth / 2;
    camera.centreY = backBufferHeight / 2;
    // The angles hold for the whole frame: their sines and cosines are taken once.
    yawCos = StageCos(camera.yaw);
    yawSin = StageSin(camera.yaw);
    pitchCos = StageCos(camera.pitch);
    pitchSin = StageSin(camera.pitch);
    rollCos = StageCos(camera.roll);
    rollSin = StageSin(camera.roll);
    // The distance at which a bitmap is drawn at its own size. For a buffer 640 wide and a field
    // of view of 1 radian it is about 586.
    focalLength = backBufferWidth / (2.0 * StageTan(camera.fieldOfView * 0.5));
    if (look == proportionalLook) FrameTheScene();
}

// Does only the turn by yaw, which does not depend on y; ProjectTurned does the rest, so points
// that differ only in height can share this part.
bool Stage::ProjectPoint(double x, double y, double z, LONG* screenX, LONG* screenY, double* scale) const
{
    double dx = x - camera.posX;
    double dz = z - camera.posZ;
    double x1 = dx * yawCos + dz * yawSin;
    double z1 = dz * yawCos - dx * yawSin;
    return ProjectTurned(x1, z1, y - camera.posY, screenX, screenY, scale);
}

// Takes a point already turned by yaw, with dy measured from the camera's height. Points in front
// have a negative z2 and so a positive scale. A point behind the camera also returns true, with a
// negative scale, so callers must test the scale themselves.
bool Stage::ProjectTurned(double x1, double z1, double dy, LONG* screenX, LONG* screenY, double* scale) const
{
    *screenX = 0;
    *screenY = 0;
    *scale = 1.0;
    double z2 = z1 * pitchCos - dy * pitchSin;
    double y2 = dy * pitchCos + z1 * pitchSin;
    // Only a point exactly on the camera's plane fails, and its outputs keep the defaults set
    // above.
    if (z2 == 0.0) return false;
    double k = -focalLength / z2;
    double u = x1 * k;
    double v = -y2 * k;
    double px = u * rollCos + v * rollSin;
    double py = v * rollCos - u * rollSin;
    *screenX = TruncateToLong(camera.centreX + px);
    *screenY = TruncateToLong(py + camera.centreY);
    *scale = k;
    return true;
}

namespace {
enum class SpriteBlend { key, add };

// The sprite of size (sw, sh) centred on the projected point (sx, sy).
inline void PlaceProjected(Stage& stage, ISDib32GL* surface, LONG sw, LONG sh, LONG sx, LONG sy, double scale,
                           LONG alpha, double scaleX, double scaleY, SpriteBlend blend)
{
    // Written as a negation so that a NaN scale is rejected along with points behind the camera.
    if (!(scale > 0.0)) return;
    LONG w = TruncateToLong(sw * scale * scaleX);
    LONG h = TruncateToLong(sh * scale * scaleY);
    if (w == 0 || h == 0) return;  // nothing to draw
    // A negative scale factor makes w or h negative, and the absolute value keeps the sprite
    // centred: w = 33 and w = -33 both start at sx - 16.
    long long left = static_cast<long long>(sx) - std::llabs(w / 2);
    long long top = static_cast<long long>(sy) - std::llabs(h / 2);
    if (!Drawable(w) || !Drawable(h) || !Drawable(left) || !Drawable(top) || !Meets(stage, left, top, w, h)) return;
    // Set before the blit is issued, because a recorded blit keeps the key its source holds at
    // that moment. Changing a key ends a running stream, so this comes after the tests that drop
    // the sprite.
    stage.KeySource(surface, spriteKey);
    SIZE size{w, h};
    // Full opacity takes the kinds without an opacity, which cost less per pixel.
    BlitKind kind = blend == SpriteBlend::key ? (alpha == 255 ? BlitKind::key : BlitKind::keyAlpha)
                                              : (alpha == 255 ? BlitKind::add : BlitKind::addAlpha);
    stage.BlitArt(kind, surface, LONG(left), LONG(top), &size, nullptr, nullptr, alpha);
}

inline void PlaceSprite(Stage& stage, ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX,
                        double scaleY, SpriteBlend blend)
{
    if (alpha <= 0 || !surface || !stage.backBuffer) return;
    LONG sx, sy;
    double scale;
    if (!stage.ProjectPoint(x, y, z, &sx, &sy, &scale)) return;
    PlaceProjected(stage, surface, surface->GetWidth(), surface->GetHeight(), sx, sy, scale, alpha, scaleX, scaleY,
                   blend);
}
}  // namespace

// Draws the glow at y and then its reflection at -y, the floor being y = 0. The reflection is not
// flipped, and it is drawn even when the glow's own alpha is 0.
void Stage::DrawGlowAndReflection(ISDib32GL* surface, float x, float y, float z, LONG alpha, LONG reflectionAlpha,
                                  double scaleX, double scaleY, bool reflect)
{
    if (!surface || !backBuffer) return;
    if (!reflect || reflectionAlpha <= 0) {
        DrawGlow(surface, x, y, z, alpha, scaleX, scaleY);
        return;
    }
    // Both points share their position on the floor plane.
    double dx = static_cast<double>(x) - camera.posX;
    double dz = static_cast<double>(z) - camera.posZ;
    double x1 = dx * yawCos + dz * yawSin;
    double z1 = dz * yawCos - dx * yawSin;
    LONG sw = surface->GetWidth();
    LONG sh = surface->GetHeight();
    LONG sx, sy;
    double scale;
    if (alpha > 0 && ProjectTurned(x1, z1, static_cast<double>(y) - camera.posY, &sx, &sy, &scale))
        PlaceProjected(*this, surface, sw, sh, sx, sy, scale, alpha, scaleX, scaleY, SpriteBlend::add);
    if (ProjectTurned(x1, z1, static_cast<double>(-y) - camera.posY, &sx, &sy, &scale))
        PlaceProjected(*this, surface, sw, sh, sx, sy, scale, reflectionAlpha, scaleX, scaleY, SpriteBlend::add);
}

void Stage::DrawSprite(ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX, double scaleY)
{
    PlaceSprite(*this, surface, x, y, z, alpha, scaleX, scaleY, SpriteBlend::key);
}

void Stage::DrawGlow(ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX, double scaleY)
{
    PlaceSprite(*this, surface, x, y, z, alpha, scaleX, scaleY, SpriteBlend::add);
}

// Stands the bar on the projected point and shows the lowest `level` rows of its bitmap. With 100
// rows, level 30 and scale 2, source rows 70 to 99 are drawn 60 high, ending just above sy.
void Stage::DrawBar(ISDib32GL* surface, float x, float y, float z, LONG level)
{
    if (!surface || !backBuffer) return;
    LONG sx, sy;
    double scale;
    if (!ProjectPoint(x, y, z, &sx, &sy, &scale) || !(scale > 0.0)) return;
    LONG sw = surface->GetWidth();
    LONG sh = surface->GetHeight();
    // A bar bitmap shorter than the level shows all its rows.
    if (level > sh) level = sh;
    if (level <= 0) return;
    LONG w = TruncateToLong(sw * scale);
    LONG h = TruncateToLong(level * scale);
    if (w == 0 || h == 0) return;
    long long left = static_cast<long long>(sx) - w / 2;
    long long top = static_cast<long long>(sy) - h;
    // sy is tested as well because the reflection uses it as its top edge.
    if (!Drawable(w) || !Drawable(h) || !Drawable(left) || !Drawable(top) || !Drawable(sy)) return;
    bool reflected = currentPreset != 1;
    bool barShows = Meets(*this, left, top, w, h);
    bool reflectionShows = reflected && Meets(*this, left, sy, w, h);
    if (!barShows && !reflectionShows) return;
    KeySource(surface, spriteKey);
    POINT srcPos{0, sh - level};
    SIZE srcSize{sw, level};
    if (barShows) {
        SIZE size{w, h};
        BlitArt(BlitKind::key, surface, LONG(left), LONG(top), &size, &srcPos, &srcSize, 255);
    }
    // The negative height turns the same rows upside down, starting at sy, so bar and reflection
    // meet at the foot; 128 of 255 is about half opacity.
    if (reflectionShows) {
        SIZE flipped{w, -h};
        BlitArt(BlitKind::keyAlpha, surface, LONG(left), sy, &flipped, &srcPos, &srcSize, 128);
    }
}
