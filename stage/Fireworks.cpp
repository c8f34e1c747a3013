/*
 * Launches rockets on loud passages, bursts them into sparks and draws the glows that both leave
 * behind. Rockets and sparks are Firework records that move without being drawn themselves; on
 * each update a bright enough one drops a Particle into the effects pool, and UpdateEffects draws
 * and fades those. Render calls launch, firework update and effect update in that order, so a new
 * rocket's first glow appears in the same frame.
 */
#include <cmath>

#include "stage/Stage.h"
#include "stage/Trig.h"
#include "stage/Truncate.h"

namespace {
constexpr float fireworkRadians = 0.017444445f;  // 3.14 / 180

// Does nothing when the effects pool is full. It fills every field that UpdateEffects reads, since
// a reused record still holds its former values.
inline void MakeEffect(Stage& stage, LONG sprite, LONG levelScaled, double scale, float alpha, float alphaRate, float x,
                       float y, float z)
{
    LONG i = stage.AllocateEffect();
    if (i < 0) return;
    Particle& p = stage.effects[i];
    p.levelScaled = levelScaled;
    p.sprite = sprite;
    p.x = x;
    p.y = y;
    p.z = z;
    p.vx = p.vy = p.vz = 0.0f;
    p.scaleX = scale;
    p.scaleY = scale;
    p.alpha = alpha;
    p.alphaRate = alphaRate;
}

// Shifts the angle by -16 to +15 degrees. Each call draws its own random number, so the cosine and
// sine of one spark use slightly different angles.
inline double JitteredCos(LONG angle)
{
    return StageCos(static_cast<double>((rand() % 32 + angle - 16) * fireworkRadians));
}
inline double JitteredSin(LONG angle)
{
    return StageSin(static_cast<double>((rand() % 32 + angle - 16) * fireworkRadians));
}

// burstDivisor must lie between 1 and 32: a larger one makes n zero, and the modulo would then
// divide by zero.
void Burst(Stage& stage, float x, float y, float z, LONG colour, LONG generation)
{
    MakeEffect(stage, colour + 4, 0, 30.0, 255.0f, -32.0f, x, y, z);
    MakeEffect(stage, 8, 0, 10.0, 128.0f, -1.0f, x, y, z);
    LONG n = 32 / stage.burstDivisor;
    LONG m = n + rand() % n;
    if (m > 360)
        m = 360;
    else if (m < 8)
        m = 8;
    // The whole-number step can add a round: m = 11 gives a step of 32 and 12 angles per loop, so
    // 144 sparks, while m = 8 gives 45 and 64 sparks.
    LONG step = 360 / m;
    for (LONG a = 0; a < 360; a += step) {
        for (LONG b = 0; b < 360; b += step) {
            LONG i = stage.AllocateFirework();
            if (i < 0) continue;
            Firework& f = stage.fireworks[i];
            // A rocket has generation 1, so its sparks get 0 and do not burst again.
            f.generation = generation - 1;
            f.vx = static_cast<float>(JitteredCos(b) * 16.0);
            f.vy = static_cast<float>(JitteredSin(b) * 16.0);
            f.vz = static_cast<float>(JitteredCos(a) * 16.0);
            f.x = x;
            f.y = y;
            f.z = z;
            f.brightness = 255;
            f.colour = colour;
            double vx = f.vx, vy = f.vy, vz = f.vz;
            // The fuse grows with speed: a spark at speed 16 gets 800 updates. Its glow trail ends
            // much sooner, after 64 updates, when brightness has gone from 255 to below zero.
            f.fuse = static_cast<LONG>(std::sqrt(vx * vx + vy * vy + vz * vz) * 50.0);
        }
    }
}
}  // namespace

void Stage::LaunchFirework(int state, LONG amplitude)
{
    // With a peak of 128, a burstDivisor of 4 asks for an amplitude above 96 and one of 8 for more
    // than 112.
    if (!(amplitude > peakAmplitude - peakAmplitude / burstDivisor)) return;
    // Drawn before the state test, so moving that test up would change the random sequence for
    // everything after it.
    if (rand() % launchChanceDivisor != 0) return;
    if (state != 2) return;
    LONG i = AllocateFirework();
    if (i < 0) return;
    Firework& f = fireworks[i];
    LONG a = rand() % 360;
    f.x = static_cast<float>(StageCos(static_cast<double>(a * fireworkRadians)) * 3000.0);
    f.y = 0.0f;
    f.z = static_cast<float>(StageSin(static_cast<double>(a * fireworkRadians)) * 3000.0);
    f.vx = static_cast<float>((rand() % 20 - 10) * 0.1);
    f.vy = static_cast<float>(rand() % 5 + 25);
    f.vz = static_cast<float>((rand() % 20 - 10) * 0.1);
    // A rocket with vy 25 and fuse 50 bursts on its 51st update, at a height of 740.
    f.fuse = rand() % 30 + 50;
    f.brightness = 255;
    f.colour = rand() % 4;
    f.generation = 1;
}

void Stage::UpdateFireworks()
{
    for (LONG i = fireworksFree.NextUsed(0); i < fireworkCapacity; i = fireworksFree.NextUsed(i + 1)) {
        Firework& f = fireworks[i];
        f.fuse -= 1;
        if (f.fuse < 0) {
            // Freed before the burst so that its slot is available even in a full pool.
            // FreeFirework leaves the other fields readable, and Burst takes them by value because
            // its first spark may overwrite them.
            FreeFirework(i);
            // The burst may reuse this very record for its first spark; the
            // rest of the update then applies to that spark.
            if (f.generation > 0) Burst(*this, f.x, f.y, f.z, f.colour, f.generation);
        }
        if (f.brightness >= 0)
            MakeEffect(*this, f.colour, 1, 0.78, static_cast<float>(f.brightness), -8.0f, f.x, f.y, f.z);
        f.vy = static_cast<float>(f.vy - 0.4);
        f.brightness -= 4;
        f.x += f.vx;
        f.y += f.vy;
        f.z += f.vz;
    }
}

void Stage::UpdateEffects()
{
    for (LONG i = effectsFree.NextUsed(0); i < effectCapacity; i = effectsFree.NextUsed(i + 1)) {
        Particle& p = effects[i];
        // A record skipped here is not freed, so effects must start with alpha above zero.
        // Firework brightness keeps to this, stepping from 3 to -1 without meeting 0.
        if (!(p.alpha > 0.0f)) continue;
        double g = 1.0;
        if (p.levelScaled == 1) g = bassLevel * 0.0078125;
        ISDib32GL* sprite = p.sprite >= 0 && p.sprite < 9 ? effectSprites[p.sprite] : nullptr;
        DrawGlowAndReflection(sprite, p.x, p.y, p.z, TruncateToLong(p.alpha), TruncateToLong(p.alpha - 96.0), p.scaleX,
                              g * p.scaleY, currentPreset != 1);
        p.alpha += p.alphaRate * timeStep;
        if (p.alpha <= 0.0f) FreeEffect(i);
        p.x += p.vx * timeStep;
        p.y += p.vy * timeStep;
        p.z += p.vz * timeStep;
    }
}
