// The dancer: one figure, posed per frame from a small skeleton. Each set is
// a periodic function of the frame number, so consecutive frames (and the
// wrap from the last frame to the first) change the pose smoothly.
#include <algorithm>
#include <cmath>

#include "tools/artwork/Art.h"
#include "tools/artwork/AssetNames.h"

namespace artwork {
namespace {

// Turns a set number and a frame number into one picture. PoseAt works out angles and foot targets
// for a phase t, Build resolves them into joint positions in figure units, and DrawFigure paints
// those back to front through Painter, which maps them to canvas pixels. DrawDancer runs these
// steps and samples PoseAt a second time, half a frame earlier, to get the speed that swings the
// skirt and the tails. No state is carried from one frame to the next, so frames can be drawn in
// any order.
constexpr double pi = 3.14159265358979323846;
constexpr int frameWidth = 148, frameHeight = 212;

// Body measures in figure units (1 unit = 1 pixel), y up, origin at the soles.
constexpr double ankleHeight = 7, thighLength = 44, shinLength = 43, hipHalf = 8.5;
// The rises are measured from the pelvis along the spine, not from the ground. With lift 0 the
// pelvis is at 7 + 44 + 43 = 94, so the head of an upright figure is centred at 94 + 66 = 160.
constexpr double shoulderRise = 46, shoulderHalf = 14, upperArm = 27, forearm = 25;
constexpr double headRise = 66, headRadius = 13.5;

// The body is given by offsets and angles, but the feet are absolute positions. A planted foot
// therefore stays where it is while the hips move, and SolveLeg bends the knee to fit. L is screen
// left, at negative x.
struct Pose {
    // A lift of 0 puts the pelvis a full leg length above the ankles; negative values give the
    // slack that lets the knees bend.
    double px = 0, lift = -3, lean = 0, head = 0;
    // An elbow angle continues from its upper arm: arm 12 with elbow 8 puts the forearm at 20
    // degrees. A negative elbow folds the forearm back towards the body.
    double armL = 12, elbowL = 8, armR = 12, elbowR = 8;  // degrees from hanging, outward positive
    double footLx = -11, footLy = ankleHeight, footRx = 11, footRy = ankleHeight;
    // These stay 0 in what PoseAt returns, and Mix does not blend them; DrawDancer fills them in
    // afterwards.
    double skirt = 0, hair = 0;  // swing, from the motion
};

// Straight-line blend: t = 0 gives a, t = 1 gives b. It copies field by field, so a new Pose field
// that is not added here falls back to its default in the keyed sets that blend.
Pose Mix(const Pose& a, const Pose& b, double t)
{
    auto m = [t](double x, double y) { return x + (y - x) * t; };
    Pose p;
    p.px = m(a.px, b.px);
    p.lift = m(a.lift, b.lift);
    p.lean = m(a.lean, b.lean);
    p.head = m(a.head, b.head);
    p.armL = m(a.armL, b.armL);
    p.elbowL = m(a.elbowL, b.elbowL);
    p.armR = m(a.armR, b.armR);
    p.elbowR = m(a.elbowR, b.elbowR);
    p.footLx = m(a.footLx, b.footLx);
    p.footLy = m(a.footLy, b.footLy);
    p.footRx = m(a.footRx, b.footRx);
    p.footRy = m(a.footRy, b.footRy);
    return p;
}

// Reflects the pose about x = 0: sideways values change sign, and the arms and feet change sides.
// Angles of the arms need no sign change because they are measured outward on both sides.
Pose Mirror(Pose p)
{
    p.px = -p.px;
    p.lean = -p.lean;
    p.head = -p.head;
    std::swap(p.armL, p.armR);
    std::swap(p.elbowL, p.elbowR);
    // The left foot is saved first, since the next two lines overwrite it before the right foot
    // takes its values.
    double lx = p.footLx, ly = p.footLy;
    p.footLx = -p.footRx;
    p.footLy = p.footRy;
    p.footRx = -lx;
    p.footRy = ly;
    return p;
}

// Poses at phase t in [0, 1) of each set; keyed sets walk through key poses.
Pose KeyCycle(const Pose* keys, int count, double t)
{
    // The integer part of k picks the key and the fraction blends towards the next one, with the
    // last key leading back to the first. With 4 keys and t = 0.875, k is 3.5, so the result is
    // halfway between keys[3] and keys[0]. A negative t could give a negative index, so callers
    // must keep t at 0 or above.
    double k = t * count;
    int i = int(std::floor(k)) % count;
    return Mix(keys[i], keys[(i + 1) % count], k - std::floor(k));
}

Pose PoseAt(int set, double t)
{
    // s completes one swing per cycle and c2 two, which gives one bounce for each step to a side.
    const double p = 2 * pi * t, s = std::sin(p), c2 = std::cos(2 * p);
    Pose q;
    switch (set) {
    case 0: {  // side step, one hand waving overhead
        q.px = 12 * s;
        // Lowest, at -9, as the hips pass the middle (t = 0 and 0.5), and highest, at -3, at
        // either end of the step.
        q.lift = -6 - 3 * c2;
        q.lean = -5 * s;
        q.head = 8 * s;
        q.armL = 128 + 30 * s;
        q.elbowL = 28 + 24 * std::cos(p);
        q.armR = 38 - 14 * s;
        q.elbowR = -100;  // hand on the hip
        q.footLx = -14 + 3 * s;
        // Only one foot is off the ground at a time: max cuts away the negative half of the wave.
        // For s > 0 the hips are to the right and the left foot rises, by up to 10; for s < 0 the
        // right one does.
        q.footLy = ankleHeight + 10 * std::max(0.0, s);
        q.footRx = 14 + 3 * s;
        q.footRy = ankleHeight + 10 * std::max(0.0, -s);
        break;
    }
    case 1: {  // fist pumps, right then left, bouncing
        Pose down;
        down.lift = -11;
        down.armL = down.armR = 58;
        down.elbowL = down.elbowR = 105;
        down.footLx = -16;
        down.footRx = 16;
        Pose up = down;
        up.lift = -1;
        up.armR = 168;
        up.elbowR = 6;
        up.armL = 50;
        up.elbowL = 115;
        up.px = 4;
        up.lean = 4;
        up.head = 7;
        up.footLy = ankleHeight + 4;
        Pose keys[4] = {down, up, down, Mirror(up)};
        // Sets the two low poses apart, so the hips travel -2, 4, 2, -4 instead of passing through
        // the same point both times.
        keys[0].px = -2;
        keys[2].px = 2;
        q = KeyCycle(keys, 4, t);
        break;
    }
    case 2: {  // gentle sway; the first half is also the idle loop
        // Hand-set sway positions joined by straight lines. At t = 0.25, k is 1.5, so w is halfway
        // between 0.55 and 0.35, which is 0.45, and the hips move 7 * 0.45 = 3.15 to the right.
        static const double sway[6] = {0.0, 0.55, 0.35, -0.2, -0.6, -0.35};
        double k = t * 6;
        int i = int(std::floor(k)) % 6;
        double w = sway[i] + (sway[(i + 1) % 6] - sway[i]) * (k - std::floor(k));
        q.px = 7 * w;
        q.lean = -3 * w;
        q.head = 8 * w;
        q.lift = -3 - 2 * std::fabs(w);
        q.armL = 16 - 8 * w;
        q.elbowL = 14 + 14 * std::fabs(w);
        q.armR = 16 + 8 * w;
        q.elbowR = 14 + 14 * std::fabs(w);
        break;
    }
    case 3: {  // the twist: hips one way, hands the other, knees low
        q.px = -9 * s;
        q.lean = 6 * s;
        q.head = 5 * s;
        q.lift = -10 + 3 * c2;
        q.armL = 70 + 26 * s;
        q.elbowL = 62 + 20 * s;
        q.armR = 70 - 26 * s;
        q.elbowR = 62 - 20 * s;
        q.footLx = -12 + 3 * s;
        q.footRx = 12 + 3 * s;
        // The shifted sine is cos(p), so the left foot is raised in the first and last quarters of
        // the cycle. The right foot keeps its default height.
        q.footLy = ankleHeight + 5 * std::max(0.0, std::sin(p + pi / 2));
        break;
    }
    case 4: {  // overhead claps; frame 1 is the long "ta-da" hold
        Pose vee;
        vee.lift = -2;
        vee.armL = vee.armR = 140;
        vee.elbowL = vee.elbowR = 0;
        vee.footLx = -15;
        vee.footRx = 15;
        Pose clap = vee;
        clap.lift = -7;
        clap.px = -6;
        clap.lean = -7;
        clap.head = -6;
        clap.armL = 150;
        clap.elbowL = 30;
        clap.armR = 176;
        clap.elbowR = 50;
        Pose open = vee;
        open.lift = -6;
        // The mirrored key sends the second clap to the other side: px -6 becomes 6, and the arms
        // at 150 and 176 degrees change places.
        Pose keys[4] = {vee, clap, open, Mirror(clap)};
        q = KeyCycle(keys, 4, t);
        break;
    }
    case 5: {  // routine: come down, shimmy pair, then the end poses
        Pose tee;
        tee.lift = -6;
        tee.armL = tee.armR = 84;
        tee.elbowL = tee.elbowR = 0;
        tee.footLx = -15;
        tee.footRx = 15;
        Pose crouch = tee;
        crouch.lift = -20;
        crouch.armL = crouch.armR = 22;
        crouch.elbowL = crouch.elbowR = -20;
        crouch.footLx = -17;
        crouch.footRx = 17;
        Pose shimmy = tee;
        shimmy.lift = -7;
        shimmy.px = 9;
        shimmy.lean = -5;
        shimmy.head = 6;
        shimmy.armL = shimmy.armR = 40;
        shimmy.elbowL = shimmy.elbowR = -105;
        Pose point = tee;
        point.lift = -4;
        point.px = 6;
        point.lean = 5;
        point.armR = 150;
        point.elbowR = 0;
        point.armL = 38;
        point.elbowL = -105;
        point.footLx = -6;
        point.footLy = ankleHeight + 6;
        Pose wave = tee;
        wave.lift = -3;
        wave.armL = 100;
        wave.elbowL = 60;
        wave.armR = 20;
        wave.elbowR = 10;
        wave.head = -5;
        const Pose keys[6] = {tee, crouch, shimmy, Mirror(shimmy), point, wave};
        // This set holds each key whole and does not blend. The small addition guards the floor
        // against rounding: a product of 2.9999999999 still selects key 3 and not key 2.
        q = keys[int(std::floor(t * 6 + 1e-9)) % 6];
        break;
    }
    case 6: {  // star jump
        Pose crouch;
        crouch.lift = -11;
        crouch.armL = crouch.armR = 30;
        crouch.elbowL = crouch.elbowR = 12;
        crouch.footLx = -14;
        crouch.footRx = 14;
        Pose rise = crouch;
        rise.lift = 1;
        rise.armL = rise.armR = 92;
        rise.elbowL = rise.elbowR = 4;
        rise.footLx = -15;
        rise.footRx = 15;
        rise.footLy = rise.footRy = ankleHeight + 5;
        Pose star = rise;
        star.lift = 8;
        star.armL = star.armR = 140;
        star.elbowL = star.elbowR = 0;
        star.footLx = -23;
        star.footRx = 23;
        // The feet must rise with the body, or the legs could not reach them. Here the hips are at
        // 94 + 8 = 102 and the ankles at 20, about 83 apart with the spread, within the leg length
        // of 87.
        star.footLy = star.footRy = ankleHeight + 13;
        Pose land = crouch;
        land.lift = -8;
        land.armL = land.armR = 70;
        land.elbowL = land.elbowR = 20;
        land.footLx = -16;
        land.footRx = 16;
        Pose keys[4] = {crouch, rise, star, land};
        q = KeyCycle(keys, 4, t);
        break;
    }
    }
    return q;
}

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double Len(Vec a) { return std::hypot(a.x, a.y); }
// Unit vector for a limb angle: 0 points down, 90 outward and 180 up. For the left side, Dir(90,
// -1) is (-1, 0).
Vec Dir(double degFromDown, double side)
{
    double a = degFromDown * pi / 180;
    return {side * std::sin(a), -std::cos(a)};
}
Vec Rotate(Vec v, double deg)
{
    double a = -deg * pi / 180;  // positive leans to screen right
    return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)};
}

struct Skeleton {
    Vec pelvis, hipL, hipR, kneeL, kneeR, ankleL, ankleR;
    Vec waist, chest, shoulderL, shoulderR, elbowL, elbowR, handL, handR, neck, head;
    Vec up;
};

// Two-bone leg: the knee bends outward (side -1 left, +1 right).
void SolveLeg(Vec hip, Vec target, double side, Vec& knee, Vec& ankle)
{
    Vec d = target - hip;
    // A target out of reach is approached along the same line, so the ankle stops short of it and
    // the leg does not stretch. The 0.01 keeps a trace of bend in the knee.
    double dist = std::min(Len(d), thighLength + shinLength - 0.01);
    Vec dir = d * (1.0 / std::max(Len(d), 1e-6));
    ankle = hip + dir * dist;
    // Law of cosines for the angle at the hip between the thigh and the line to the ankle. In the
    // default pose the distance is about 84, giving a cosine near 0.967 and an angle of about 15
    // degrees. The clamp below keeps acos defined when the target is too close for the two bones.
    double cosA = (thighLength * thighLength + dist * dist - shinLength * shinLength) / (2 * thighLength * dist);
    double a = std::acos(std::clamp(cosA, -1.0, 1.0)) * side;
    Vec kneeDir = {dir.x * std::cos(a) + dir.y * std::sin(a), -dir.x * std::sin(a) + dir.y * std::cos(a)};
    // The sign above turns the knee to the outside for side -1 (left) and +1.
    knee = hip + kneeDir * thighLength;
    // Compares the knee with the midpoint between hip and ankle and takes the opposite turn if it
    // lies on the inner side. For a right leg pointing straight down, dir is (0, -1) and the first
    // turn gives x = -sin(a), inside, so this branch puts the knee outside.
    if ((knee.x - (hip.x + ankle.x) / 2) * side < 0) {
        kneeDir = {dir.x * std::cos(-a) + dir.y * std::sin(-a), -dir.x * std::sin(-a) + dir.y * std::cos(-a)};
        knee = hip + kneeDir * thighLength;
    }
}

Skeleton Build(const Pose& p)
{
    Skeleton s;
    s.pelvis = {p.px, ankleHeight + thighLength + shinLength + p.lift};
    s.up = Rotate({0, 1}, p.lean);
    // The spine direction turned a quarter to screen right; upright it is (1, 0). Hips and
    // shoulders are set along it, so both tilt with the lean.
    Vec across = {s.up.y, -s.up.x};
    s.hipL = s.pelvis - across * hipHalf;
    s.hipR = s.pelvis + across * hipHalf;
    SolveLeg(s.hipL, {p.footLx, p.footLy}, -1, s.kneeL, s.ankleL);
    SolveLeg(s.hipR, {p.footRx, p.footRy}, +1, s.kneeR, s.ankleR);
    s.waist = s.pelvis + s.up * 18;
    s.chest = s.pelvis + s.up * 34;
    Vec shoulder = s.pelvis + s.up * shoulderRise;
    s.shoulderL = shoulder - across * shoulderHalf;
    s.shoulderR = shoulder + across * shoulderHalf;
    // The arm angles are relative to the torso, so each direction is turned by the lean as well.
    // The forearm uses the sum of arm and elbow.
    s.elbowL = s.shoulderL + Rotate(Dir(p.armL, -1), p.lean) * upperArm;
    s.handL = s.elbowL + Rotate(Dir(p.armL + p.elbowL, -1), p.lean) * forearm;
    s.elbowR = s.shoulderR + Rotate(Dir(p.armR, 1), p.lean) * upperArm;
    s.handR = s.elbowR + Rotate(Dir(p.armR + p.elbowR, 1), p.lean) * forearm;
    s.neck = s.pelvis + s.up * 50;
    // The head tilts about the neck on top of the lean, since s.up is already leaning.
    s.head = s.neck + Rotate(s.up, p.head) * (headRise - 50);
    return s;
}

// Drawing: figure units to canvas pixels (the soles touch the bottom row).
struct Painter {
    cairo_t* cr;
    double X(double x) const { return frameWidth / 2.0 + x; }
    double Y(double y) const { return frameHeight - y; }

    void Colour(const Rgb& c) const { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

    // Tapered limb from a (radius ra) to b (radius rb), with round ends.
    void Limb(Vec a, Vec b, double ra, double rb) const
    {
        Vec d = b - a;
        // The lower bound allows a and b to coincide. The sides then collapse and only the circles
        // remain, which is how DrawFigure draws hands and shoulder caps.
        double l = std::max(Len(d), 1e-6);
        Vec n = {-d.y / l, d.x / l};
        cairo_new_path(cr);
        cairo_move_to(cr, X(a.x + n.x * ra), Y(a.y + n.y * ra));
        cairo_line_to(cr, X(b.x + n.x * rb), Y(b.y + n.y * rb));
        cairo_line_to(cr, X(b.x - n.x * rb), Y(b.y - n.y * rb));
        cairo_line_to(cr, X(a.x - n.x * ra), Y(a.y - n.y * ra));
        cairo_close_path(cr);
        // Without a new sub-path, cairo_arc would draw a line from the current point to the start
        // of the circle. The circles and the side panel turn the same way, so the winding rule,
        // cairo's default, fills their overlaps; even-odd would leave holes there.
        cairo_new_sub_path(cr);
        cairo_arc(cr, X(a.x), Y(a.y), ra, 0, 2 * pi);
        cairo_new_sub_path(cr);
        cairo_arc(cr, X(b.x), Y(b.y), rb, 0, 2 * pi);
        cairo_fill(cr);
    }

    // Outline first (grown by the line width), then the fill, then a highlight
    // along the lit side (light from the upper left).
    void ShadedLimb(Vec a, Vec b, double ra, double rb, const Rgb& fill, const Rgb& light) const
    {
        Colour(outline);
        Limb(a, b, ra + 1.6, rb + 1.6);
        Colour(fill);
        Limb(a, b, ra, rb);
        Vec d = b - a;
        double l = std::max(Len(d), 1e-6);
        Vec n = {-d.y / l, d.x / l};
        if (n.x > 0) n = n * -1.0;  // towards screen left
        Colour(light);
        // The highlight reaches 0.45 + 0.35 = 0.8 of the radius from the centre line, so it stays
        // inside the fill.
        Limb(a + n * (ra * 0.45), b + n * (rb * 0.45), ra * 0.35, rb * 0.35);
    }

    static constexpr Rgb outline = {0.10f, 0.05f, 0.20f};
};

const Rgb skinColour = {0.97f, 0.80f, 0.70f};
const Rgb skinLight = {1.00f, 0.90f, 0.82f};
const Rgb hairColour = {0.24f, 0.15f, 0.45f};
const Rgb hairLight = {0.45f, 0.33f, 0.75f};
const Rgb topColour = {1.00f, 0.25f, 0.55f};
const Rgb topLight = {1.00f, 0.55f, 0.75f};
const Rgb skirtColour = {0.48f, 0.24f, 0.95f};
const Rgb skirtHem = {0.72f, 0.58f, 1.00f};
const Rgb boot = {0.95f, 0.95f, 1.00f};
const Rgb bootLight = {1.00f, 1.00f, 1.00f};
const Rgb band = {0.20f, 0.80f, 1.00f};

// The order of drawing is the depth order: each part covers the joints of those before it, as the
// skirt covers the tops of the legs and the torso covers the waist of the skirt.
void DrawFigure(cairo_t* cr, const Pose& pose)
{
    Painter pt{cr};
    Skeleton s = Build(pose);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // Twin tails behind everything, swinging against the motion.
    for (int side = -1; side <= 1; side += 2) {
        Vec root = s.head + Vec{side * 11.0, 5.0};
        // A positive swing turns the hanging tails to screen left, which trails a move to the
        // right. The lower section turns 1.6 times as far, so the tail curves.
        double swing = pose.hair + pose.head * 0.5;
        Vec mid = root + Rotate(Vec{side * 8.0, -20.0}, swing);
        Vec tip = mid + Rotate(Vec{side * 3.0, -22.0}, swing * 1.6);
        pt.ShadedLimb(root, mid, 6.5, 5.5, hairColour, hairLight);
        pt.ShadedLimb(mid, tip, 5.5, 2.0, hairColour, hairLight);
    }

    // Legs and boots.
    for (int side = -1; side <= 1; side += 2) {
        Vec hip = side < 0 ? s.hipL : s.hipR, knee = side < 0 ? s.kneeL : s.kneeR,
            ankle = side < 0 ? s.ankleL : s.ankleR;
        pt.ShadedLimb(hip, knee, 7.5, 5.5, skinColour, skinLight);
        // Knee-high boots: the shin shows skin just below the knee.
        Vec bootTop = knee + (ankle - knee) * 0.3;
        pt.ShadedLimb(knee, bootTop, 5.5, 5.1, skinColour, skinLight);
        pt.ShadedLimb(bootTop, ankle, 5.6, 4.3, boot, bootLight);
        // With the ankle at its standing height of 7 the toe is centred at 3.2, equal to its
        // radius, so the sole just touches y = 0.
        Vec toe = ankle + Vec{side * 5.0, -ankleHeight + 3.2};
        pt.ShadedLimb(ankle + Vec{0, -1.5}, toe, 4.6, 3.2, boot, bootLight);
        Vec shin = ankle - knee;
        Vec across = Vec{-shin.y, shin.x} * (1.0 / std::max(Len(shin), 1e-6));
        pt.Colour(topColour);
        pt.Limb(bootTop - across * 4.6, bootTop + across * 4.6, 1.7, 1.7);  // cuff
    }

    // Skirt: a flared bell from the waist, the hem swinging a little.
    {
        Vec across = {s.up.y, -s.up.x};
        Vec hemC = s.pelvis - s.up * 14 + Vec{pose.skirt, 0};
        Vec topL = s.waist - across * 12.5, topR = s.waist + across * 12.5;
        // The hem is laid out along x and not along the tilted waist, so it stays level when the
        // body leans.
        Vec hemL = hemC - Vec{27, 0}, hemR = hemC + Vec{27, 0};
        auto skirtPath = [&](double grow) {
            cairo_new_path(cr);
            cairo_move_to(cr, pt.X(topL.x - grow), pt.Y(topL.y + grow));
            cairo_line_to(cr, pt.X(topR.x + grow), pt.Y(topR.y + grow));
            cairo_curve_to(cr, pt.X(topR.x + 8 + grow), pt.Y(topR.y - 10), pt.X(hemR.x + grow), pt.Y(hemR.y + 8),
                           pt.X(hemR.x + grow), pt.Y(hemR.y - grow));
            // Scalloped hem.
            for (int i = 1; i <= 4; ++i) {
                double t = double(i) / 4;
                Vec p = hemR + (hemL - hemR) * t;
                // The midpoint of the scallop, used for both control points. The hem is 54 wide,
                // so each scallop spans 13.5; control points 5 below it pull the curve down by
                // three quarters of that, 3.75.
                Vec m = hemR + (hemL - hemR) * (t - 0.125);
                cairo_curve_to(cr, pt.X(m.x), pt.Y(m.y - 5 - grow), pt.X(m.x), pt.Y(m.y - 5 - grow), pt.X(p.x),
                               pt.Y(p.y - grow));
            }
            cairo_curve_to(cr, pt.X(hemL.x - grow), pt.Y(hemL.y + 8), pt.X(topL.x - 8 - grow), pt.Y(topL.y - 10),
                           pt.X(topL.x - grow), pt.Y(topL.y + grow));
            cairo_close_path(cr);
        };
        skirtPath(1.6);
        pt.Colour(Painter::outline);
        cairo_fill(cr);
        skirtPath(0);
        cairo_pattern_t* g = cairo_pattern_create_linear(pt.X(hemL.x), 0, pt.X(hemR.x), 0);
        cairo_pattern_add_color_stop_rgb(g, 0, skirtHem.r, skirtHem.g, skirtHem.b);
        cairo_pattern_add_color_stop_rgb(g, 0.45, skirtColour.r, skirtColour.g, skirtColour.b);
        cairo_pattern_add_color_stop_rgb(g, 1, skirtColour.r * 0.7, skirtColour.g * 0.7, skirtColour.b * 0.8);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        // cairo_set_source holds its own reference to the pattern, so this releases only the one
        // obtained at creation.
        cairo_pattern_destroy(g);
    }

    // Torso: a fitted top from the waist to the shoulders.
    {
        Vec across = {s.up.y, -s.up.x};
        Vec wl = s.waist - across * 11, wr = s.waist + across * 11;
        Vec cl = s.chest - across * 13.5, cr2 = s.chest + across * 13.5;
        Vec sl = s.shoulderL + s.up * 2, sr = s.shoulderR + s.up * 2;
        // Called twice like the skirt's path: grown by 1.6 for the outline, then at true size for
        // the fill on top.
        auto torso = [&](double grow) {
            cairo_new_path(cr);
            cairo_move_to(cr, pt.X(wl.x - grow), pt.Y(wl.y - grow));
            cairo_curve_to(cr, pt.X(cl.x - grow), pt.Y(cl.y), pt.X(cl.x - grow), pt.Y(cl.y), pt.X(sl.x - grow),
                           pt.Y(sl.y + grow));
            cairo_line_to(cr, pt.X(sr.x + grow), pt.Y(sr.y + grow));
            cairo_curve_to(cr, pt.X(cr2.x + grow), pt.Y(cr2.y), pt.X(cr2.x + grow), pt.Y(cr2.y), pt.X(wr.x + grow),
                           pt.Y(wr.y - grow));
            cairo_close_path(cr);
        };
        torso(1.6);
        pt.Colour(Painter::outline);
        cairo_fill(cr);
        torso(0);
        cairo_pattern_t* g = cairo_pattern_create_linear(pt.X(cl.x), 0, pt.X(cr2.x), 0);
        cairo_pattern_add_color_stop_rgb(g, 0, topLight.r, topLight.g, topLight.b);
        cairo_pattern_add_color_stop_rgb(g, 0.5, topColour.r, topColour.g, topColour.b);
        cairo_pattern_add_color_stop_rgb(g, 1, topColour.r * 0.75, topColour.g * 0.7, topColour.b * 0.8);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        // Belt.
        pt.Colour(band);
        pt.Limb(s.waist - across * 10.5, s.waist + across * 10.5, 1.8, 1.8);
    }

    // Neck and head.
    pt.ShadedLimb(s.neck - s.up * 2, s.neck + s.up * 6, 4.2, 4.0, skinColour, skinLight);
    {
        cairo_new_path(cr);
        cairo_arc(cr, pt.X(s.head.x), pt.Y(s.head.y), headRadius + 1.6, 0, 2 * pi);
        pt.Colour(Painter::outline);
        cairo_fill(cr);
        cairo_arc(cr, pt.X(s.head.x), pt.Y(s.head.y), headRadius, 0, 2 * pi);
        pt.Colour(skinColour);
        cairo_fill(cr);
        // Hair cap with a side-swept fringe, tilted with the head.
        cairo_save(cr);
        cairo_translate(cr, pt.X(s.head.x), pt.Y(s.head.y));
        // Canvas y runs down, so a positive angle turns clockwise here, the same way as Rotate. Up
        // to the restore, coordinates are relative to the head's centre and negative y is up.
        cairo_rotate(cr, pose.head * pi / 180);
        cairo_new_path(cr);
        // Runs over the top of the head from just below the left side to just below the right. The
        // larger radius covers the head's outline as well.
        cairo_arc(cr, 0, 0, headRadius + 1.6, pi * 0.98, pi * 2.02);
        cairo_curve_to(cr, 10, -2, 4, -7, -2, -5);
        cairo_curve_to(cr, -6, -3, -10, 0, -headRadius - 1.6, 1);
        cairo_close_path(cr);
        pt.Colour(hairColour);
        cairo_fill(cr);
        cairo_new_path(cr);
        cairo_arc(cr, -4, -8, 4.5, pi * 1.1, pi * 1.7);
        cairo_set_line_width(cr, 2.0);
        pt.Colour(hairLight);
        cairo_stroke(cr);
        // Hair ties where the tails start.
        pt.Colour(band);
        cairo_arc(cr, -11.5, -4, 2.6, 0, 2 * pi);
        cairo_fill(cr);
        cairo_arc(cr, 11.5, -4, 2.6, 0, 2 * pi);
        cairo_fill(cr);
        // Eyes and a smile.
        pt.Colour(Painter::outline);
        cairo_arc(cr, -4.6, 1.5, 1.6, 0, 2 * pi);
        cairo_fill(cr);
        cairo_arc(cr, 4.6, 1.5, 1.6, 0, 2 * pi);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.2);
        // With y down, the angles between 0.2 pi and 0.8 pi pass through the bottom of the circle,
        // which makes the mouth curve up at its ends.
        cairo_arc(cr, 0, 5.0, 3.0, pi * 0.2, pi * 0.8);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 1.0, 0.62, 0.66);
        cairo_arc(cr, -7.5, 5, 1.8, 0, 2 * pi);
        cairo_fill(cr);
        cairo_arc(cr, 7.5, 5, 1.8, 0, 2 * pi);
        cairo_fill(cr);
        // Painter's X and Y assume an untransformed canvas, so the head's shift and turn must be
        // undone before the arms.
        cairo_restore(cr);
    }

    // Arms in front.
    for (int side = -1; side <= 1; side += 2) {
        Vec sh = side < 0 ? s.shoulderL : s.shoulderR, el = side < 0 ? s.elbowL : s.elbowR,
            ha = side < 0 ? s.handL : s.handR;
        pt.ShadedLimb(sh, el, 5.0, 4.0, skinColour, skinLight);
        pt.ShadedLimb(el, ha, 4.0, 3.2, skinColour, skinLight);
        Vec wrist = el + (ha - el) * 0.78;
        pt.Colour(band);
        pt.Limb(wrist, wrist + (ha - el) * 0.08, 3.6, 3.6);
        pt.Colour(Painter::outline);
        pt.Limb(ha, ha, 5.4, 5.4);
        pt.Colour(skinColour);
        pt.Limb(ha, ha, 3.8, 3.8);
    }
    // Shoulder caps of the top over the arm roots.
    for (int side = -1; side <= 1; side += 2) {
        Vec sh = side < 0 ? s.shoulderL : s.shoulderR;
        // The outline radius of 6.6 matches the arm's 5.0 plus 1.6, so the cap hides the round end
        // of the upper arm. It has to come after the arms.
        pt.Colour(Painter::outline);
        pt.Limb(sh, sh, 6.6, 6.6);
        pt.Colour(topColour);
        pt.Limb(sh, sh, 5.0, 5.0);
    }
}

}  // namespace

// The set must be a valid index into danceFrameCounts, and the frame should run from 0 to that
// count less one, which keeps t in [0, 1).
Image DrawDancer(int set, int frame)
{
    const int count = danceFrameCounts[set];
    double t = double(frame) / count;
    Pose pose = PoseAt(set, t);
    // Skirt and tails trail the hip motion of the last fraction of a frame.
    Pose before = PoseAt(set, t - 0.5 / count + (t < 0.5 / count ? 1.0 : 0.0));
    // The earlier sample wraps round the loop for frame 0: with 8 frames its phase is 0 - 0.0625 +
    // 1 = 0.9375. This keeps the phase from going negative and lets the swing match across the
    // wrap.
    double vx = pose.px - before.px, vy = pose.lift - before.lift;
    // The skirt shifts against the motion: vx = 4 gives -3.6 for the skirt and, with no vertical
    // change, 8 for the tails. The limits keep a jump between held poses from throwing them too
    // far.
    pose.skirt = std::clamp(-vx * 0.9, -7.0, 7.0);
    pose.hair = std::clamp(vx * 2.0 + vy * 1.0, -14.0, 14.0);
    Cairo canvas(frameWidth, frameHeight);
    DrawFigure(canvas.cr(), pose);
    return SnapToKey(canvas);
}

}  // namespace artwork
