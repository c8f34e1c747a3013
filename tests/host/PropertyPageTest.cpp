// The colour property through the dual interface, and the property page.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/ITovalune_Download.h"
#include "host/PropertyPage.h"
#include "tests/host/LinkedModule.h"

using namespace hosttest;

namespace {

// Tests the colour property and the property page from outside, through the class factory and the
// interfaces it hands out, plus the text conversion functions directly. DisplayPropertyPage does
// not return until its dialog has ended, so the page tests install a callback that plays the user
// while the dialog is up. That callback notes what it sees on its first call and presses on its
// second; the test reads the notes once the display call is back. Both fixtures end by checking
// that the last reference was released and that no strings or windows are left over.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("page"));

class ColorProperty : public ::testing::Test {
  protected:
    void SetUp() override
    {
        IClassFactory* factory = nullptr;
        // A failed assertion here skips the test body but still runs TearDown, which is why that
        // checks object for null.
        ASSERT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITovalune_Download, reinterpret_cast<void**>(&object)), S_OK);
        factory->Release();
    }
    void TearDown() override
    {
        if (object) {
            // Release returns the remaining count, so 0 shows that neither the test nor the object
            // itself kept an extra reference.
            EXPECT_EQ(object->Release(), 0u);
        }
        // Counted after the release, so that a string still held by the object would be noticed as
        // well.
        EXPECT_EQ(PlatformLiveBstrCount(), 0);
    }
    // The getter hands over a BSTR that the caller owns; it is copied first and then freed, or the
    // count in TearDown would not return to 0.
    std::u16string Get()
    {
        BSTR text = nullptr;
        EXPECT_EQ(object->get_foregroundColor(&text), S_OK);
        std::u16string out = FromBstr(text);
        SysFreeString(text);
        return out;
    }
    // The caller keeps ownership of the argument and frees it whether the text was accepted or
    // refused.
    HRESULT Put(const char16_t* text)
    {
        BSTR value = SysAllocString(text);
        HRESULT hr = object->put_foregroundColor(value);
        SysFreeString(value);
        return hr;
    }
    ITovalune_Download* object = nullptr;
};

TEST_F(ColorProperty, StartsRedAndRoundTripsInRgbOrder)
{
    EXPECT_EQ(Get(), u"#FF0000");
    struct Row {
        const char16_t* put;
        const char16_t* get;
    };
    // The first unit is not compared with '#': "X123456" is taken and comes back as "#123456".
    // Lower-case digits come back in upper case.
    const Row rows[] = {
        {u"#00FF80", u"#00FF80"}, {u"#abcdef", u"#ABCDEF"}, {u"X123456", u"#123456"},
        {u"#000000", u"#000000"}, {u"#FFFFFF", u"#FFFFFF"}, {u"\u00e9A0b1C2", u"#A0B1C2"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Put(row.put), S_OK);
        EXPECT_EQ(Get(), row.get);
    }
}

TEST_F(ColorProperty, RefusedTextsLeaveTheColourAlone)
{
    // A colour other than the starting red, so that a refused text which reset the property would
    // show up too.
    ASSERT_EQ(Put(u"#00FF80"), S_OK);
    // The first three fail on length, which must be seven units. The others have seven units and
    // fail on a digit: blanks, a minus sign and "0x" are things a general number parser would let
    // through, and full-width letters are not hex digits.
    const char16_t* refused[] = {u"#12345",  u"#1234567", u"",        u"#12G456",      u"#12345 ",
                                 u"# 12345", u"#-12345",  u"#0x1234", u"#ＡＢＣＤＥＦ"};
    for (const char16_t* text : refused) {
        EXPECT_EQ(Put(text), E_INVALIDARG);
        EXPECT_EQ(Get(), u"#00FF80");
    }
    EXPECT_EQ(object->put_foregroundColor(nullptr), E_POINTER);
    EXPECT_EQ(object->get_foregroundColor(nullptr), E_POINTER);
    // Measured up to the first NUL: seven units then more text is accepted.
    const OLECHAR embedded[] = u"#0A0B0C\0zz";
    // Ten units are seven of colour, the NUL and "zz". SysAllocString would stop at the NUL, so
    // the length has to be given.
    BSTR withNul = SysAllocStringLen(embedded, 10);
    EXPECT_EQ(object->put_foregroundColor(withNul), S_OK);
    SysFreeString(withNul);
    EXPECT_EQ(Get(), u"#0A0B0C");
    // Read twice to show that reading does not change the stored colour.
    EXPECT_EQ(Get(), u"#0A0B0C");
}

// The stored word is a COLORREF: red lowest, blue third, top byte 0.
TEST(ColorText, RedDigitsGoToTheLowestByte)
{
    struct Row {
        const char16_t* text;
        COLORREF stored;
        const char16_t* formatted;
    };
    // "#00FF80" has red 00, green FF and blue 80; with red lowest that makes 0x0080FF00.
    const Row rows[] = {{u"#00FF80", 0x0080FF00u, u"#00FF80"},
                        {u"#FF0000", 0x000000FFu, u"#FF0000"},
                        {u"#0000ff", 0x00FF0000u, u"#0000FF"},
                        {u"#123456", 0x00563412u, u"#123456"}};
    for (const Row& row : rows) {
        // Starts with every byte non-zero, so the comparison also proves that parsing clears the
        // top byte.
        COLORREF color = 0xDEADBEEF;
        EXPECT_EQ(ParseColorText(row.text, &color), S_OK);
        EXPECT_EQ(color, row.stored);
        BSTR text = nullptr;
        EXPECT_EQ(GetColorText(row.stored, &text), S_OK);
        EXPECT_EQ(FromBstr(text), row.formatted);
        SysFreeString(text);
    }
    // The top byte of the stored word never shows in the text.
    BSTR text = nullptr;
    // Low byte FF is red, 80 is green, 00 is blue, giving "#FF8000"; the FF on top is dropped.
    EXPECT_EQ(GetColorText(0xFF0080FFu, &text), S_OK);
    EXPECT_EQ(FromBstr(text), u"#FF8000");
    SysFreeString(text);
    COLORREF untouched = 0x00123456;
    // The bad digit comes after two good ones, so this also shows that no half-parsed colour
    // reaches the output.
    EXPECT_EQ(ParseColorText(u"#12G456", &untouched), E_INVALIDARG);
    EXPECT_EQ(untouched, 0x00123456u);
}

}  // namespace

namespace {

// Acts as the user of the property page: looks at it once, then presses.
struct DialogUser {
    // Either a word such as "enter" or a control id packed with MAKEINTRESOURCEA. Test it with
    // IS_INTRESOURCE before reading it as a string.
    const char* action = "enter";
    // Stays 0 when no dialog came up, and reaches 10 when the press did not end it.
    int calls = 0;
    HWND dialog = nullptr;
    RECT rect{};
    HWND owner = nullptr;
    bool focusOnOk = false;
    std::u16string caption;
    std::u16string okText;
    std::u16string cancelText;
    bool strayCommandKeptItOpen = false;

    static std::u16string ItemText(HWND dialog, int id)
    {
        WCHAR text[64] = {};
        const UINT length = GetDlgItemTextW(dialog, id, text, 64);
        return std::u16string(text, length);
    }

    // The context is the DialogUser given to HostSetDialogUser. Returning TRUE keeps the user at
    // the dialog for another call, FALSE makes the user leave.
    static BOOL CALLBACK Act(HWND dialog, void* context)
    {
        auto* self = static_cast<DialogUser*>(context);
        // Everything is copied now because the window no longer exists when the display call
        // returns.
        if (++self->calls == 1) {
            self->dialog = dialog;
            GetWindowRect(dialog, &self->rect);
            self->owner = GetWindow(dialog, GW_OWNER);
            // Two null handles would compare equal, hence the second condition.
            self->focusOnOk = GetFocus() == GetDlgItem(dialog, IDOK) && GetFocus() != nullptr;
            WCHAR text[64] = {};
            int length = GetWindowTextW(dialog, text, 64);
            self->caption.assign(text, length > 0 ? length : 0);
            self->okText = ItemText(dialog, IDOK);
            self->cancelText = ItemText(dialog, IDCANCEL);
            // A command that is neither OK nor Cancel does not close it.
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), 0);
            // The press waits for the next call, so that the effect of the stray command can be
            // seen first.
            return TRUE;
        }
        if (self->calls == 2) {
            self->strayCommandKeptItOpen = IsWindow(dialog) != FALSE;
            HostDialogPress(dialog, self->action);
        }
        // Calls 3 to 9 go on waiting and the tenth gives up, so a dialog that ignores its press
        // fails a test instead of hanging it.
        return self->calls < 10;
    }
};

// The caller owns the returned reference. The result is null when either the factory or the object
// cannot be had.
IWMPEffects* NewEffects()
{
    IClassFactory* factory = nullptr;
    if (FAILED(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    IWMPEffects* effects = nullptr;
    factory->CreateInstance(nullptr, IID_IWMPEffects, reinterpret_cast<void**>(&effects));
    factory->Release();
    return effects;
}

class PropertyPage : public ::testing::Test {
  protected:
    void SetUp() override
    {
        effects = NewEffects();
        ASSERT_NE(effects, nullptr);
        // An area that does not start at 0,0 exposes code that confuses its right edge with its
        // width.
        HostSetWorkArea(&workArea);
        // The host is given the address of the fixture's member, so tests reset it by assignment
        // and the address stays good.
        HostSetDialogUser(&DialogUser::Act, &user);
    }
    void TearDown() override
    {
        // Taken out first, since the user object dies with the fixture while the host's settings
        // live on.
        HostSetDialogUser(nullptr, nullptr);
        RECT standard = {0, 0, 1920, 1040};
        HostSetWorkArea(&standard);
        EXPECT_EQ(effects->Release(), 0u);
        EXPECT_EQ(HostWindowCount(), windowsBefore);
    }
    RECT workArea = {100, 50, 1380, 770};
    DialogUser user;
    IWMPEffects* effects = nullptr;
    // Initialized when the fixture is constructed, before SetUp or the test can open a window.
    int windowsBefore = HostWindowCount();
};

TEST_F(PropertyPage, EveryWayOfClosingReturnsOkAndEndsWithItsCommand)
{
    HWND owner = HostCreateWindow("player", 300, 200, 640, 400, nullptr);
    ASSERT_NE(owner, nullptr);
    struct Row {
        const char* action;
        INT_PTR result;
    };
    const Row rows[] = {{MAKEINTRESOURCEA(IDOK), IDOK},
                        {MAKEINTRESOURCEA(IDCANCEL), IDCANCEL},
                        {"enter", IDOK},
                        {"escape", IDCANCEL},
                        {"close", IDCANCEL}};
    for (const Row& row : rows) {
        // A packed id is a small integer and not an address, so it is printed as a number;
        // building a string from it would read invalid memory.
        SCOPED_TRACE(IS_INTRESOURCE(row.action) ? std::to_string(reinterpret_cast<ULONG_PTR>(row.action))
                                                : std::string(row.action));
        // The count must be back at 0, or the callback would skip its first look at the new
        // dialog.
        user = DialogUser{};
        user.action = row.action;
        EXPECT_EQ(effects->DisplayPropertyPage(owner), S_OK);
        EXPECT_LT(user.calls, 10);  // ended by the press, not by the user leaving
        EXPECT_TRUE(user.strayCommandKeptItOpen);
        EXPECT_TRUE(user.focusOnOk);
        EXPECT_EQ(user.caption, u"Brenvik Properties");
        EXPECT_EQ(user.owner, owner);
        EXPECT_FALSE(IsWindow(user.dialog));

        // The procedure's own result, seen through the dialog call itself.
        user = DialogUser{};
        user.action = row.action;
        // DisplayPropertyPage answers S_OK for every row and so hides which command ended the
        // dialog. Running the same template and procedure directly gives the value passed on
        // closing.
        EXPECT_EQ(DialogBoxParamW(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(IDD_TOVALUNE_PROPERTIES), owner,
                                  PropertyPageProc, 0),
                  row.result);
    }
    DestroyWindow(owner);
}

TEST_F(PropertyPage, CentredOverTheOwnerAndKeptInsideTheWorkArea)
{
    // Work area 100..1380 x 50..770. Each row: the owner, whether it is
    // minimized or hidden, and the centre the dialog should have before it
    // is pushed inside the work area.
    enum Push { none, toMin, toMax };
    struct Row {
        const char* name;
        RECT owner;  // left, top, width, height
        bool minimized;
        bool hidden;
        LONG centreX, centreY;
        Push pushX, pushY;
    };
    // The first centre is 300 + 640 / 2 = 620 and 200 + 400 / 2 = 400. Minimized and hidden owners
    // are ignored in favour of the work area's centre, (100 + 1380) / 2 = 740 and (50 + 770) / 2 =
    // 410. The edge rows need a dialog wider than about 60 and higher than about 40 pixels, or
    // nothing would have to be pushed.
    const Row rows[] = {
        {"centred over the owner", {300, 200, 640, 400}, false, false, 620, 400, none, none},
        {"near the right edge", {1200, 300, 300, 200}, false, false, 1350, 400, toMax, none},
        {"near the bottom edge", {500, 650, 400, 200}, false, false, 700, 750, none, toMax},
        {"above and left of the area", {-300, -201, 100, 100}, false, false, -250, -151, toMin, toMin},
        {"minimized owner", {1200, 300, 300, 200}, true, false, 740, 410, none, none},
        {"hidden owner", {-300, -200, 100, 100}, false, true, 740, 410, none, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HWND owner =
            HostCreateWindow("player", row.owner.left, row.owner.top, row.owner.right, row.owner.bottom, nullptr);
        ASSERT_NE(owner, nullptr);
        // The state is changed after creation at an off-centre place, so a dialog that still
        // followed such an owner would land visibly elsewhere.
        if (row.minimized) HostMinimizeWindow(owner, TRUE);
        if (row.hidden) HostShowWindow(owner, FALSE);
        user = DialogUser{};
        EXPECT_EQ(effects->DisplayPropertyPage(owner), S_OK);
        ASSERT_GE(user.calls, 1);
        const LONG w = user.rect.right - user.rect.left;
        const LONG h = user.rect.bottom - user.rect.top;
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        // Truncating division toward zero, also for negative coordinates.
        LONG left = row.centreX - w / 2;
        LONG top = row.centreY - h / 2;
        if (row.pushX == toMin) left = workArea.left;
        if (row.pushX == toMax) left = workArea.right - w;
        if (row.pushY == toMin) top = workArea.top;
        if (row.pushY == toMax) top = workArea.bottom - h;
        EXPECT_EQ(user.rect.left, left);
        EXPECT_EQ(user.rect.top, top);
        EXPECT_GE(user.rect.left, workArea.left);
        EXPECT_LE(user.rect.right, workArea.right);
        EXPECT_GE(user.rect.top, workArea.top);
        EXPECT_LE(user.rect.bottom, workArea.bottom);
        DestroyWindow(owner);
    }
}

TEST_F(PropertyPage, WithoutOwnerCentredInTheWorkAreaAndAFailedDialogStillOk)
{
    user = DialogUser{};
    EXPECT_EQ(effects->DisplayPropertyPage(nullptr), S_OK);
    ASSERT_GE(user.calls, 1);
    const LONG w = user.rect.right - user.rect.left;
    const LONG h = user.rect.bottom - user.rect.top;
    EXPECT_EQ(user.rect.left, 740 - w / 2);
    EXPECT_EQ(user.rect.top, 410 - h / 2);

    // An owner that is no window: nothing is shown, and that is not reported.
    HWND gone = HostCreateWindow("gone", 0, 0, 10, 10, nullptr);
    // This leaves a handle that is not null but names no window, unlike the ownerless case above.
    DestroyWindow(gone);
    user = DialogUser{};
    EXPECT_EQ(effects->DisplayPropertyPage(gone), S_OK);
    EXPECT_EQ(user.calls, 0);
}

// The page's one template is English: every UI language shows it, the
// Japanese one included.
TEST_F(PropertyPage, TheEnglishPageInEveryUiLanguage)
{
    // The language is a host setting and outlives the fixture, so it is put back at the end.
    const LANGID saved = HostUILanguage();
    for (LANGID language : {0x0409, 0x0411, 0x0407}) {
        SCOPED_TRACE(language);
        HostSetUILanguage(language);
        user = DialogUser{};
        EXPECT_EQ(effects->DisplayPropertyPage(nullptr), S_OK);
        ASSERT_GE(user.calls, 1);
        EXPECT_EQ(user.caption, u"Brenvik Properties");
        EXPECT_EQ(user.okText, u"OK");
        EXPECT_EQ(user.cancelText, u"Cancel");
    }
    HostSetUILanguage(saved);
}

}  // namespace
