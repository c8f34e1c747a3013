/*
 * Checks text conversion between UTF-8 and UTF-16 and the text form of GUIDs. Both tests go there
 * and back, converting a value and comparing the result with the start, then turn to buffers that
 * are too small and input that is malformed. The tests share no state, but the last error is read
 * straight after the call it belongs to.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage, Utf8AndUtf16ConvertWithThePlatformsCountingRules)
{
    const char* text = "Tovalune\xE3\x83\x93\xF0\x9F\x8E\x86";  // ASCII, a kana, an emoji (surrogate pair)
    // Length -1 counts the terminator too: eight letters, one unit for the kana, two for the
    // emoji, one NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 8 + 1 + 2 + 1);
    WCHAR wide[16] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 16), 12);
    EXPECT_EQ(std::u16string(wide), u"Tovalune\u30D3\U0001F386");
    // A short buffer fails instead of writing part of the text.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    // Cleared first, so the code read below must come from the failing call.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(small[0], u'x');

    char narrow[32] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, 32, nullptr, nullptr), 8 + 3 + 4 + 1);
    EXPECT_STREQ(narrow, text);
    // An explicit length converts exactly that much and adds no terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 3, nullptr, 0, nullptr, nullptr), 3);

    // Broken input becomes U+FFFD; other code pages are not converted.
    const WCHAR lone[] = {0xD800, u'a', 0};
    // Three bytes for U+FFFD, one for the letter, one for the NUL.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, narrow, 32, nullptr, nullptr), 5);
    EXPECT_STREQ(narrow, "\xEF\xBF\xBD"
                         "a");
    EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, wide, 16), 0);
    // A sequence cut off at the end of the input also becomes one replacement character.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3", 1, wide, 16), 1);
    EXPECT_EQ(wide[0], u'\uFFFD');
}

TEST(Guid, TextFormRoundTripsAndMalformedTextIsRefused)
{
    const GUID g = {0x5E0B2C61, 0x8A4F, 0x4C3D, {0x9B, 0x71, 0x2F, 0x6A, 0x13, 0xD8, 0x40, 0xC5}};
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}");
    // The text has 38 characters, and the NUL needs the 39th place.
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0);

    GUID back{};
    ASSERT_EQ(CLSIDFromString(u"{5e0b2c61-8a4f-4c3d-9b71-2f6a13d840c5}", &back), NOERROR);
    EXPECT_TRUE(IsEqualGUID(back, g));
    // In turn: no braces, a digit short, a wrong separator, a space for a digit, and a letter that
    // is not hexadecimal.
    for (const char16_t* bad : {u"5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5", u"{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840C}",
                                u"{5E0B2C61+8A4F-4C3D-9B71-2F6A13D840C5}", u"{ E0B2C61-8A4F-4C3D-9B71-2F6A13D840C5}",
                                u"{5E0B2C61-8A4F-4C3D-9B71-2F6A13D840CG}"}) {
        // Starts as a known value to show that refused text leaves the output alone.
        GUID untouched = g;
        EXPECT_EQ(CLSIDFromString(bad, &untouched), CO_E_CLASSSTRING) << std::string(bad, bad + 38);
        EXPECT_TRUE(IsEqualGUID(untouched, g));
    }
}

}  // namespace
