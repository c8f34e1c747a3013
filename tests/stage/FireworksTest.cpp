/*
 * Checks the two record pools behind the fireworks and the code that moves and draws what is in
 * them. A rocket takes a firework record, leaves trail particles in the effect pool and bursts
 * into a lattice of sparks; UpdateFireworks drives that, while UpdateEffects draws, fades and
 * frees the particles. The tests set the stage's fields directly and predict its random numbers by
 * seeding srand and a ReferenceRand alike, so the order of the draws is part of what they pin.
 * Both pools hand out the lowest free record, which is why fixed record numbers can be expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/stage/StageTestSupport.h"

namespace {

LONG CountActive(const Stage& s)
{
    LONG n = 0;
    for (const Firework& f : s.fireworks) n += f.active != 0;
    return n;
}

LONG CountEffects(const Stage& s)
{
    LONG n = 0;
    for (const Particle& p : s.effects) n += p.active != 0;
    return n;
}

// A seed whose first draw taken modulo n is r.
unsigned int SeedForFirstDraw(int n, int r)
{
    // The loop has no bound of its own and ends when a seed fits, so r has to lie in 0..n - 1.
    for (unsigned int seed = 0;; ++seed) {
        ReferenceRand ref(seed);
        if (ref.Next() % n == r) return seed;
    }
}

LONG PlaceRocket(Stage& s, LONG fuse)
{
    // The index is used unchecked, so the pool must have a free record; a full one would give -1.
    // Generation 1 marks a rocket, and sparks have generation 0.
    LONG i = s.AllocateFirework();
    Firework& f = s.fireworks[i];
    f.generation = 1;
    f.colour = 2;
    f.x = 100.0f;
    f.y = 500.0f;
    f.z = -300.0f;
    f.vx = 1.0f;
    f.vy = 25.0f;
    f.vz = -1.0f;
    f.fuse = fuse;
    f.brightness = 255;
    return i;
}

TEST(Fireworks, LaunchNeedsLoudnessChanceAndPlay)
{
    FakeStage f;
    f->peakAmplitude = 200.0f;
    f->burstDivisor = 8;  // must exceed 175
    f->launchChanceDivisor = 1;
    // 175 is refused and 176 further down is accepted, so the limit itself is still too quiet. A
    // draw modulo 1 is 0, so chance cannot stop a launch here.
    f->LaunchFirework(2, 175);
    EXPECT_EQ(CountActive(*f.stage), 0);
    f->LaunchFirework(0, 200);
    EXPECT_EQ(CountActive(*f.stage), 0) << "stopped";

    srand(3);
    // Both generators are seeded after the two refused launches, so it does not matter whether
    // those used up draws.
    ReferenceRand ref(3);
    f->LaunchFirework(2, 176);
    ASSERT_EQ(CountActive(*f.stage), 1);
    const Firework& r = f->fireworks[0];
    ref.Next();  // R(1), the chance
    // From here the checks consume ref in the order in which the launch draws: angle, vx, vy, vz,
    // fuse, colour. Moving one check past another would compare the wrong numbers. The factor
    // 0.017444445f turns degrees into radians.
    int a = ref.Next() % 360;
    EXPECT_FLOAT_EQ(r.x, static_cast<float>(std::cos(static_cast<double>(a * 0.017444445f)) * 3000.0));
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_FLOAT_EQ(r.z, static_cast<float>(std::sin(static_cast<double>(a * 0.017444445f)) * 3000.0));
    EXPECT_FLOAT_EQ(r.vx, static_cast<float>((ref.Next() % 20 - 10) * 0.1));
    EXPECT_EQ(r.vy, static_cast<float>(ref.Next() % 5 + 25));
    EXPECT_FLOAT_EQ(r.vz, static_cast<float>((ref.Next() % 20 - 10) * 0.1));
    EXPECT_EQ(r.fuse, ref.Next() % 30 + 50);
    EXPECT_EQ(r.brightness, 255);
    EXPECT_EQ(r.colour, ref.Next() % 4);
    EXPECT_EQ(r.generation, 1);
}

// A fuse of 50 falls to 0 over fifty updates, and the next update finds it at 0 and bursts the
// rocket. UpdateEffects is not called, so no particle is freed and the effect records fill in
// order: trails in 0..49, the flash in 50, the smoke in 51, the sparks' trails from 52.
TEST(Fireworks, RocketWithFuse50BurstsOnItsFiftyFirstUpdate)
{
    FakeStage f;
    f->burstDivisor = 8;
    PlaceRocket(*f.stage, 50);
    float x = 100.0f, y = 500.0f, z = -300.0f, vy = 25.0f;
    for (int update = 1; update <= 50; ++update) {
        f->UpdateFireworks();
        // Gravity is taken off before the move: the first step up is 25 - 0.4 = 24.6. The
        // subtraction is done in double and then rounded to float, because y is later compared for
        // exact equality.
        vy = static_cast<float>(vy - 0.4);
        x += 1.0f;
        y += vy;
        z -= 1.0f;
        ASSERT_EQ(CountActive(*f.stage), 1) << "update " << update;
        ASSERT_EQ(CountEffects(*f.stage), update) << "one trail per update";
    }
    EXPECT_EQ(f->fireworks[0].fuse, 0);
    EXPECT_EQ(f->fireworks[0].brightness, 255 - 4 * 50);
    EXPECT_FLOAT_EQ(f->fireworks[0].y, y);
    f->UpdateFireworks();
    // 64 sparks, the first in the rocket's own record; every spark lies at or
    // after it, so each already left its first trail in this pass.
    EXPECT_EQ(CountActive(*f.stage), 64);
    EXPECT_EQ(CountEffects(*f.stage), 50 + 2 + 64);
    const Particle& flash = f->effects[50];
    EXPECT_EQ(flash.sprite, 2 + 4);
    EXPECT_EQ(flash.levelScaled, 0);
    EXPECT_EQ(flash.scaleX, 30.0);
    EXPECT_EQ(flash.alpha, 255.0f);
    EXPECT_EQ(flash.alphaRate, -32.0f);
    // x, y and z hold the place after fifty moves, so the rocket bursts without moving once more.
    EXPECT_EQ(flash.x, x);
    EXPECT_EQ(flash.y, y);
    EXPECT_EQ(flash.z, z);
    const Particle& smoke = f->effects[51];
    EXPECT_EQ(smoke.sprite, 8);
    EXPECT_EQ(smoke.scaleY, 10.0);
    EXPECT_EQ(smoke.alpha, 128.0f);
    EXPECT_EQ(smoke.alphaRate, -1.0f);
    const Particle& trail = f->effects[52];
    EXPECT_EQ(trail.sprite, 2);
    EXPECT_EQ(trail.levelScaled, 1);
    EXPECT_EQ(trail.scaleX, 0.78);
    // The rocket had dimmed to 255 - 4 * 50 = 55, so an alpha of 255 can only come from the new
    // spark.
    EXPECT_EQ(trail.alpha, 255.0f) << "the spark now in the rocket's record";
    EXPECT_EQ(trail.alphaRate, -8.0f);
    for (LONG i = 0; i < 64; ++i) {
        const Firework& s = f->fireworks[i];
        ASSERT_EQ(s.generation, 0);
        ASSERT_EQ(s.colour, 2);
        ASSERT_EQ(s.brightness, 255 - 4);
        // Adding 0.4 undoes one step of gravity. vx and vy share a lattice angle and their jitters
        // differ by at most 31 degrees, so the speed is at least 16 * sqrt(1 - sin 31 degrees),
        // about 11.1. Three components of at most 16 give the upper bound, about 27.7.
        double speed = std::sqrt(double(s.vx) * s.vx + double(s.vy + 0.4f) * (s.vy + 0.4f) + double(s.vz) * s.vz);
        ASSERT_GT(speed, 10.0);
        ASSERT_LE(speed, 16.0 * std::sqrt(3.0));
    }
}

TEST(Fireworks, SparkLatticeSizeFollowsTheDraw)
{
    struct Case {
        int draw;
        LONG sparks;
    };
    // burstDivisor 4: n = 8, m = 8 + draw, step = 360 / m, lattice (ceil(360 / step))^2.
    const Case cases[] = {{0, 64}, {1, 81}, {2, 100}, {3, 144}, {4, 144}, {5, 196}, {6, 225}, {7, 225}};
    // Draw 3 shows the rounding: m = 11, step = 360 / 11 = 32 in whole numbers, 360 / 32 = 11.25
    // goes up to 12, and 12 * 12 = 144, the same as for m = 12 with step 30.
    for (const Case& c : cases) {
        FakeStage f;
        f->burstDivisor = 4;
        PlaceRocket(*f.stage, 0);
        srand(SeedForFirstDraw(8, c.draw));
        f->UpdateFireworks();
        EXPECT_EQ(CountActive(*f.stage), c.sparks) << "draw " << c.draw;
    }
}

TEST(Fireworks, SmallDivisorsAlwaysGiveSixtyFourSparks)
{
    for (LONG divisor : {8, 12, 16}) {
        for (unsigned int seed : {1u, 2u, 99u}) {
            FakeStage f;
            f->burstDivisor = divisor;
            PlaceRocket(*f.stage, 0);
            srand(seed);
            f->UpdateFireworks();
            EXPECT_EQ(CountActive(*f.stage), 64) << "divisor " << divisor;
        }
    }
}

TEST(Fireworks, NearlyFullPoolTakesWhatFitsInLatticeOrder)
{
    FakeStage f;
    f->burstDivisor = 8;
    PlaceRocket(*f.stage, 0);  // record 0
    // Fills the pool until AllocateFirework gives -1. Generation -1 keeps the fillers out of the
    // spark count at the end, and the long fuse keeps them in place during the one update.
    for (LONG i; (i = f->AllocateFirework()) >= 0;) {
        Firework& filler = f->fireworks[i];
        filler.generation = -1;
        filler.fuse = 1000;
        filler.brightness = -100;
    }
    // Ten scattered free records; with the rocket's own, eleven places for 64 sparks.
    const LONG freed[] = {7, 100, 101, 5000, 12345, 20000, 30001, 39990, 39998, 39999};
    for (LONG i : freed) f->FreeFirework(i);
    srand(5);
    f->UpdateFireworks();
    EXPECT_EQ(CountActive(*f.stage), fireworkCapacity);
    const LONG order[] = {0, 7, 100, 101, 5000, 12345, 20000, 30001, 39990, 39998, 39999};
    // The bounds separate the first two values of a: 16 * cos 16 degrees, about 15.38, is the
    // least for a = 0, and 16 * cos 29 degrees, about 13.99, the most for a = 45.
    for (int k = 0; k < 11; ++k) {
        const Firework& s = f->fireworks[order[k]];
        ASSERT_EQ(s.generation, 0) << "record " << order[k];
        // Sparks 0..7 have a = 0 (vz = 16 cos(-16..15 deg)); sparks 8..10 have a = 45.
        if (k < 8)
            EXPECT_GT(s.vz, 15.3f) << "record " << order[k];
        else
            EXPECT_LT(s.vz, 14.1f) << "record " << order[k];
    }
    LONG sparks = 0;
    for (const Firework& r : f->fireworks) sparks += r.generation == 0;
    EXPECT_EQ(sparks, 11) << "the other 53 sparks were skipped";
}

TEST(Fireworks, SparksAfterTheRocketMoveInTheSamePassThoseBeforeItNext)
{
    FakeStage f;
    f->burstDivisor = 8;
    LONG hole = f->AllocateFirework();  // record 0, a spark parked far below
    f->fireworks[hole].generation = 0;
    f->fireworks[hole].fuse = 1000;
    f->fireworks[hole].brightness = -1;
    PlaceRocket(*f.stage, 0);  // record 1
    f->FreeFirework(hole);
    f->UpdateFireworks();
    // Sparks fill 0 (before the rocket) and 1..63; only the first did not move yet.
    EXPECT_EQ(f->fireworks[0].brightness, 255);
    // The pass runs upwards and is still at record 1 when the burst refills it, so that spark and
    // the later ones lose 4 at once, while record 0 is already behind.
    EXPECT_EQ(f->fireworks[1].brightness, 251);
    EXPECT_EQ(f->fireworks[63].brightness, 251);
}

TEST(Effects, FaintParticleHasNoReflectionAndPresetOneHasNone)
{
    FakeSurface sprite(32, 32);
    for (LONG preset : {0, 1}) {
        for (float alpha : {90.0f, 200.0f}) {
            FakeStage f;
            f->cameraDistance = 300.0f;
            f->PlaceCamera();
            f->currentPreset = preset;
            f->effectSprites[3] = &sprite;
            f->timeStep = 1.0f;
            LONG i = f->AllocateEffect();
            Particle& p = f->effects[i];
            p.levelScaled = 0;
            p.sprite = 3;
            p.y = 50.0f;
            p.scaleX = p.scaleY = 1.0;
            p.alpha = alpha;
            p.alphaRate = -8.0f;
            f->UpdateEffects();
            // The reflection is 96 fainter than the particle: 200 leaves 104 and is drawn, 90
            // would leave -6 and is not.
            size_t expected = preset == 1 || alpha - 96.0f <= 0.0f ? 1 : 2;
            ASSERT_EQ(f.back->callCount, expected) << "preset " << preset << " alpha " << alpha;
            EXPECT_EQ(f.back->calls[0].op, BlitOp::addAlpha);
            // The full alpha, not alpha - 8: the particle is drawn before it fades.
            EXPECT_EQ(f.back->calls[0].opacity, static_cast<LONG>(alpha));
            if (expected == 2) {
                EXPECT_EQ(f.back->calls[1].opacity, static_cast<LONG>(alpha - 96.0f));
                EXPECT_GT(f.back->calls[1].y, f.back->calls[0].y) << "mirrored below the floor";
                EXPECT_GT(f.back->calls[1].dstSize.cy, 0) << "not flipped";
            }
            // The sprite is a local of the test, so the stage must not still point to it when f
            // goes away.
            f->effectSprites[3] = nullptr;
        }
    }
}

TEST(Effects, FadeAndMoveByTimeStepAndFreeTheRecord)
{
    FakeStage f;
    LONG i = f->AllocateEffect();
    Particle& p = f->effects[i];
    p.alpha = 20.0f;
    p.alphaRate = -8.0f;
    p.vx = 2.0f;
    f->timeStep = 0.0f;
    f->UpdateEffects();
    EXPECT_EQ(p.alpha, 20.0f);
    EXPECT_EQ(p.x, 0.0f);
    f->timeStep = 2.0f;
    // Both changes scale with the step: alpha is 20 - 8 * 2 = 4 and x is 2 * 2 = 4. The next
    // update takes alpha to -12, which frees the record.
    f->UpdateEffects();
    EXPECT_EQ(p.alpha, 4.0f);
    EXPECT_EQ(p.x, 4.0f);
    f->UpdateEffects();
    EXPECT_FALSE(p.active);
    EXPECT_EQ(f->AllocateEffect(), i) << "the faded record is free again";
}

TEST(Effects, TimeStepZeroStillMovesRocketsAndSparks)
{
    FakeStage f;
    f->timeStep = 0.0f;
    LONG r = PlaceRocket(*f.stage, 10);
    f->UpdateFireworks();
    // One update moves the rocket by the full 24.6, because UpdateFireworks works per call, unlike
    // UpdateEffects.
    EXPECT_EQ(f->fireworks[r].y, 500.0f + static_cast<float>(25.0f - 0.4));
}

TEST(Effects, TrailDotsSwellWithTheBass)
{
    FakeSurface sprite(32, 32);
    FakeStage f;
    f->cameraDistance = 300.0f;
    f->PlaceCamera();
    f->currentPreset = 1;
    f->effectSprites[0] = &sprite;
    f->bassLevel = 192.0f;
    LONG i = f->AllocateEffect();
    Particle& p = f->effects[i];
    p.levelScaled = 1;
    p.sprite = 0;
    p.scaleX = p.scaleY = 1.0;
    p.alpha = 255.0f;
    f->UpdateEffects();
    ASSERT_EQ(f.back->callCount, 1u);
    EXPECT_EQ(f.back->calls[0].op, BlitOp::add);
    LONG px, py;
    double scale;
    ASSERT_TRUE(f->ProjectPoint(0.0, 0.0, 0.0, &px, &py, &scale));
    EXPECT_EQ(f.back->calls[0].dstSize.cx, static_cast<LONG>(32 * scale));
    // The gain is bassLevel / 128 = 1.5 and stretches the height alone.
    EXPECT_EQ(f.back->calls[0].dstSize.cy, static_cast<LONG>(32 * scale * 1.5));
    f->effectSprites[0] = nullptr;
}

TEST(Pools, LowestFreeRecordMatchesTheScan)
{
    // The same mixed sequence of allocations and frees, once found by the
    // index and once by walking the pool, must pick the same records.
    auto indexed = std::make_unique<Stage>();
    auto scanned = std::make_unique<Stage>();
    scanned->scanForFreeRecords = true;
    ReferenceRand ops(12345);
    for (int step = 0; step < 40000; ++step) {
        int what = ops.Next() % 8;
        if (what < 5) {
            LONG a = indexed->AllocateEffect();
            LONG b = scanned->AllocateEffect();
            ASSERT_EQ(a, b) << "step " << step;
        } else {
            // The index is drawn once for both stages, and one check of active is enough because
            // the pools have matched at each step so far.
            LONG i = (ops.Next() * 32768 + ops.Next()) % effectCapacity;
            if (indexed->effects[i].active) {
                indexed->FreeEffect(i);
                scanned->FreeEffect(i);
            }
        }
    }
    for (LONG k = 0; k < 2000; ++k) ASSERT_EQ(indexed->AllocateEffect(), scanned->AllocateEffect());
    EXPECT_EQ(indexed->AllocateFirework(), 0);
}

TEST(Pools, FullPoolRefusesAndLastRecordIsUsable)
{
    auto s = std::make_unique<Stage>();
    for (LONG i = 0; i < fireworkCapacity; ++i) ASSERT_EQ(s->AllocateFirework(), i);
    EXPECT_EQ(s->AllocateFirework(), -1);
    s->FreeFirework(fireworkCapacity - 1);
    EXPECT_EQ(s->AllocateFirework(), fireworkCapacity - 1);
    for (LONG i = 0; i < effectCapacity; ++i) ASSERT_EQ(s->AllocateEffect(), i);
    EXPECT_EQ(s->AllocateEffect(), -1);
}

}  // namespace

namespace {

TEST(Pools, WholeSessionPicksTheSameRecordsAsTheScan)
{
    // The same loud session twice, once walking the pools: every record of
    // both pools must come out the same.
    HDC dc = CreateCompatibleDC(nullptr);
    RECT target{0, 0, 640, 480};
    auto loud = MakeLevels(2, 200, 0, 255);
    auto between = MakeLevels(2, 120, 90, 170);
    FakeStage indexed(640, 480), scanned(640, 480);
    scanned->scanForFreeRecords = true;
    for (FakeStage* f : {&indexed, &scanned}) {
        // Clock and seed are reset for each stage, so both sessions see the same draws and time
        // steps and can differ only in how a free record is found.
        HostUseDrivenClock(0);
        srand(11);
        for (int n = 0; n < 160; ++n) {
            HostAdvanceClock(35);
            (*f)->peakAmplitude = 150.0f;
            (*f)->Render(0, n % 3 ? between.get() : loud.get(), dc, &target);
        }
        HostUseRealClock();
    }
    LONG live = 0;
    for (LONG i = 0; i < fireworkCapacity; ++i) {
        const Firework& a = indexed->fireworks[i];
        const Firework& b = scanned->fireworks[i];
        ASSERT_EQ(a.active, b.active) << "firework " << i;
        live += a.active != 0;
        if (a.active) {
            ASSERT_EQ(a.fuse, b.fuse) << "firework " << i;
            ASSERT_EQ(a.x, b.x) << "firework " << i;
            ASSERT_EQ(a.vy, b.vy) << "firework " << i;
        }
    }
    LONG effects = 0;
    for (LONG i = 0; i < effectCapacity; ++i) {
        const Particle& a = indexed->effects[i];
        const Particle& b = scanned->effects[i];
        ASSERT_EQ(a.active, b.active) << "effect " << i;
        effects += a.active != 0;
        if (a.active) {
            ASSERT_EQ(a.alpha, b.alpha) << "effect " << i;
            ASSERT_EQ(a.sprite, b.sprite) << "effect " << i;
            ASSERT_EQ(a.y, b.y) << "effect " << i;
        }
    }
    // These lower limits keep the comparison from passing on two nearly empty pools.
    EXPECT_GT(live, 500) << "the session was busy";
    EXPECT_GT(effects, 5000);
    DeleteDC(dc);
}

}  // namespace

namespace {

TEST(Fireworks, SparkVelocitiesTakeThreeJittersInTurnFromTheLattice)
{
    // burstDivisor 8: n = 4, m = 4 + R(4) is raised to 8, so step 45 and an
    // 8 x 8 lattice; b turns vx and vy, a turns vz; each spark draws R(32)
    // for vx, then vy, then vz.
    FakeStage f;
    f->burstDivisor = 8;
    PlaceRocket(*f.stage, 0);  // record 0; its sparks fill records 0..63
    srand(424242);
    ReferenceRand ref(424242);
    f->UpdateFireworks();
    // m is raised to 8 whatever this number is, but it still uses up one draw and must be skipped.
    ref.Next();  // R(n) of the lattice size
    ASSERT_EQ(CountActive(*f.stage), 64);
    for (LONG k = 0; k < 64; ++k) {
        const LONG a = (k / 8) * 45, b = (k % 8) * 45;
        // The three initialisers run from left to right, which fixes the draw order as x, y, z;
        // calls inside one expression would not promise that.
        const int jx = ref.Next() % 32, jy = ref.Next() % 32, jz = ref.Next() % 32;
        const float vx = static_cast<float>(std::cos((jx + b - 16) * 0.017444445f) * 16.0);
        const float vy = static_cast<float>(std::sin((jy + b - 16) * 0.017444445f) * 16.0);
        const float vz = static_cast<float>(std::cos((jz + a - 16) * 0.017444445f) * 16.0);
        // Taken from the velocity before gravity: with the three jitters at 16 and a = b = 0 the
        // velocity is (16, 0, 16), the speed about 22.63 and the fuse 1131.
        const LONG fuse = static_cast<LONG>(std::sqrt(double(vx) * vx + double(vy) * vy + double(vz) * vz) * 50.0);
        const Firework& s = f->fireworks[k];
        ASSERT_EQ(s.generation, 0) << "spark " << k;
        EXPECT_FLOAT_EQ(s.vx, vx) << "spark " << k;
        EXPECT_FLOAT_EQ(s.vy, static_cast<float>(vy - 0.4)) << "spark " << k << " already moved once";
        EXPECT_FLOAT_EQ(s.vz, vz) << "spark " << k;
        // The spark in the rocket's own record was written after its fuse was
        // counted down; the ones after it are counted down later in the pass.
        EXPECT_EQ(s.fuse, k == 0 ? fuse : fuse - 1) << "spark " << k;
        EXPECT_FLOAT_EQ(s.x, 100.0f + vx) << "spark " << k;
        EXPECT_FLOAT_EQ(s.z, -300.0f + vz) << "spark " << k;
    }
}

TEST(Effects, ReflectionIsTheSameGlowDrawnAtMinusY)
{
    // The particle and its mirror image must be exactly what two separate
    // glows at (x, y, z) and (x, -y, z) would draw.
    FakeSurface sprite(32, 24);
    const float positions[][3] = {{0.0f, 50.0f, 0.0f}, {-150.5f, 120.25f, 77.0f}, {150.0f, 12.0f, -120.0f}};
    size_t blits = 0;
    for (const auto& pos : positions) {
        FakeStage drawn;
        FakeStage separate;
        for (FakeStage* s : {&drawn, &separate}) {
            (*s)->cameraAngle = 150;
            (*s)->cameraDistance = 420.0f;
            (*s)->PlaceCamera();
            (*s)->currentPreset = 0;
        }
        drawn->effectSprites[5] = &sprite;
        drawn->bassLevel = 200.0f;
        LONG i = drawn->AllocateEffect();
        Particle& p = drawn->effects[i];
        p.levelScaled = 1;
        p.sprite = 5;
        p.x = pos[0];
        p.y = pos[1];
        p.z = pos[2];
        p.scaleX = 0.78;
        p.scaleY = 0.78;
        p.alpha = 211.5f;
        p.alphaRate = -8.0f;
        drawn->UpdateEffects();
        // Bass 200 gives a gain of 1.5625, which goes into the height factor alone. The opacities
        // are cut to whole numbers: 211.5 becomes 211, and 211.5 - 96 = 115.5 becomes 115.
        const double g = 200.0 / 128.0;
        separate->DrawGlow(&sprite, pos[0], pos[1], pos[2], 211, 0.78, g * 0.78);
        separate->DrawGlow(&sprite, pos[0], -pos[1], pos[2], 115, 0.78, g * 0.78);
        ASSERT_EQ(drawn.back->callCount, separate.back->callCount) << pos[0];
        blits += drawn.back->callCount;
        for (size_t k = 0; k < drawn.back->callCount; ++k) {
            const BlitCall& d = drawn.back->calls[k];
            const BlitCall& e = separate.back->calls[k];
            EXPECT_EQ(d.op, e.op);
            EXPECT_EQ(d.x, e.x);
            EXPECT_EQ(d.y, e.y);
            EXPECT_EQ(d.dstSize.cx, e.dstSize.cx);
            EXPECT_EQ(d.dstSize.cy, e.dstSize.cy);
            EXPECT_EQ(d.opacity, e.opacity);
        }
        drawn->effectSprites[5] = nullptr;
    }
    EXPECT_EQ(blits, 6u) << "every particle and every reflection in view";
}

}  // namespace
