// The window manager and modal dialogs, driven through the host's user
// controls; messages posted and broadcast.
#include <PlatformHost.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string probePath = std::string(TVL_TEST_DIR) + "/tvlprobe.dll";

// What the dialog procedure saw.
struct Seen {
    std::vector<std::pair<int, HWND>> commands;  // id, control
    std::vector<UINT> posted;
    HWND focusParam = nullptr;
    RECT windowAtInit{}, clientAtInit{};
    bool ignoreClose = false;
};
// Shared by TestProc and the tests, since a dialog procedure gets no context pointer of its own.
// SetUp clears it, and a test that opens several dialogs has to clear it between them.
Seen seen;

// Records what arrives and ends the dialog on IDOK or IDCANCEL, with the command's id as the
// result of DialogBoxParamW. Returning FALSE leaves a message to the default handling, TRUE claims
// it.
INT_PTR CALLBACK TestProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        seen.focusParam = reinterpret_cast<HWND>(wParam);
        GetWindowRect(dialog, &seen.windowAtInit);
        GetClientRect(dialog, &seen.clientAtInit);
        // lParam is the last argument of DialogBoxParamW; it is kept in the dialog so that a test
        // can read it back from outside the procedure.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        // TRUE lets the dialog manager put the focus on the control named in wParam.
        return TRUE;
    case WM_COMMAND:
        seen.commands.emplace_back(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    // FALSE lets the default handling turn the close into an IDCANCEL command. TRUE swallows it,
    // so no command follows and the dialog stays open.
    case WM_CLOSE: return seen.ignoreClose ? TRUE : FALSE;
    case WM_USER + 5: seen.posted.push_back(message); return TRUE;
    }
    return FALSE;
}

// Each test gets the probe module, which holds the dialog template, and an owner window whose
// client area starts at (100, 50). TearDown puts the host-wide settings back and checks that no
// window was left behind.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        seen = Seen{};
        module = LoadLibraryA(probePath.c_str());
        ASSERT_NE(module, nullptr);
        // Counted before the owner is created, so the figure matches again only once the owner and
        // every dialog and control are gone.
        windows = HostWindowCount();
        owner = HostCreateWindow("player", 100, 50, 640, 480, nullptr);
    }
    void TearDown() override
    {
        // The dialog user, work area and screen size belong to the host, not to a window, and
        // would otherwise carry over into the next test.
        HostSetDialogUser(nullptr, nullptr);
        HostSetWorkArea(nullptr);
        HostSetScreenSize(1920, 1080);
        RECT area{0, 0, 1920, 1040};
        HostSetWorkArea(&area);
        DestroyWindow(owner);
        EXPECT_EQ(HostWindowCount(), windows);
        FreeLibrary(module);
    }
    // Installs the simulated user, then opens template 106 modally. The call returns only after
    // the dialog has ended, so the context may live on the caller's stack.
    INT_PTR run(HOSTDIALOGUSER user, void* context, LPARAM init = 0)
    {
        HostSetDialogUser(user, context);
        return DialogBoxParamW(module, MAKEINTRESOURCEW(106), owner, TestProc, init);
    }
    HMODULE module = nullptr;
    HWND owner = nullptr;
    int windows = 0;
};

// One way of leaving the dialog. The action is either a control id packed into a pointer or the
// name of a gesture; result is what DialogBoxParamW must return and command the id TestProc must
// receive.
struct Press {
    LPCSTR action;
    INT_PTR result;
    int command;
};

TEST_F(Dialogs, EveryWayOfClosingBecomesACommand)
{
    const Press cases[] = {
        {MAKEINTRESOURCEA(IDOK), IDOK, IDOK},
        {MAKEINTRESOURCEA(IDCANCEL), IDCANCEL, IDCANCEL},
        {"enter", IDOK, IDOK},  // the default push button
        {"escape", IDCANCEL, IDCANCEL},
        {"close", IDCANCEL, IDCANCEL},
    };
    for (const Press& c : cases) {
        // SetUp runs once for the whole test, not once per case, and the check for exactly one
        // command below needs an empty list.
        seen = Seen{};
        struct Context {
            const Press* press;
            int calls;
            bool ownerDisabled;
            HWND owner;
        } ctx{&c, 0, false, owner};
        // The lambda captures nothing, so that it converts to a plain callback pointer; everything
        // it needs comes through the context argument.
        const INT_PTR r = run(
            [](HWND dialog, void* p) -> BOOL {
                auto* ctx = static_cast<Context*>(p);
                // The host may call the user more than once while the dialog is open; only the
                // first call presses.
                if (ctx->calls++ == 0) {
                    // Has to be sampled while the dialog is up, because the owner is enabled again
                    // by the time run returns.
                    ctx->ownerDisabled = !IsWindowEnabled(ctx->owner);
                    EXPECT_TRUE(HostDialogPress(dialog, ctx->press->action));
                }
                return TRUE;
            },
            &ctx);
        // A packed id is a small number and not an address, so it is printed as a number; building
        // a string from it would read invalid memory.
        const std::string what =
            IS_INTRESOURCE(c.action) ? std::to_string(reinterpret_cast<ULONG_PTR>(c.action)) : std::string(c.action);
        EXPECT_EQ(r, c.result) << what;
        ASSERT_EQ(seen.commands.size(), 1u) << what;
        EXPECT_EQ(seen.commands[0].first, c.command) << what;
        EXPECT_NE(seen.commands[0].second, nullptr) << what << ": the button's handle comes with it";
        EXPECT_TRUE(ctx.ownerDisabled) << what;
        EXPECT_TRUE(IsWindowEnabled(owner)) << what;
        EXPECT_EQ(GetFocus(), owner) << what;
        EXPECT_FALSE(IsWindow(seen.commands[0].second)) << what << ": controls go with the dialog";
    }
}

TEST_F(Dialogs, TemplateUnitsBecomePixelsOfTheShellFont)
{
    // Filled in while the dialog is open, because its handles and rectangles can no longer be
    // queried once run has returned. The checks follow afterwards.
    struct Look {
        HWND dialog = nullptr;
        RECT window{}, client{}, ok{}, okClient{};
        HWND parent = nullptr, ownerOf = nullptr, okParent = nullptr, okOwner = nullptr, focus = nullptr;
        LONG_PTR style = 0, okStyle = 0, user = 0;
        std::u16string caption, cancelText;
        HWND okButton = nullptr;
    } look;
    const INT_PTR r = run(
        [](HWND dialog, void* p) -> BOOL {
            auto* l = static_cast<Look*>(p);
            l->dialog = dialog;
            GetWindowRect(dialog, &l->window);
            GetClientRect(dialog, &l->client);
            l->okButton = GetDlgItem(dialog, IDOK);
            GetWindowRect(l->okButton, &l->ok);
            l->okClient = l->ok;
            // A RECT is passed as two points, its top left and bottom right corners; the null
            // source window means screen coordinates.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&l->okClient), 2);
            l->parent = GetParent(dialog);
            l->ownerOf = GetWindow(dialog, GW_OWNER);
            l->okParent = GetParent(l->okButton);
            l->okOwner = GetWindow(l->okButton, GW_OWNER);
            l->focus = GetFocus();
            l->style = GetWindowLongPtrA(dialog, GWL_STYLE);
            l->okStyle = GetWindowLongPtrA(l->okButton, GWL_STYLE);
            l->user = GetWindowLongPtrA(dialog, DWLP_USER);
            WCHAR text[64];
            GetWindowTextW(dialog, text, 64);
            l->caption = text;
            GetDlgItemTextW(dialog, IDCANCEL, text, 64);
            l->cancelText = text;
            return FALSE;  // then the user leaves: closed by the close box
        },
        &look, 1234);
    EXPECT_EQ(r, IDCANCEL);

    // 170 x 75 units at 6 x 13 pixels per 4 x 8 units: 255 x 122 (rounded),
    // inside a 3-pixel modal frame and a 19-pixel caption.
    EXPECT_EQ(look.client.right, 255);
    // 75 * 13 / 8 is 121.875, which rounds up to 122, while the width 170 * 6 / 4 is exactly 255.
    EXPECT_EQ(look.client.bottom, 122);
    // The frame counts on both sides but the caption only once: 255 + 6 = 261 wide and 122 + 6 +
    // 19 = 147 high.
    EXPECT_EQ(look.window.right - look.window.left, 255 + 2 * GetSystemMetrics(SM_CXDLGFRAME));
    EXPECT_EQ(look.window.bottom - look.window.top,
              122 + 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));
    // At (0, 0) of the owner's client area, which starts at (100, 50).
    EXPECT_EQ(look.window.left, 100);
    EXPECT_EQ(look.window.top, 50);
    // The dialog already has its final position when WM_INITDIALOG arrives, so a procedure can
    // rely on the rectangle there.
    EXPECT_EQ(seen.windowAtInit.left, 100);
    // OK at (109, 51) units, 50 x 14: (164, 83), 75 x 23 pixels in the client area.
    EXPECT_EQ(look.okClient.left, 164);
    // The edges round to the nearest pixel: 109 * 6 / 4 = 163.5 gives 164, 51 * 13 / 8 = 82.875
    // gives 83, and the height 14 * 13 / 8 = 22.75 gives 23.
    EXPECT_EQ(look.okClient.top, 83);
    EXPECT_EQ(look.ok.right - look.ok.left, 75);
    EXPECT_EQ(look.ok.bottom - look.ok.top, 23);

    EXPECT_EQ(look.parent, owner);  // a popup's parent is its owner
    EXPECT_EQ(look.ownerOf, owner);
    EXPECT_EQ(look.okParent, look.dialog);
    EXPECT_EQ(look.okOwner, nullptr);
    EXPECT_EQ(look.focus, look.okButton);
    EXPECT_EQ(seen.focusParam, look.okButton);
    // WS_VISIBLE is not among the bits of 0x80C800C8, so this also shows that the dialog is
    // visible by the time the user is called.
    EXPECT_EQ(static_cast<DWORD>(look.style) & 0xFFFFFFFFu, 0x80C800C8u | WS_VISIBLE);
    EXPECT_EQ(static_cast<DWORD>(look.okStyle), 0x50010001u);
    // The init value passed to run, stored by TestProc under DWLP_USER.
    EXPECT_EQ(look.user, 1234);
    EXPECT_EQ(look.caption, u"Brenvik Properties");
    EXPECT_EQ(look.cancelText, u"Cancel");
}

TEST_F(Dialogs, SetWindowPosMovesTheDialogWithItsControls)
{
    RECT area{0, 0, 1024, 728};
    HostSetWorkArea(&area);
    struct Moved {
        RECT areaSeen{}, before{}, after{}, okBefore{}, okAfter{};
    } m;
    run(
        [](HWND dialog, void* p) -> BOOL {
            auto* m = static_cast<Moved*>(p);
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &m->areaSeen, 0);
            GetWindowRect(dialog, &m->before);
            GetWindowRect(GetDlgItem(dialog, IDOK), &m->okBefore);
            // The width fixes the left edge that makes the right edges meet: a 261-pixel dialog in
            // a 1024-pixel area goes to 763.
            const LONG w = m->before.right - m->before.left;
            // Hard against the work area's right edge.
            SetWindowPos(dialog, nullptr, m->areaSeen.right - w, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            GetWindowRect(dialog, &m->after);
            GetWindowRect(GetDlgItem(dialog, IDOK), &m->okAfter);
            HostDialogPress(dialog, MAKEINTRESOURCEA(IDOK));
            return TRUE;
        },
        &m);
    EXPECT_EQ(m.areaSeen.right, 1024);
    EXPECT_EQ(m.areaSeen.bottom, 728);
    EXPECT_EQ(m.after.right, 1024);
    EXPECT_EQ(m.after.top, 300);
    // SWP_NOSIZE makes the call ignore its zero width and height; without it the dialog would
    // shrink.
    EXPECT_EQ(m.after.right - m.after.left, m.before.right - m.before.left);
    EXPECT_EQ(m.after.bottom - m.after.top, m.before.bottom - m.before.top);
    // Both rectangles are in screen coordinates, so a control that keeps its place inside the
    // dialog must shift by the same distance as the dialog.
    EXPECT_EQ(m.okAfter.left - m.okBefore.left, m.after.left - m.before.left);
    EXPECT_EQ(m.okAfter.top - m.okBefore.top, m.after.top - m.before.top);
}

TEST_F(Dialogs, WindowManagerCallsOnPlainWindows)
{
    HWND other = HostCreateWindow("other", 10, 20, 200, 100, owner);
    EXPECT_EQ(GetWindow(other, GW_OWNER), owner);
    EXPECT_EQ(GetParent(other), nullptr);  // owned but not a popup
    EXPECT_EQ(GetWindow(owner, GW_OWNER), nullptr);
    ASSERT_TRUE(SetWindowPos(other, nullptr, 30, 40, 300, 150, SWP_NOZORDER));
    RECT r{}, c{};
    GetWindowRect(other, &r);
    GetClientRect(other, &c);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 330);
    // Right and bottom are position plus size, 30 + 300 and 40 + 150. The client area below has
    // the full 300 x 150, as this window has no frame.
    EXPECT_EQ(r.bottom, 190);
    EXPECT_EQ(c.right, 300);
    EXPECT_EQ(c.bottom, 150);
    int w = 0, h = 0;
    // The pixel buffer has to follow the new size, not the 200 x 100 the window was created with.
    ASSERT_NE(HostWindowPixels(other, &w, &h), nullptr);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 150);
    ASSERT_TRUE(MoveWindow(other, 0, 0, 50, 60, TRUE));
    GetClientRect(other, &c);
    EXPECT_EQ(c.right, 50);
    // The two flags cancel the zero position and size, so hiding is the only effect.
    EXPECT_TRUE(SetWindowPos(other, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_FALSE(IsWindowVisible(other));
    HostMinimizeWindow(owner, TRUE);
    EXPECT_TRUE(GetWindowLongPtrA(owner, GWL_STYLE) & WS_MINIMIZE);
    HostMinimizeWindow(owner, FALSE);

    POINT p{5, 6};
    EXPECT_TRUE(ClientToScreen(owner, &p));
    EXPECT_EQ(p.x, 105);
    EXPECT_EQ(p.y, 56);
    EXPECT_TRUE(ScreenToClient(owner, &p));
    EXPECT_EQ(p.x, 5);
    POINT q{0, 0};
    // MoveWindow left the other window at (0, 0), so the shift between the client areas is the
    // owner's (100, 50). The result packs the horizontal shift into the low word and the vertical
    // one into the high word.
    EXPECT_EQ(MapWindowPoints(owner, other, &q, 1), MAKELONG(100, 50));
    EXPECT_EQ(q.x, 100);

    HostSetScreenSize(1280, 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
    RECT bad{};
    EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, &bad, 0));
    EXPECT_FALSE(SetWindowPos(reinterpret_cast<HWND>(0x1234), nullptr, 0, 0, 0, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(other);
}

// Relies on no user being installed at the start, which the reset in TearDown ensures after
// earlier tests.
TEST_F(Dialogs, WithoutAUserTheDialogIsClosedOrEnded)
{
    // Nobody there: the close box is pressed.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(106), owner, TestProc, 0), IDCANCEL);
    // A procedure that ignores the close box is ended by the platform.
    seen = Seen{};
    seen.ignoreClose = true;
    // The user leaves without pressing anything and TestProc claims WM_CLOSE, so no command can
    // end the dialog; -1 comes back instead of an endless loop.
    EXPECT_EQ(run([](HWND, void*) -> BOOL { return FALSE; }, nullptr), -1);
    EXPECT_TRUE(seen.commands.empty());
}

TEST_F(Dialogs, WhatCannotBeShownFails)
{
    // A refused dialog returns -1, which no button id can be confused with. Windows left over from
    // a failed attempt would show up in TearDown's count.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(107), owner, TestProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(106), reinterpret_cast<HWND>(0x1234), TestProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(106), owner, nullptr, 0), -1);
    // A classic (not extended) template and a truncated one.
    static int anchor;
    // Any unique address will do as a module handle here; it only ties the registered resources to
    // the lookups below.
    auto* fake = reinterpret_cast<HMODULE>(&anchor);
    static const BYTE classic[18] = {0xC8, 0x00, 0xC8, 0x80};
    static BYTE truncated[20] = {1, 0, 0xFF, 0xFF};
    const PLATFORM_RESOURCE table[] = {
        {RT_DIALOG, MAKEINTRESOURCEA(1), 0, classic, sizeof classic},
        {RT_DIALOG, MAKEINTRESOURCEA(2), 0, truncated, sizeof truncated},
    };
    ASSERT_TRUE(PlatformRegisterResources(fake, table, 2));
    EXPECT_EQ(DialogBoxParamW(fake, MAKEINTRESOURCEW(1), owner, TestProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(fake, MAKEINTRESOURCEW(2), owner, TestProc, 0), -1);
    PlatformUnregisterResources(fake);
    EXPECT_EQ(HostDialogPress(owner, "enter"), FALSE);  // not a dialog
    // None of the failed attempts may leave the owner disabled, as a dialog that opens would do
    // for its lifetime.
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// A dialog of this test's own: no system menu, a disabled Cancel and no
// default button, 8-point font.
std::vector<BYTE> plainTemplate()
{
    // Writes an extended dialog template field by field: header, caption, font, then the controls.
    // The format has no field names or tags, so the order and width of each write are what give it
    // its meaning.
    std::vector<BYTE> b;
    // Low byte first, as templates are little-endian; dword builds on this and writes its low word
    // first.
    auto word = [&](WORD v) {
        b.push_back(static_cast<BYTE>(v));
        b.push_back(static_cast<BYTE>(v >> 8));
    };
    auto dword = [&](DWORD v) {
        word(static_cast<WORD>(v));
        word(static_cast<WORD>(v >> 16));
    };
    auto text = [&](const std::u16string& s) {
        for (char16_t c : s) word(c);
        word(0);
    };
    // Version 1 followed by 0xFFFF marks the extended format, in which a help id and the extended
    // style come before the style.
    word(1);
    word(0xFFFF);
    dword(0);
    dword(0);
    dword(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT);
    // The number of controls, which has to agree with the loop below.
    word(2);
    for (WORD v : {10, 10, 100, 40}) word(v);
    // Two zero words stand for no menu and the default dialog class.
    word(0);
    word(0);
    text(u"Plain");
    // Size, weight, italic, character set and face name are present only because the style has
    // DS_SETFONT; without that flag they would be read as the first control.
    word(8);
    word(400);
    b.push_back(0);
    b.push_back(0);
    text(u"MS Shell Dlg");
    const DWORD styles[] = {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                            WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON};
    // Each control must start on a 4-byte boundary counted from the start of the template, hence
    // the padding before it and not after.
    for (int i = 0; i < 2; ++i) {
        while (b.size() % 4) b.push_back(0);
        dword(0);
        dword(0);
        dword(styles[i]);
        for (WORD v : {5, 5, 40, 14}) word(v);
        // Gives 1 and 2, the values of IDOK and IDCANCEL; the extended format stores a control's
        // id in 32 bits.
        dword(static_cast<DWORD>(i + 1));
        // 0xFFFF announces a class given by number instead of by name, and 0x0080 is the button
        // class.
        word(0xFFFF);
        word(0x0080);
        text(i == 0 ? u"OK" : u"Cancel");
        // No creation data follows the control.
        word(0);
    }
    return b;
}

TEST_F(Dialogs, OnlyWhatTheDialogHasCanBePressed)
{
    static int anchor;
    auto* fake = reinterpret_cast<HMODULE>(&anchor);
    static const std::vector<BYTE> bytes = plainTemplate();
    const PLATFORM_RESOURCE table[] = {
        {RT_DIALOG, MAKEINTRESOURCEA(9), 0, bytes.data(), static_cast<DWORD>(bytes.size())}};
    ASSERT_TRUE(PlatformRegisterResources(fake, table, 1));
    struct Tries {
        // Each flag starts as the opposite of what is expected, so a press that never ran fails
        // its check.
        BOOL close = TRUE, escape = TRUE, cancel = TRUE, enter = FALSE;
        RECT client{};
    } tries;
    HostSetDialogUser(
        [](HWND dialog, void* p) -> BOOL {
            auto* t = static_cast<Tries*>(p);
            GetClientRect(dialog, &t->client);
            // A refused press leaves the dialog open, which is why all four can be tried in one
            // call. Enter has to come last, since it ends the dialog.
            t->close = HostDialogPress(dialog, "close");
            t->escape = HostDialogPress(dialog, "escape");
            t->cancel = HostDialogPress(dialog, MAKEINTRESOURCEA(IDCANCEL));
            t->enter = HostDialogPress(dialog, "enter");  // no default button: IDOK
            return TRUE;
        },
        &tries);
    EXPECT_EQ(DialogBoxParamW(fake, MAKEINTRESOURCEW(9), owner, TestProc, 0), IDOK);
    EXPECT_FALSE(tries.close);
    EXPECT_FALSE(tries.escape);
    EXPECT_FALSE(tries.cancel);
    EXPECT_TRUE(tries.enter);
    // The refused presses must not have reached TestProc either.
    ASSERT_EQ(seen.commands.size(), 1u);
    EXPECT_EQ(seen.commands[0].first, IDOK);
    EXPECT_EQ(tries.client.right, 150);  // 100 units * 6 / 4
    EXPECT_EQ(tries.client.bottom, 65);  // 40 units * 13 / 8
    PlatformUnregisterResources(fake);
}

TEST_F(Dialogs, PostedMessagesReachTheDialogInItsLoop)
{
    run(
        [](HWND dialog, void*) -> BOOL {
            // The first call posts and returns, which lets the loop deliver the message to
            // TestProc. The next call finds it recorded and leaves.
            if (seen.posted.empty()) {
                EXPECT_TRUE(PostMessageA(dialog, WM_USER + 5, 0, 0));
                return TRUE;
            }
            HostDialogPress(dialog, "escape");
            return TRUE;
        },
        nullptr);
    EXPECT_EQ(seen.posted.size(), 1u);
}

// What the broadcast hook received; entries with the same index belong to one message.
struct Broadcasts {
    std::vector<UINT> messages;
    std::vector<LPARAM> params;
};

TEST(Messages, RegisteredMessagesAndBroadcasts)
{
    const UINT a = RegisterWindowMessageA("WMPlayer_PluginAddRemove");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    // Names are compared without case, so both spellings share one number.
    EXPECT_EQ(RegisterWindowMessageA("wmplayer_pluginaddremove"), a);
    EXPECT_NE(RegisterWindowMessageA("Another"), a);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);

    Broadcasts got;
    HostSetBroadcastHook(
        [](UINT m, WPARAM w, LPARAM l, void* p) {
            auto* b = static_cast<Broadcasts*>(p);
            b->messages.push_back(m);
            // The sum tells the two posts apart: the broadcast gives 0, the direct one would give
            // 2.
            b->params.push_back(static_cast<LPARAM>(w) + l);
        },
        &got);
    HWND window = HostCreateWindow("listener", 0, 0, 10, 10, nullptr);
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, a, 0, 0));
    EXPECT_TRUE(PostMessageA(window, a, 1, 1));  // not a broadcast
    // The hook holds a pointer to a local, so it is removed before the test ends. The broadcast
    // that follows still succeeds but must not be recorded.
    HostSetBroadcastHook(nullptr, nullptr);
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, a, 0, 0));
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0], a);
    EXPECT_EQ(got.params[0], 0);
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234), a, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(HostPumpMessages(), 0);  // nothing was queued for a window without a procedure
    DestroyWindow(window);
}

}  // namespace
