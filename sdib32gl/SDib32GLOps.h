// The drawing operations that have a per-pixel operation, each named once,
// in interface order. Everything else is derived from this list: the
// declarations and definitions of both classes, the fields of the row-kernel
// tables, the kernels each SIMD level builds and the dispatch to them.
//
// SDIB32GL_OPERATIONS(BLEND, RULE, FILL, TRANSFER) calls one macro per line:
//   BLEND(Name, slot, PixelOp, Opacity, Source)
//       Blt<Name> and BltRotate<Name>; slot names its row kernel, PixelOp the
//       per-pixel operation (a template over the class's arithmetic),
//       Opacity is 1 when the call takes an opacity, Source says whether a
//       source of the other class is accepted (Any) or refused (Same).
//   RULE(Name, Kind)        Blt<Name>, a rule transition of that kind.
//   FILL(Name, Kind)        FillRect<Name>, DrawLine<Name>, FillEllipse<Name>.
//   TRANSFER(Name, PixelOp) a straight alpha-channel transfer, the same in
//                           both classes.
#pragma once

#define SDIB32GL_OPERATIONS(BLEND, RULE, FILL, TRANSFER)                                                               \
    BLEND(Key, key, OpKey, 0, Any)                                                                                     \
    BLEND(Alpha, alpha, OpAlpha, 1, Same)                                                                              \
    BLEND(KeyAlpha, keyAlpha, OpKeyAlpha, 1, Same)                                                                     \
    BLEND(Add, add, OpAdd, 0, Same)                                                                                    \
    BLEND(AddAlpha, addAlpha, OpAddAlpha, 1, Same)                                                                     \
    BLEND(Sub, sub, OpSub, 0, Same)                                                                                    \
    BLEND(SubAlpha, subAlpha, OpSubAlpha, 1, Same)                                                                     \
    BLEND(Blend, blend, OpBlend, 0, Same)                                                                              \
    BLEND(BlendAlpha, blendAlpha, OpBlendAlpha, 1, Same)                                                               \
    BLEND(BlendFast, blendFast, OpBlendFast, 0, Same)                                                                  \
    BLEND(BlendFastAlpha, blendFastAlpha, OpBlendFastAlpha, 1, Same)                                                   \
    RULE(Rule, Plain)                                                                                                  \
    RULE(RuleKey, Key)                                                                                                 \
    RULE(RuleBlend, Blend)                                                                                             \
    TRANSFER(CopyAlphaFromGray, OpAlphaFromGray)                                                                       \
    TRANSFER(CopyAlphaFromRed, OpAlphaFromChannel<sdib::Channel::Red>)                                                 \
    TRANSFER(CopyAlphaFromGreen, OpAlphaFromChannel<sdib::Channel::Green>)                                             \
    TRANSFER(CopyAlphaFromBlue, OpAlphaFromChannel<sdib::Channel::Blue>)                                               \
    TRANSFER(CopyAlpha, OpAlphaFromChannel<sdib::Channel::Alpha>)                                                      \
    FILL(Alpha, Alpha)                                                                                                 \
    FILL(Add, Add)                                                                                                     \
    FILL(Sub, Sub)

// Helpers for the users of the list.
#define SDIB32GL_SKIP(...)
#define SDIB32GL_OPACITY_PARAM_0
#define SDIB32GL_OPACITY_PARAM_1 , LONG opacity
#define SDIB32GL_OPACITY_PARAM(O) SDIB32GL_OPACITY_PARAM_##O
// The weight an opacity gives, 256 (full) for the operations without one.
#define SDIB32GL_OPACITY_WEIGHT_0 256u
#define SDIB32GL_OPACITY_WEIGHT_1 sdib::OpacityWeight(opacity)
#define SDIB32GL_OPACITY_WEIGHT(O) SDIB32GL_OPACITY_WEIGHT_##O

namespace sdib {

// Whether an operation accepts a source of the other implementation class.
enum class Source { Any, Same };
// How a rule transition treats the source.
enum class RuleKind { Plain, Key, Blend };
// How a blended primitive draws its colour.
enum class FillKind { Alpha, Add, Sub };
// A channel by its shift in the pixel word.
enum class Channel { Blue = 0, Green = 8, Red = 16, Alpha = 24 };
// The bits of a rule transition's flags.
enum class RuleFlag : unsigned { MirrorX = 1, MirrorY = 2 };

}  // namespace sdib
