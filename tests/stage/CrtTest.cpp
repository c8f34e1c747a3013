/*
 * Pins down runtime behaviour that the stage is tested against: the rand sequence, the lead bytes
 * of two-byte characters, and tolower. rand keeps one shared state, so each test that draws calls
 * srand first. BuildStage takes from that sequence without reseeding it, which is why equal seeds
 * give equal skies.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "tests/stage/StageTestSupport.h"

namespace {

TEST(Runtime, RandIsThePlatformGeneratorFromSeedOne)
{
    // The platform runtime's first draws after seed 1.
    const int known[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    srand(1);
    for (int expected : known) EXPECT_EQ(rand(), expected);
}

TEST(Runtime, RandStaysInItsRangeAndFollowsTheFormula)
{
    srand(987654321u);
    ReferenceRand ref(987654321u);
    for (int i = 0; i < 100000; ++i) {
        int r = rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        ASSERT_EQ(r, ref.Next()) << "draw " << i;
    }
}

TEST(Runtime, SameSeedSameSky)
{
    auto a = std::make_unique<Stage>();
    auto b = std::make_unique<Stage>();
    srand(1);
    a->BuildStage();
    // Needed because a's build has already moved the shared sequence on.
    srand(1);
    b->BuildStage();
    for (LONG i = 0; i < skyObjectCapacity; ++i) {
        ASSERT_EQ(a->skyObjects[i].x, b->skyObjects[i].x);
        ASSERT_EQ(a->skyObjects[i].z, b->skyObjects[i].z);
        ASSERT_EQ(a->skyObjects[i].sprite, b->skyObjects[i].sprite);
    }
    // Construction does not reseed: a second build goes on with the sequence.
    auto c = std::make_unique<Stage>();
    c->BuildStage();
    bool differs = false;
    for (LONG i = 1; i < skyObjectCapacity; ++i) differs |= c->skyObjects[i].x != b->skyObjects[i].x;
    EXPECT_TRUE(differs);
    a->ReleaseStage();
    b->ReleaseStage();
    c->ReleaseStage();
}

// IsDBCSLeadByte follows the system's ANSI code page, so this holds where that page is 932.
TEST(Runtime, LeadBytesOfCodePage932)
{
    for (int b = 0; b < 256; ++b) {
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE, lead) << std::hex << b;
    }
}

TEST(Runtime, ToLowerChangesOnlyAsciiCapitals)
{
    // -1 is EOF, which tolower accepts and returns unchanged.
    for (int c = -1; c < 256; ++c) {
        int expected = c >= 'A' && c <= 'Z' ? c + 32 : c;
        EXPECT_EQ(tolower(c), expected) << c;
    }
}

}  // namespace
