// The calls kept beside the ones the module and the hosts use, because a
// caller of the real API expects them there: wide and narrow twins, the
// rectangle helpers, BitBlt beside StretchBlt, GetTickCount beside
// timeGetTime, and the BSTR and resource companions.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Covers the rectangle calls on ordinary values first, then with a null pointer, where each call
// tried must report FALSE.
TEST(Companions, RectangleHelpers)
{
    // The 9s differ from the values set next, so what is read back can only have come from
    // SetRect.
    RECT r{9, 9, 9, 9};
    ASSERT_TRUE(SetRect(&r, 1, 2, 5, 7));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 7);
    // An offset moves both edges of a pair: left 1 + 10 = 11, right 5 + 10 = 15, top 2 - 2 = 0,
    // bottom 7 - 2 = 5. The 4 x 5 size stays.
    ASSERT_TRUE(OffsetRect(&r, 10, -2));
    EXPECT_EQ(r.left, 11);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 15);
    EXPECT_EQ(r.bottom, 5);
    // Left and top edges are inside, right and bottom outside.
    EXPECT_TRUE(PtInRect(&r, POINT{11, 0}));
    EXPECT_FALSE(PtInRect(&r, POINT{15, 0}));
    EXPECT_FALSE(PtInRect(&r, POINT{11, 5}));
    EXPECT_FALSE(PtInRect(nullptr, POINT{0, 0}));
    ASSERT_TRUE(SetRectEmpty(&r));
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_EQ(r.right, 0);
    EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
}

TEST(Companions, BitBltCopiesWithoutScaling)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 3;
    // The negative height makes the rows run top-down, so pixel (x, y) is at index y * 3 + x. With
    // a positive height the rows would be reversed and the indexes checked below would name other
    // pixels.
    bi.bmiHeader.biHeight = -3;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* srcBits = nullptr;
    void* dstBits = nullptr;
    HBITMAP src = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &srcBits, nullptr, 0);
    HBITMAP dst = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &dstBits, nullptr, 0);
    HDC srcDc = CreateCompatibleDC(nullptr);
    HDC dstDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSrc = SelectObject(srcDc, src);
    HGDIOBJ oldDst = SelectObject(dstDc, dst);
    auto* s = static_cast<DWORD*>(srcBits);
    auto* d = static_cast<DWORD*>(dstBits);
    // Each pixel gets its own value, so a copy from a wrong offset shows. The set top byte keeps
    // even pixel 0 different from the target's untouched zeros.
    for (int i = 0; i < 9; ++i) s[i] = 0xFF000000u + static_cast<DWORD>(i);
    // Source (1,1) 2x2 to the target's corner; the rest stays untouched.
    ASSERT_TRUE(BitBlt(dstDc, 0, 0, 2, 2, srcDc, 1, 1, SRCCOPY));
    // Source (1,1) is index 1 * 3 + 1 = 4, so the block is 4, 5, 7 and 8 and lands on 0, 1, 3 and
    // 4.
    EXPECT_EQ(d[0], s[4]);
    EXPECT_EQ(d[1], s[5]);
    EXPECT_EQ(d[3], s[7]);
    EXPECT_EQ(d[4], s[8]);
    // Index 2 lies right of the copied block and index 8 below it; both keep the zeros a new DIB
    // section starts with.
    EXPECT_EQ(d[2], 0u);
    EXPECT_EQ(d[8], 0u);
    EXPECT_FALSE(BitBlt(dstDc, 0, 0, 2, 2, srcDc, 0, 0, 0x00EE0086));  // only SRCCOPY
    // A bitmap cannot be deleted while a DC holds it, so the old objects go back in before the
    // DeleteObject checks.
    SelectObject(srcDc, oldSrc);
    SelectObject(dstDc, oldDst);
    DeleteDC(srcDc);
    DeleteDC(dstDc);
    EXPECT_TRUE(DeleteObject(src));
    EXPECT_TRUE(DeleteObject(dst));
}

TEST(Companions, GetTickCountIsTheSameClockAsTimeGetTime)
{
    // With the driven clock the readings are exact, and time cannot pass between the two calls
    // compared below.
    HostUseDrivenClock(5000);
    EXPECT_EQ(GetTickCount(), 5000u);
    HostAdvanceClock(250);
    EXPECT_EQ(GetTickCount(), 5250u);
    EXPECT_EQ(GetTickCount(), timeGetTime());
    HostUseRealClock();
}

TEST(Companions, BstrFromBytesKeepsAnOddLength)
{
    // The length counts bytes: 3 bytes hold one whole two-byte unit and one byte over, so
    // SysStringLen gives 3 / 2 = 1 while the byte length stays 3.
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(std::memcmp(b, "abc", 3), 0);
    SysFreeString(b);
    b = SysAllocStringByteLen(nullptr, 4);  // room only
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 4u);
    // Four bytes are units 0 and 1, so b[2] is the terminator placed after the requested room.
    EXPECT_EQ(b[2], u'\0');
    SysFreeString(b);
}

TEST(Companions, FreeResourceLeavesTheResourceUsable)
{
    static int anchor;
    // Only the address matters here: it serves as a module handle that the register, find and
    // unregister calls share.
    auto* module = reinterpret_cast<HMODULE>(&anchor);
    static const char data[] = "payload";
    // sizeof counts the closing null, which is what lets the locked data be compared as a C
    // string.
    const PLATFORM_RESOURCE table[] = {{"Custom", "Thing", 0x0409, data, sizeof data}};
    ASSERT_TRUE(PlatformRegisterResources(module, table, 1));
    HRSRC found = FindResourceA(module, "Thing", "Custom");
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = LoadResource(module, found);
    EXPECT_FALSE(FreeResource(loaded));  // as on the platform: nothing to free
    EXPECT_STREQ(static_cast<const char*>(LockResource(loaded)), "payload");
    EXPECT_TRUE(PlatformUnregisterResources(module));
}

TEST(Companions, WindowLongAndTextInBothForms)
{
    const int windows = HostWindowCount();
    HWND w = HostCreateWindow("narrow", 0, 0, 10, 10, nullptr);
    ASSERT_NE(w, nullptr);
    // Setting returns the previous value, 0 for a slot not yet used. The wide and narrow calls
    // share one slot, so the narrow set below returns the 42 stored here.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 42);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 42);
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 7), 42);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 7);

    ASSERT_TRUE(SetWindowTextW(w, u"T\u00f6valune"));
    WCHAR wide[32] = {};
    // The count is in UTF-16 units without the terminator, 8 here. The narrow read gives 9,
    // because the second letter takes two bytes in UTF-8.
    EXPECT_EQ(GetWindowTextW(w, wide, 32), 8);
    EXPECT_EQ(std::u16string(wide), u"T\u00f6valune");
    // The narrow message form carries UTF-8.
    char narrow[32] = {};
    EXPECT_EQ(SendMessageA(w, WM_GETTEXT, sizeof narrow, reinterpret_cast<LPARAM>(narrow)), 9);
    EXPECT_STREQ(narrow, "T\xC3\xB6valune");
    // Three UTF-8 bytes become a single UTF-16 unit, hence the length of 1 when read back wide.
    EXPECT_TRUE(SendMessageA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("\xE3\x83\x93")));
    EXPECT_EQ(GetWindowTextW(w, wide, 32), 1);
    EXPECT_EQ(wide[0], u'\u30D3');
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(HostWindowCount(), windows);
    // The handle is stale now: 0 instead of the stored 7 shows that the call failed.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1), 0);
    EXPECT_FALSE(SetWindowTextW(w, u"gone"));
}

// In a live dialog: item text, enabling, focus and a posted wide message.
struct DialogSeen {
    int posted = 0;
};
// Shared between the dialog procedure, which counts into it, and the test, which clears it before
// the dialog opens and reads it afterwards.
DialogSeen dialogSeen;

// OK and Cancel end the dialog with their own id, which becomes DialogBoxParamW's result. FALSE
// leaves a message to the default handling.
INT_PTR CALLBACK CompanionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    case WM_USER + 9: ++dialogSeen.posted; return TRUE;
    }
    return FALSE;
}

struct DialogChecks {
    int calls = 0;
    bool textSet = false, textRead = false, disabledRefused = false, reEnabled = false, focusMoved = false;
};

// The first call runs the checks and posts a message; a later call presses Cancel. Keeping the two
// apart lets the dialog's loop deliver the posted message before the dialog ends.
BOOL CALLBACK CompanionUser(HWND dialog, void* context)
{
    auto* c = static_cast<DialogChecks*>(context);
    if (++c->calls == 1) {
        c->textSet = SetDlgItemTextW(dialog, IDCANCEL, u"Stop") != FALSE;
        WCHAR text[16] = {};
        c->textRead = GetDlgItemTextW(dialog, IDCANCEL, text, 16) == 4 && std::u16string(text) == u"Stop";
        HWND ok = GetDlgItem(dialog, IDOK);
        EnableWindow(ok, FALSE);
        // The press must be refused: if it went through, the dialog would end with IDOK instead of
        // IDCANCEL.
        c->disabledRefused = !IsWindowEnabled(ok) && !HostDialogPress(dialog, MAKEINTRESOURCEA(IDOK));
        c->reEnabled = EnableWindow(ok, TRUE) == TRUE && IsWindowEnabled(ok);  // it was disabled
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // Focus goes to OK first, so the next SetFocus has a known previous holder to return.
        SetFocus(ok);
        c->focusMoved = SetFocus(cancel) == ok && GetFocus() == cancel;
        PostMessageW(dialog, WM_USER + 9, 0, 0);
        return TRUE;
    }
    HostDialogPress(dialog, MAKEINTRESOURCEA(IDCANCEL));
    return TRUE;
}

TEST(Companions, DialogItemTextEnablingFocusAndWideMessages)
{
    HMODULE module = LoadLibraryA((std::string(TVL_TEST_DIR) + "/tvlprobe.dll").c_str());
    ASSERT_NE(module, nullptr);
    const int windows = HostWindowCount();
    HWND owner = HostCreateWindow("owner", 0, 0, 640, 480, nullptr);
    dialogSeen = DialogSeen{};
    DialogChecks checks;
    // Installed before the dialog opens, since DialogBoxParamW does not return until EndDialog is
    // called. It is cleared afterwards because checks is a local of this test.
    HostSetDialogUser(CompanionUser, &checks);
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(106), owner, CompanionProc, 0), IDCANCEL);
    HostSetDialogUser(nullptr, nullptr);
    EXPECT_TRUE(checks.textSet);
    EXPECT_TRUE(checks.textRead);
    EXPECT_TRUE(checks.disabledRefused);
    EXPECT_TRUE(checks.reEnabled);
    EXPECT_TRUE(checks.focusMoved);
    EXPECT_EQ(dialogSeen.posted, 1);
    EXPECT_EQ(SetFocus(reinterpret_cast<HWND>(0x1234)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(owner);
    EXPECT_EQ(HostWindowCount(), windows);
    FreeLibrary(module);
}

// The wide registry calls beside the narrow ones.
TEST(Companions, WideRegistryDeletesAndInfo)
{
    const std::filesystem::path dir = std::filesystem::path(TVL_BINARY_DIR) / "scratch" / "companions";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const char* old = std::getenv("TOVALUNE_REGISTRY");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("TOVALUNE_REGISTRY", (dir / "registry.dat").c_str(), 1);

    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\W\\\u30D3\u30C7\u30AA", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const char16_t value[] = u"\u30C6\u30B9\u30C8";
    // The size is in bytes and includes the terminator: (3 + 1) units of 2 bytes are 8, the
    // maxData expected further down.
    ASSERT_EQ(RegSetValueExW(k, u"\u540D\u524D", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"second", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), ERROR_SUCCESS);
    RegCloseKey(k);
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\W", 0, KEY_ALL_ACCESS, &parent), ERROR_SUCCESS);
    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 1u);
    // The subkey's name is three characters, which would be 9 bytes in UTF-8.
    EXPECT_EQ(maxSub, 3u);  // UTF-16 units, not bytes of UTF-8
    EXPECT_EQ(values, 0u);
    ASSERT_EQ(RegOpenKeyExW(parent, u"\u30D3\u30C7\u30AA", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName, &maxData,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 6u);  // "second"
    EXPECT_EQ(maxData, sizeof value);
    EXPECT_EQ(RegDeleteValueW(k, u"\u540D\u524D"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k, u"\u540D\u524D"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);

    // A key with a subkey is not deleted by RegDeleteKeyW; the tree calls do.
    ASSERT_EQ(RegCreateKeyExW(parent, u"a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKeyW(parent, u"a"), ERROR_ACCESS_DENIED);
    // Deleting from the bottom up works: once b is gone, a has no subkey and the next call removes
    // it.
    EXPECT_EQ(RegDeleteKeyW(parent, u"a\\b"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"a"), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(parent, u"c\\d", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteTreeW(parent, u"c"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(parent, u"c", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS);  // empties the key itself
    ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    RegCloseKey(parent);
    // Unlike the call with a null subkey above, this removes the named key itself, so opening it
    // or deleting it again finds nothing.
    EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\W"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\W", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\W"), ERROR_FILE_NOT_FOUND);

    setenv("TOVALUNE_REGISTRY", saved.c_str(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
