#include <cmath>
#include <cstdlib>

#include "stage/Stage.h"
#include "stage/Truncate.h"

namespace {
constexpr double degreesToRadians = 0.017444444444444446;  // 3.14 / 180
constexpr PixelARGB spriteKey = 0xff00ff00;

// A point almost on the camera's plane projects to coordinates and sizes far
// beyond any surface; such a draw is skipped rather than overflowing.
constexpr long long drawLimit = 1ll << 30;
inline bool Drawable(long long v) { return v > -drawLimit && v < drawLimit; }
}  // namespace

void Stage::PlaceCamera()
{
    double d = cameraAngle * 0.1;
    double t = d * degreesToRadians;
    double s = std::sin(t);
    cameraSine = s;
    camera.roll = 0.0;
    camera.pitch = s * -5.0 * degreesToRadians;
    camera.yaw = 4.71 + t;
    camera.posY = (s + 1.0) * 80.0;
    double r = cameraDistance + 192.0;
    camera.posX = static_cast<LONG>(std::cos(t) * r);
    camera.posZ = static_cast<LONG>(s * r);
    camera.fieldOfView = 1.0;
    camera.centreX = backBufferWidth / 2;
    camera.centreY = backBufferHeight / 2;
    // The angles hold for the whole frame: their sines and cosines are taken once.
    yawCos = std::cos(camera.yaw);
    yawSin = std::sin(camera.yaw);
    pitchCos = std::cos(camera.pitch);
    pitchSin = std::sin(camera.pitch);
    rollCos = std::cos(camera.roll);
    rollSin = std::sin(camera.roll);
    focalLength = backBufferWidth / (2.0 * std::tan(camera.fieldOfView * 0.5));
}

bool Stage::ProjectPoint(double x, double y, double z, LONG* screenX, LONG* screenY, double* scale) const
{
    *screenX = 0;
    *screenY = 0;
    *scale = 1.0;
    double dx = x - camera.posX;
    double dy = y - camera.posY;
    double dz = z - camera.posZ;
    double x1 = dx * yawCos + dz * yawSin;
    double z1 = dz * yawCos - dx * yawSin;
    double z2 = z1 * pitchCos - dy * pitchSin;
    double y2 = dy * pitchCos + z1 * pitchSin;
    if (z2 == 0.0)
        return false;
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

inline void PlaceSprite(Stage& stage, ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX,
                        double scaleY, SpriteBlend blend)
{
    if (alpha <= 0 || !surface || !stage.backBuffer)
        return;
    LONG sx, sy;
    double scale;
    if (!stage.ProjectPoint(x, y, z, &sx, &sy, &scale) || !(scale > 0.0))
        return;
    LONG w = TruncateToLong(surface->GetWidth() * scale * scaleX);
    LONG h = TruncateToLong(surface->GetHeight() * scale * scaleY);
    if (w == 0 || h == 0)
        return;  // nothing to draw
    long long left = static_cast<long long>(sx) - std::llabs(w / 2);
    long long top = static_cast<long long>(sy) - std::llabs(h / 2);
    if (!Drawable(w) || !Drawable(h) || !Drawable(left) || !Drawable(top))
        return;
    surface->SetColorKey(spriteKey);
    SIZE size{w, h};
    if (blend == SpriteBlend::key) {
        if (alpha == 255)
            stage.backBuffer->BltKey(surface, LONG(left), LONG(top), &size, nullptr, nullptr);
        else
            stage.backBuffer->BltKeyAlpha(surface, LONG(left), LONG(top), &size, nullptr, nullptr, alpha);
    } else {
        if (alpha == 255)
            stage.backBuffer->BltAdd(surface, LONG(left), LONG(top), &size, nullptr, nullptr);
        else
            stage.backBuffer->BltAddAlpha(surface, LONG(left), LONG(top), &size, nullptr, nullptr, alpha);
    }
}
}  // namespace

void Stage::DrawSprite(ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX, double scaleY)
{
    PlaceSprite(*this, surface, x, y, z, alpha, scaleX, scaleY, SpriteBlend::key);
}

void Stage::DrawGlow(ISDib32GL* surface, float x, float y, float z, LONG alpha, double scaleX, double scaleY)
{
    PlaceSprite(*this, surface, x, y, z, alpha, scaleX, scaleY, SpriteBlend::add);
}

void Stage::DrawBar(ISDib32GL* surface, float x, float y, float z, LONG level)
{
    if (!surface || !backBuffer)
        return;
    LONG sx, sy;
    double scale;
    if (!ProjectPoint(x, y, z, &sx, &sy, &scale) || !(scale > 0.0))
        return;
    LONG sw = surface->GetWidth();
    LONG sh = surface->GetHeight();
    // A bar bitmap shorter than the level shows all its rows.
    if (level > sh)
        level = sh;
    if (level <= 0)
        return;
    LONG w = TruncateToLong(sw * scale);
    LONG h = TruncateToLong(level * scale);
    if (w == 0 || h == 0)
        return;
    long long left = static_cast<long long>(sx) - w / 2;
    long long top = static_cast<long long>(sy) - h;
    if (!Drawable(w) || !Drawable(h) || !Drawable(left) || !Drawable(top) || !Drawable(sy))
        return;
    surface->SetColorKey(spriteKey);
    SIZE size{w, h};
    POINT srcPos{0, sh - level};
    SIZE srcSize{sw, level};
    backBuffer->BltKey(surface, LONG(left), LONG(top), &size, &srcPos, &srcSize);
    if (currentPreset == 1)
        return;
    SIZE flipped{w, -h};
    backBuffer->BltKeyAlpha(surface, LONG(left), sy, &flipped, &srcPos, &srcSize, 128);
}
