// The common controls: the toolbar window class and the command bar calls
// built on it, the combo box window class, menus and image lists.
//
//     INITCOMMONCONTROLSEX icc { sizeof(icc), ICC_BAR_CLASSES };
//     InitCommonControlsEx(&icc);
//     HWND bar = CommandBar_Create(instance, parent, 1);
//     TBBUTTON button { -1, 100, TBSTATE_ENABLED, TBSTYLE_BUTTON, {0, 0}, 0, 0 };
//     SendMessage(bar, TB_INSERTBUTTON, 0, (LPARAM)&button);
//     CommandBar_AddAdornments(bar, CMDBAR_HELP, 0);
//     HWND combo = CommandBar_InsertComboBox(bar, instance, 80, CBS_DROPDOWN, 200, 1);
//
// Toolbar layout (all sizes in pixels; the window's client origin is the top
// left corner of the first row):
//
//     button            CE_TOOLBAR_BUTTON_WIDTH (23) wide, CE_TOOLBAR_BUTTON_HEIGHT
//                       (22) high; TB_SETBUTTONSIZE changes both for the bar,
//                       TBIF_SIZE gives one button a width of its own.
//     separator         its iBitmap when that is above 0, else
//                       CE_TOOLBAR_SEPARATOR_WIDTH (6).
//     combo placeholder the width given to CommandBar_InsertComboBox; the combo
//                       box window lies over it and follows it. While the box
//                       is hidden the placeholder takes no room, as a hidden
//                       button.
//     menu bar          the sum of its top-level captions; a caption is
//                       CE_MENU_CAPTION_PADDING (8) plus CE_MENU_CHAR_WIDTH (6)
//                       per character ('&' markers do not count); separators
//                       on the top level take no room; no captions, no width.
//     adornments        close CE_ADORNMENT_CLOSE_WIDTH (23), help
//                       CE_ADORNMENT_HELP_WIDTH (23), OK CE_ADORNMENT_OK_WIDTH
//                       (27), in this order: help, OK, close. CommandBar_AddAdornments
//                       puts a spacer (a separator with identifier 0) before
//                       them, so the bar holds one button more than the
//                       adornments; the spacer fills the last row up to the
//                       adornments, which so end at the bar's right edge.
//                       When the last row has no room left for them (or its
//                       last button wraps) they open a row of their own.
//                       Neither the spacer nor the adornments wrap.
//     rows              buttons go left to right from x 0; a visible button
//                       with TBSTATE_WRAP ends its row. Row r starts at
//                       y = r * (button height + 1). Hidden buttons take no
//                       room and their wrap bit counts for nothing. The bar
//                       never wraps on its own.
//     height            CommandBar_Height = rows * (button height + 1).
//
// Structures keep the device's field sets. TBBUTTON has the device's 20-byte
// layout. TBBUTTONINFO and MENUITEMINFO keep 64-bit pointers here and so are
// larger than on the device; their cbSize may be the device's value (32 and
// 44) or the size of the declaration, and the members read and written are
// always those of this declaration.
//
// HMENU and HIMAGELIST values fit 32 bits and carry a generation: a call with
// a destroyed menu or image list fails (ERROR_INVALID_MENU_HANDLE,
// ERROR_INVALID_HANDLE) instead of touching freed memory.
//
// Thread safety: menus and image lists may be used from any thread. Toolbar
// and combo box windows belong to the thread that made them, as every window.
#pragma once

#include <ceplatform/kernel.h>
#include <ceplatform/user.h>

// ---------------------------------------------------------------------------
// Initialisation.

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_DATE_CLASSES 0x00000100
#define ICC_COOL_CLASSES 0x00000400
#define ICC_INTERNET_CLASSES 0x00000800

#define TOOLBARCLASSNAME u"ToolbarWindow32"
#define WC_COMBOBOX u"ComboBox"
// The list a combo box drops: a popup window owned by the box.
#define WC_COMBOLISTBOX u"ComboLBox"

// ---------------------------------------------------------------------------
// Layout defaults (see the table above).

#define CE_TOOLBAR_BUTTON_WIDTH 23
#define CE_TOOLBAR_BUTTON_HEIGHT 22
#define CE_TOOLBAR_SEPARATOR_WIDTH 6
#define CE_MENU_CAPTION_PADDING 8
#define CE_MENU_CHAR_WIDTH 6
#define CE_ADORNMENT_CLOSE_WIDTH 23
#define CE_ADORNMENT_HELP_WIDTH 23
#define CE_ADORNMENT_OK_WIDTH 27
// A combo box without CBS_AUTOHSCROLL takes typed characters only while they
// fit: (width - CE_COMBO_ARROW_WIDTH) / CE_MENU_CHAR_WIDTH of them.
#define CE_COMBO_ARROW_WIDTH 16
// The dropped list of a combo box lies below the box, as wide as it, and
// shows every entry from the first at its top, each this many pixels high.
#define CE_COMBO_ITEM_HEIGHT 16

// ---------------------------------------------------------------------------
// Notifications common to the controls.

#define NM_FIRST 0u
#define NM_OUTOFMEMORY ((UINT)(NM_FIRST - 1))
#define NM_CLICK ((UINT)(NM_FIRST - 2))
#define NM_DBLCLK ((UINT)(NM_FIRST - 3))
#define NM_RETURN ((UINT)(NM_FIRST - 4))
#define NM_RCLICK ((UINT)(NM_FIRST - 5))
#define NM_RDBLCLK ((UINT)(NM_FIRST - 6))
#define NM_SETFOCUS ((UINT)(NM_FIRST - 7))
#define NM_KILLFOCUS ((UINT)(NM_FIRST - 8))
#define NM_CUSTOMDRAW ((UINT)(NM_FIRST - 12))

typedef DWORD COLORREF_CE;

typedef struct tagNMMOUSE {
    NMHDR hdr;
    DWORD_PTR dwItemSpec;
    DWORD_PTR dwItemData;
    POINT pt;
    LPARAM dwHitInfo;
} NMMOUSE, *LPNMMOUSE;

typedef struct tagNMCUSTOMDRAWINFO {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
} NMCUSTOMDRAW, *LPNMCUSTOMDRAW;

typedef struct _NMTBCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    HBRUSH hbrMonoDither;
    HBRUSH hbrLines;
    HANDLE hpenLines;
    COLORREF_CE clrText;
    COLORREF_CE clrMark;
    COLORREF_CE clrTextHighlight;
    COLORREF_CE clrBtnFace;
    COLORREF_CE clrBtnHighlight;
    COLORREF_CE clrHighlightHotTrack;
    RECT rcText;
    int nStringBkMode;
    int nHLStringBkMode;
} NMTBCUSTOMDRAW, *LPNMTBCUSTOMDRAW;

// Draw stages.
#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
#define CDDS_PREERASE 0x00000003
#define CDDS_POSTERASE 0x00000004
#define CDDS_ITEM 0x00010000
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)

// Answers to NM_CUSTOMDRAW.
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020
#define CDRF_NOTIFYPOSTERASE 0x00000040

// Item states in uItemState.
#define CDIS_SELECTED 0x0001
#define CDIS_GRAYED 0x0002
#define CDIS_DISABLED 0x0004
#define CDIS_CHECKED 0x0008
#define CDIS_FOCUS 0x0010
#define CDIS_DEFAULT 0x0020
#define CDIS_HOT 0x0040
#define CDIS_MARKED 0x0080
#define CDIS_INDETERMINATE 0x0100

// ---------------------------------------------------------------------------
// Toolbar.

typedef struct _TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[2];
    DWORD dwData;
    int iString;
} TBBUTTON, *PTBBUTTON, *LPTBBUTTON;
typedef const TBBUTTON* LPCTBBUTTON;

typedef struct {
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    LPARAM lParam;
    LPWSTR pszText;
    int cchText;
} TBBUTTONINFO, *LPTBBUTTONINFO;

// The cbSize the device's controls pass.
#define CE_TBBUTTONINFO_DEVICE_SIZE 32

#ifdef __cplusplus
CE_STATIC_ASSERT(sizeof(TBBUTTON) == 20, "TBBUTTON keeps the device's 20-byte layout");
#else
_Static_assert(sizeof(TBBUTTON) == 20, "TBBUTTON keeps the device's 20-byte layout");
#endif

// Button states.
#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTATE_WRAP 0x20
#define TBSTATE_ELLIPSES 0x40
#define TBSTATE_MARKED 0x80

// Button styles.
#define TBSTYLE_BUTTON 0x00
#define TBSTYLE_SEP 0x01
#define TBSTYLE_CHECK 0x02
#define TBSTYLE_GROUP 0x04
#define TBSTYLE_CHECKGROUP (TBSTYLE_GROUP | TBSTYLE_CHECK)
#define TBSTYLE_DROPDOWN 0x08
#define TBSTYLE_AUTOSIZE 0x10
#define TBSTYLE_NOPREFIX 0x20

// Window styles of a toolbar.
#define TBSTYLE_TOOLTIPS 0x0100
#define TBSTYLE_WRAPABLE 0x0200
#define TBSTYLE_ALTDRAG 0x0400
#define TBSTYLE_FLAT 0x0800
#define TBSTYLE_LIST 0x1000
#define CCS_TOP 0x00000001L
#define CCS_NOMOVEY 0x00000002L
#define CCS_BOTTOM 0x00000003L
#define CCS_NORESIZE 0x00000004L
#define CCS_NOPARENTALIGN 0x00000008L
#define CCS_ADJUSTABLE 0x00000020L
#define CCS_NODIVIDER 0x00000040L

// TBBUTTONINFO masks.
#define TBIF_IMAGE 0x00000001
#define TBIF_TEXT 0x00000002
#define TBIF_STATE 0x00000004
#define TBIF_STYLE 0x00000008
#define TBIF_LPARAM 0x00000010
#define TBIF_COMMAND 0x00000020
#define TBIF_SIZE 0x00000040
#define TBIF_BYINDEX 0x80000000

// Toolbar messages. Results follow each one.
#define TB_ENABLEBUTTON (WM_USER + 1)      // (id, enable) -> TRUE, FALSE for an unknown id
#define TB_CHECKBUTTON (WM_USER + 2)       // (id, check) -> TRUE / FALSE
#define TB_PRESSBUTTON (WM_USER + 3)       // (id, press) -> TRUE / FALSE
#define TB_HIDEBUTTON (WM_USER + 4)        // (id, hide) -> TRUE / FALSE
#define TB_INDETERMINATE (WM_USER + 5)     // (id, on) -> TRUE / FALSE
#define TB_ISBUTTONENABLED (WM_USER + 9)   // (id) -> nonzero when set
#define TB_ISBUTTONCHECKED (WM_USER + 10)  // (id)
#define TB_ISBUTTONPRESSED (WM_USER + 11)  // (id)
#define TB_ISBUTTONHIDDEN (WM_USER + 12)   // (id)
#define TB_ISBUTTONINDETERMINATE (WM_USER + 13)
#define TB_SETSTATE (WM_USER + 17)         // (id, state) -> TRUE / FALSE
#define TB_GETSTATE (WM_USER + 18)         // (id) -> state, -1 for an unknown id
#define TB_DELETEBUTTON (WM_USER + 22)     // (index) -> TRUE / FALSE
#define TB_GETBUTTON (WM_USER + 23)        // (index, TBBUTTON*) -> TRUE / FALSE
#define TB_BUTTONCOUNT (WM_USER + 24)      // -> number of buttons, adornments included
#define TB_COMMANDTOINDEX (WM_USER + 25)   // (id) -> index or -1
#define TB_GETITEMRECT (WM_USER + 29)      // (index, RECT*) -> FALSE for a hidden button
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30) // (size) -> nothing
#define TB_SETBUTTONSIZE (WM_USER + 31)    // (0, MAKELONG(cx, cy)) -> TRUE
#define TB_AUTOSIZE (WM_USER + 33)         // nothing to do: the layout is always current
#define TB_GETROWS (WM_USER + 40)          // -> number of rows
#define TB_SETCMDID (WM_USER + 42)         // (index, id) -> TRUE / FALSE
#define TB_SETIMAGELIST (WM_USER + 48)     // (0, HIMAGELIST) -> the previous list
#define TB_GETIMAGELIST (WM_USER + 49)     // -> the current list
#define TB_GETRECT (WM_USER + 51)          // (id, RECT*) -> FALSE for a hidden or unknown button or a hidden combo box's placeholder
#define TB_GETBUTTONSIZE (WM_USER + 58)    // -> MAKELONG(width, height)
#define TB_GETBUTTONINFO (WM_USER + 63)    // (id, TBBUTTONINFO*) -> index or -1
#define TB_SETBUTTONINFO (WM_USER + 64)    // (id, TBBUTTONINFO*) -> nonzero, 0 for an unknown id
#define TB_INSERTBUTTON (WM_USER + 67)     // (index, TBBUTTON*) -> TRUE / FALSE; past the end appends
#define TB_ADDBUTTONS (WM_USER + 68)       // (count, TBBUTTON*) -> TRUE / FALSE
#define TB_HITTEST (WM_USER + 69)          // (0, POINT*) -> index, or -1 off every button
#define TB_SETTOOLTIPS (WM_USER + 81)      // (count, LPWSTR*) -> TRUE; the array is kept, not copied

// ---------------------------------------------------------------------------
// Command bar.

#define CMDBAR_HELP 0x0001
#define CMDBAR_OK 0x0002

// Command identifiers of the adornment buttons.
#define CE_ADORNMENT_ID_OK 1
#define CE_ADORNMENT_ID_CLOSE 16
#define CE_ADORNMENT_ID_HELP 83

// ---------------------------------------------------------------------------
// Combo box.

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_OWNERDRAWFIXED 0x0010L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_OEMCONVERT 0x0080L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CBS_DISABLENOSCROLL 0x0800L
#define CBS_UPPERCASE 0x2000L
#define CBS_LOWERCASE 0x4000L

#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143      // (0, text) -> index; sorted with CBS_SORT
#define CB_DELETESTRING 0x0144   // (index) -> texts left, CB_ERR for a bad index
#define CB_GETCOUNT 0x0146       // -> number of texts
#define CB_GETCURSEL 0x0147      // -> selected index or CB_ERR
#define CB_GETLBTEXT 0x0148      // (index, buffer) -> length, CB_ERR for a bad index
#define CB_GETLBTEXTLEN 0x0149   // (index) -> length, CB_ERR for a bad index
#define CB_INSERTSTRING 0x014A   // (index or -1, text) -> index; never sorts
#define CB_RESETCONTENT 0x014B   // -> CB_OKAY
#define CB_FINDSTRING 0x014C     // (start, text) -> index of the first text it begins, or CB_ERR
#define CB_SELECTSTRING 0x014D   // (start, text) -> index selected, or CB_ERR
#define CB_SETCURSEL 0x014E      // (index) -> index; -1 or a bad index clears and gives CB_ERR
#define CB_SHOWDROPDOWN 0x014F  // (TRUE drops the list, FALSE closes it) -> TRUE
#define CB_GETITEMDATA 0x0150    // (index) -> number, CB_ERR for a bad index
#define CB_SETITEMDATA 0x0151    // (index, number) -> CB_OKAY, CB_ERR for a bad index
#define CB_GETDROPPEDCONTROLRECT 0x0152 // (0, RECT*) the dropped list's rectangle on the screen -> TRUE
#define CB_GETDROPPEDSTATE 0x0157       // -> TRUE while the list is dropped
#define CB_FINDSTRINGEXACT 0x0158 // (start, text) -> index of an equal text, or CB_ERR

#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// ---------------------------------------------------------------------------
// Menus.

#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_UNHILITE 0x00000000L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_RIGHTJUSTIFY 0x00004000L

#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020

#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x00002000L
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY

#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_UNHILITE MF_UNHILITE
#define MFS_DEFAULT MF_DEFAULT

typedef struct tagMENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    DWORD_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
} MENUITEMINFOW, MENUITEMINFO, *LPMENUITEMINFOW, *LPMENUITEMINFO;
typedef const MENUITEMINFO* LPCMENUITEMINFO;

// The cbSize the device's controls pass.
#define CE_MENUITEMINFO_DEVICE_SIZE 44

// ---------------------------------------------------------------------------
// Image lists.

#define ILC_MASK 0x0001
#define ILC_COLOR 0x0000
#define ILC_COLORDDB 0x00FE
#define ILC_COLOR4 0x0004
#define ILC_COLOR8 0x0008
#define ILC_COLOR16 0x0010
#define ILC_COLOR24 0x0018
#define ILC_COLOR32 0x0020

CE_BEGIN_DECLS

CEAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* lpInitCtrls);
CEAPI void InitCommonControls(void);

// A toolbar child of the parent at its top, as wide as its client area.
CEAPI HWND CommandBar_Create(HINSTANCE hInst, HWND hwndParent, int idCmdBar);
// Adds the close button and, by bits, help and OK after the other buttons;
// adornments already on the bar are replaced. The first call makes the
// bar's own image list with the adornment pictures and selects it.
CEAPI BOOL CommandBar_AddAdornments(HWND hwndCB, DWORD dwFlags, DWORD dwReserved);
// A placeholder at iButton and a combo box child with the id and style over it.
CEAPI HWND CommandBar_InsertComboBox(HWND hwndCB, HINSTANCE hInst, int iWidth, UINT dwStyle, WORD idComboBox,
                                     WORD iButton);
// With hInst null, pszMenu is an HMENU; the bar then owns the menu and
// destroys it when the button is deleted or the bar is destroyed. Menu
// resources do not exist here: a non-null hInst fails.
CEAPI BOOL CommandBar_InsertMenubarEx(HWND hwndCB, HINSTANCE hInst, LPWSTR pszMenu, WORD iButton);
CEAPI int CommandBar_Height(HWND hwndCB);
CEAPI HMENU CommandBar_GetMenu(HWND hwndCB, WORD iButton);
CEAPI BOOL CommandBar_Show(HWND hwndCB, BOOL fShow);
CEAPI BOOL CommandBar_IsVisible(HWND hwndCB);
CEAPI BOOL CommandBar_DrawMenuBar(HWND hwndCB, WORD iButton);
CEAPI void CommandBar_Destroy(HWND hwndCB);

CEAPI HMENU CreateMenu(void);
CEAPI HMENU CreatePopupMenu(void);
CEAPI BOOL DestroyMenu(HMENU hMenu);
CEAPI BOOL IsMenu(HMENU hMenu);
// With MF_POPUP, uIDNewItem is a pop-up menu that the new item then owns; a
// pop-up already held by a menu, or one that would hold its own holder, is
// refused.
CEAPI BOOL InsertMenu(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
CEAPI BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
// Deletes the item, destroying a pop-up it held; RemoveMenu keeps the pop-up.
CEAPI BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
CEAPI BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
CEAPI int GetMenuItemCount(HMENU hMenu);
CEAPI HMENU GetSubMenu(HMENU hMenu, int nPos);
CEAPI BOOL GetMenuItemInfo(HMENU hMenu, UINT uItem, BOOL fByPosition, LPMENUITEMINFO lpmii);
CEAPI BOOL SetMenuItemInfo(HMENU hMenu, UINT uItem, BOOL fByPosition, LPCMENUITEMINFO lpmii);
CEAPI DWORD EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
CEAPI DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);

CEAPI HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
CEAPI BOOL ImageList_Destroy(HIMAGELIST himl);
CEAPI int ImageList_GetImageCount(HIMAGELIST himl);
// The count-only way of filling a list: images are numbered, not drawn.
CEAPI BOOL ImageList_SetImageCount(HIMAGELIST himl, UINT uNewCount);
// Removes image i, or all images for -1.
CEAPI BOOL ImageList_Remove(HIMAGELIST himl, int i);
CEAPI BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);

// Pictures. An image of this platform's lists is a picture: SVG text or PNG
// data, drawn into the list's cx by cy (the count-only way above makes
// images without one). Both calls append and answer the index of the first
// new image, or -1: ERROR_INVALID_DATA for data that is neither SVG nor
// PNG, ERROR_INVALID_PARAMETER for an unknown set, ERROR_NOT_ENOUGH_MEMORY.
#define CE_PICTURE_MAX_BYTES (1024 * 1024)
CEAPI int CeImageListAddPicture(HIMAGELIST himl, const void* data, UINT size);
// The platform's own standard toolbar images, in the set's index order.
CEAPI int CeImageListAddStandard(HIMAGELIST himl, UINT set);

// Standard image sets and their indexes.
#define IDB_STD_SMALL_COLOR 0
#define IDB_STD_LARGE_COLOR 1
#define STD_CUT 0
#define STD_COPY 1
#define STD_PASTE 2
#define STD_UNDO 3
#define STD_REDOW 4
#define STD_DELETE 5
#define STD_FILENEW 6
#define STD_FILEOPEN 7
#define STD_FILESAVE 8
#define STD_PRINTPRE 9
#define STD_PROPERTIES 10
#define STD_HELP 11
#define STD_FIND 12
#define STD_REPLACE 13
#define STD_PRINT 14

// Number of live menus and image lists (for leak checks).
CEAPI LONG CeMenuCount(void);
CEAPI LONG CeImageListCount(void);

CE_END_DECLS

#define InsertMenuW InsertMenu
#define AppendMenuW AppendMenu
#define GetMenuItemInfoW GetMenuItemInfo
#define SetMenuItemInfoW SetMenuItemInfo
