/* A C client playing the user on a combo box through the platform's
 * exported input calls only: pen down and up, a key and a character reach
 * the combo box's window procedure with their parameters; a disabled combo
 * box (or one whose parent is disabled) takes none of them; the simulated
 * key state is what GetKeyState reports. Exit 0 when every check held. */
#include <ceplatform/ceplatform.h>

#include <stdio.h>

static int failures = 0;
#define CHECK(cond, what)                                 \
    do {                                                  \
        if (!(cond)) {                                    \
            printf("FAIL line %d: %s\n", __LINE__, what); \
            ++failures;                                   \
        }                                                 \
    } while (0)

/* What reached the combo box, in order. */
static struct {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
} seen[16];
static int seenCount = 0;
static WNDPROC comboProc = NULL;

static LRESULT Watch(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if ((msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_KEYDOWN || msg == WM_CHAR) && seenCount < 16) {
        seen[seenCount].msg = msg;
        seen[seenCount].wParam = wParam;
        seen[seenCount].lParam = lParam;
        ++seenCount;
    }
    return CallWindowProc(comboProc, hWnd, msg, wParam, lParam);
}

int main(void)
{
    WNDCLASS wc = { 0 };
    HWND form, combo;
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"InputClientForm";
    InitCommonControls();
    CHECK(RegisterClass(&wc) != 0, "RegisterClass");
    form = CreateWindowEx(0, u"InputClientForm", u"form", WS_VISIBLE, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    combo = CreateWindowEx(0, WC_COMBOBOX, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 10, 10, 120, 22, form, NULL,
        NULL, NULL);
    CHECK(form && combo, "the form and its combo box");
    if (!combo)
        return 1;
    SendMessage(combo, CB_ADDSTRING, 0, (LPARAM)u"one");
    comboProc = (WNDPROC)SetWindowLongPtr(combo, GWLP_WNDPROC, (LONG_PTR)Watch);
    CHECK(comboProc != NULL, "subclassing the combo box");

    CHECK(CeTakesInput(combo), "an enabled combo box takes input");
    CHECK(CeSendInput(combo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(5, 6)), "pen down");
    CHECK(CeSendInput(combo, WM_LBUTTONUP, 0, MAKELONG(5, 6)), "pen up");
    CHECK(CeSendInput(combo, WM_KEYDOWN, VK_DOWN, 1), "key down");
    CHECK(CeSendInput(combo, WM_CHAR, 'x', 1), "a character");
    CHECK(seenCount == 4, "four input messages reached the combo box");
    CHECK(seenCount > 0 && seen[0].msg == WM_LBUTTONDOWN && seen[0].wParam == MK_LBUTTON
            && LOWORD(seen[0].lParam) == 5 && HIWORD(seen[0].lParam) == 6,
        "pen down with its point");
    CHECK(seenCount > 2 && seen[2].msg == WM_KEYDOWN && seen[2].wParam == VK_DOWN, "the key");
    CHECK(seenCount > 3 && seen[3].msg == WM_CHAR && seen[3].wParam == 'x', "the character");

    /* Disabled, by itself or through its parent: nothing arrives. */
    EnableWindow(combo, FALSE);
    CHECK(!CeTakesInput(combo) && !CeSendInput(combo, WM_LBUTTONDOWN, MK_LBUTTON, 0), "a disabled combo box");
    EnableWindow(combo, TRUE);
    EnableWindow(form, FALSE);
    CHECK(!CeSendInput(combo, WM_CHAR, 'y', 1), "a combo box on a disabled form");
    EnableWindow(form, TRUE);
    CHECK(seenCount == 4, "no input reached a combo box that takes none");

    /* The keyboard's state, as a key handler reads it. */
    CeSetKeyState(VK_SHIFT, TRUE);
    CHECK((GetKeyState(VK_SHIFT) & 0x8000) != 0, "shift is down");
    CeSetKeyState(VK_SHIFT, FALSE);
    CHECK((GetKeyState(VK_SHIFT) & 0x8000) == 0, "shift is up");
    CeResetKeyState();

    DestroyWindow(form);
    CHECK(CeWindowCount() == 0, "no window is left");
    if (failures) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("pen and key input from C: ok\n");
    return 0;
}
