/*
 * Builds the installer's window from a layout description, paints its special controls and turns
 * user actions into calls on the policy. Create() registers the classes, makes the form and its
 * children and shows it; Run() then pumps messages, which reach Handle() through WindowProc. Two
 * maps tie control names to window handles and control ids to names, so the rest of the code
 * addresses controls by layout name. ProcessEvents() pumps the same queue without waiting, so
 * painting and clicks can go on during longer work. Destroying the form posts the quit message
 * that ends Run().
 */
#include "installer/win32/win32_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "installer/backup_texts.h"
#include "installer/win32/services.h"
#include "platform/process.h"

namespace installer::win32 {

namespace {

constexpr wchar_t kFormClass[] = L"TForm1";
constexpr wchar_t kBarClass[] = L"TECProgressBar";
// Ids count up from here in layout order, well above IDOK and kCloseId. The OK and Close buttons
// use up a number too, although they then take their fixed ids.
constexpr int kFirstControlId = 1000;
constexpr int kCloseId = 3;  // not IDCANCEL: Escape does not close the window

// Blends channel by channel: t = 0 gives a, t = 1 gives b. A channel going from 100 to 200 at t =
// 0.25 becomes 125.
COLORREF Mix(COLORREF a, COLORREF b, double t) {
    auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return RGB(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)),
               channel(GetBValue(a), GetBValue(b)));
}

// TRIVERTEX takes 16-bit channels, so the 8-bit value goes into the high byte: 0x80 becomes
// 0x8000.
TRIVERTEX Vertex(LONG x, LONG y, COLORREF colour) {
    return TRIVERTEX{x,
                     y,
                     static_cast<COLOR16>(GetRValue(colour) << 8),
                     static_cast<COLOR16>(GetGValue(colour) << 8),
                     static_cast<COLOR16>(GetBValue(colour) << 8),
                     0};
}

// The gradient progress bar: a sunken frame, the filled part shaded from the
// menu-highlight to the highlight colour, the percentage in bold on top.
LRESULT CALLBACK BarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    // The pointer is null until CreateControls() has stored it; the bar then paints as 0% in the
    // default font.
    const auto* bar =
        reinterpret_cast<const MainForm::Bar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT rect;
    GetClientRect(hwnd, &rect);
    FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
    // BF_ADJUST shrinks rect to the inside of the frame, so the fill and the text below are
    // measured without the border.
    DrawEdge(dc, &rect, EDGE_SUNKEN, BF_RECT | BF_ADJUST);

    double fraction = 0;
    // An empty or reversed range stays at 0 and avoids a division by zero. With a range of 0 to
    // 200, position 50 gives 0.25; positions outside the range are clamped to the nearer end.
    if (bar && bar->max > bar->min) fraction = (bar->position - bar->min) / (bar->max - bar->min);
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int width = rect.right - rect.left;
    const int filled = static_cast<int>(std::lround(width * fraction));
    if (filled > 0) {
        // The gradient spans the whole bar; the filled part shows its start.
        const COLORREF from = GetSysColor(COLOR_MENUHILIGHT);
        const COLORREF to = GetSysColor(COLOR_HIGHLIGHT);
        // The right edge gets the colour the full-width gradient would have there. With 50 of 200
        // pixels filled, the shading stops a quarter of the way to the highlight colour.
        TRIVERTEX ends[2] = {Vertex(rect.left, rect.top, from),
                             Vertex(rect.left + filled, rect.bottom,
                                    Mix(from, to, static_cast<double>(filled) / width))};
        GRADIENT_RECT span{0, 1};
        GradientFill(dc, ends, 2, &span, 1, GRADIENT_FILL_RECT_H);
    }

    HGDIOBJ old = bar && bar->font ? SelectObject(dc, bar->font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const std::wstring text = std::to_wstring(static_cast<int>(std::lround(fraction * 100))) + L"%";
    DrawTextW(dc, text.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The font belongs to the form, so it is taken out of the device context and not deleted.
    if (old) SelectObject(dc, old);
    EndPaint(hwnd, &paint);
    return 0;
}

// The logo's BITMAP resource: a packed DIB (ReadDib32), empty when missing.
std::span<const std::uint8_t> LogoDib(HINSTANCE instance) {
    // Each step runs only if the one before it succeeded. The span points into the loaded module
    // and needs no release; ReadDib32() copies the pixels into a Picture of its own.
    HRSRC found = FindResourceW(instance, L"LOGO", RT_BITMAP);
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return {};
    return {static_cast<const std::uint8_t*>(bytes), SizeofResource(instance, found)};
}

// A small folder tree, drawn in place of the speed button's bitmap.
void DrawFolderGlyph(HDC dc, const RECT& r, bool pressed) {
    // The glyph is placed around the centre of r and moves one pixel right and down when pressed:
    // a 24-pixel square at the origin has its centre at 12, or 13 while pressed.
    const int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0);
    const int cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
    HBRUSH yellow = CreateSolidBrush(RGB(240, 200, 80));
    HPEN outline = CreatePen(PS_SOLID, 1, RGB(128, 96, 0));
    HGDIOBJ oldBrush = SelectObject(dc, yellow);
    HGDIOBJ oldPen = SelectObject(dc, outline);
    Rectangle(dc, cx - 7, cy - 4, cx - 2, cy - 1);  // tab
    Rectangle(dc, cx - 7, cy - 2, cx + 7, cy + 6);  // folder
    MoveToEx(dc, cx - 4, cy + 6, nullptr);          // branch to a subfolder
    // A brush or pen must not be deleted while it is selected, so the old ones go back first.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(yellow);
    DeleteObject(outline);
}

// The speed button is a STATIC because such a control takes no focus on a click; its picture is
// drawn by DrawOwnerItem(). A null class tells CreateControls() to make no child window.
const wchar_t* WindowClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::ListBox:
            return L"LISTBOX";
        case ControlKind::OkButton:
        case ControlKind::CloseButton:
            return L"BUTTON";
        case ControlKind::Edit:
            return L"EDIT";
        case ControlKind::ProgressBar:
            return kBarClass;
        case ControlKind::Image:
        case ControlKind::Label:
        case ControlKind::SpeedButton:
            return L"STATIC";
        case ControlKind::DirectoryDialog:
            return nullptr;
    }
    return nullptr;
}

}  // namespace

// No window exists yet, so rights_ has no owner for its question until Create() sets one.
MainForm::MainForm(const WindowLayout& layout, const ResourceSource& resources, FileSystem& files,
                   Publisher publisher, ScriptInterpreter interpreter, RightsContext rights)
    : layout_(layout),
      procedure_(*this, resources, files, *this, std::move(publisher), &backup_),
      interpreter_(interpreter) {
    procedure_.CheckRightsWith(rights_, std::move(rights));
}

// A class can be unregistered only when no window uses it, so the form goes first. If the user has
// already closed it, WindowProc has set hwnd_ to null and the window is not destroyed twice.
MainForm::~MainForm() {
    // The fonts and icons outlive every window and class that uses them.
    if (hwnd_) DestroyWindow(hwnd_);
    if (instance_) {
        UnregisterClassW(kFormClass, instance_);
        UnregisterClassW(kBarClass, instance_);
    }
}

// Converts layout units at 96 dots per inch to screen pixels, rounded to the nearest: 101 at 120
// dpi is 126.25, so 126. It depends on dpi_, which Create() reads before its first use.
int MainForm::Scale(int designPixels) const { return MulDiv(designPixels, dpi_, 96); }

// The order matters: the dpi before any scaling, the classes before their windows, the fonts
// before the children that use them, and the children before their text and focus are set. Returns
// false when a class or the form window cannot be made. A null pathText keeps the folder text from
// the layout.
bool MainForm::Create(HINSTANCE instance, const std::string* pathText, bool startInstall) {
    instance_ = instance;
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = WindowProc;
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    form.lpszClassName = kFormClass;
    // Loaded without LR_SHARED: this window owns them and frees them.
    icon_.reset(static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), 0)));
    smallIcon_.reset(static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0)));
    form.hIcon = icon_.get();
    form.hIconSm = smallIcon_.get();
    if (!RegisterClassExW(&form)) return false;

    // No background brush is set: BarProc fills the whole client area itself, which avoids flicker
    // when the position changes often.
    WNDCLASSEXW bar{};
    bar.cbSize = sizeof bar;
    bar.lpfnWndProc = BarProc;
    bar.hInstance = instance;
    bar.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    bar.lpszClassName = kBarClass;
    if (!RegisterClassExW(&bar)) return false;

    // Fixed size, single border, system menu and minimise only.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    // The layout gives the client area, while CreateWindowExW wants the outer size. The adjusted
    // rectangle grows to the left and top as well, so the size is taken from differences, not from
    // right and bottom.
    RECT frame{0, 0, Scale(layout_.clientWidth), Scale(layout_.clientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int left = Scale(layout_.storedLeft), top = Scale(layout_.storedTop);
    // On a 1920-pixel screen a 600-pixel window gets left = (1920 - 600) / 2 = 660.
    if (layout_.centred) {
        left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    // `this` travels to WindowProc as the creation parameter. hwnd_ is still null during this
    // call, so the messages sent meanwhile get the default handling instead of reaching a
    // half-built form.
    hwnd_ = CreateWindowExW(exStyle, kFormClass, Wide(layout_.caption).c_str(), style, left, top,
                            width, height, nullptr, nullptr, instance, this);
    if (!hwnd_) return false;
    rights_.SetOwner(hwnd_);

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    // The same metrics are reused, so the bold font differs from the normal one in weight alone.
    metrics.lfMessageFont.lfWeight = FW_BOLD;
    boldFont_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    const installer::Control& image = layout_.Find(controls::kImage);
    if (std::optional<Picture> logo = ReadDib32(LogoDib(instance))) {
        // COLORREF keeps red in the lowest byte, but LayOver() takes 0xRRGGBB, so the channels are
        // put together again: 0xC8D0D4 becomes 0xD4D0C8. Blending and scaling happen once here,
        // and painting then just copies pixels. Without a readable logo, logo_ stays empty.
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        logo_ = ScaleByArea(
            LayOver(std::move(*logo), std::uint32_t{GetRValue(face)} << 16 |
                                          std::uint32_t{GetGValue(face)} << 8 | GetBValue(face)),
            Scale(image.width), Scale(image.height));
    }
    CreateControls();
    if (pathText) SetWindowTextW(Control(controls::kPathEdit), Wide(*pathText).c_str());

    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    SetFocus(Control(InitialFocus(layout_).name));
    // Posted, so that the install runs from the message loop, as a click's.
    if (startInstall)
        PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Control(controls::kOkButton)));
    return true;
}

// Works in two passes: the first creates the children in layout order and records them in the
// maps, the second rearranges their Z order for the Tab key.
void MainForm::CreateControls() {
    const std::vector<const installer::Control*> focusOrder = FocusOrder(layout_);
    int id = kFirstControlId;
    for (const installer::Control& c : layout_.controls) {
        const wchar_t* cls = WindowClassOf(c.kind);
        if (!cls) continue;  // the directory dialog has no place on the window
        // Compared by address, so this relies on FocusOrder() returning pointers to the elements
        // of layout_.controls, not to copies.
        const bool tabStop =
            std::find(focusOrder.begin(), focusOrder.end(), &c) != focusOrder.end();
        DWORD style = WS_CHILD | (c.hidden ? 0 : WS_VISIBLE) | (tabStop ? WS_TABSTOP : 0);
        DWORD exStyle = 0;
        int controlId = id++;
        std::wstring text = Wide(c.kind == ControlKind::Edit ? c.text : c.caption);
        switch (c.kind) {
            case ControlKind::ListBox:
                // The form draws the rows, but LBS_HASSTRINGS makes the list keep the strings;
                // both DrawOwnerItem() and CatalogueItems() read them back. LBS_NOINTEGRALHEIGHT
                // keeps the height from the layout instead of cutting it to whole rows.
                style |= LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_VSCROLL |
                         WS_BORDER;
                break;
            case ControlKind::OkButton:
                style |= c.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
                controlId = IDOK;  // what Enter sends when no other button has the focus
                break;
            case ControlKind::CloseButton:
                style |= BS_PUSHBUTTON;
                controlId = kCloseId;
                break;
            case ControlKind::Edit:
                style |= ES_AUTOHSCROLL;
                exStyle |= WS_EX_CLIENTEDGE;
                break;
            case ControlKind::Image:
                style |= SS_OWNERDRAW;
                break;
            case ControlKind::SpeedButton:
                // Without SS_NOTIFY a static control reports no clicks, and Handle() would not
                // receive the STN_CLICKED that opens the folder chooser.
                style |= SS_OWNERDRAW | SS_NOTIFY;
                break;  // takes no focus
            case ControlKind::Label:
                style |= SS_LEFT;
                break;
            default:
                break;
        }
        // For a child window the menu parameter carries the control id, which comes back in
        // WM_COMMAND and WM_DRAWITEM.
        HWND child = CreateWindowExW(exStyle, cls, text.c_str(), style, Scale(c.left), Scale(c.top),
                                     Scale(c.width), Scale(c.height), hwnd_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
                                     instance_, nullptr);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        // Names need to be unique in the layout: a second control with the same name would replace
        // the first handle here.
        controls_[c.name] = child;
        names_[controlId] = c.name;
        if (c.kind == ControlKind::ListBox) {
            // The form does not answer WM_MEASUREITEM, so the row height is set explicitly before
            // the rows are added.
            SendMessageW(child, LB_SETITEMHEIGHT, 0, Scale(c.itemHeight));
            for (const std::string& item : c.items) {
                SendMessageW(child, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
            }
        }
        if (c.kind == ControlKind::ProgressBar) {
            // BarProc reads bar_ through this pointer, so a change to its fields needs just a
            // repaint. The form must outlive the bar's window, which the destructor ensures by
            // destroying the window first.
            bar_ = Bar{c.rangeMin, c.rangeMax, c.position, boldFont_.get()};
            SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&bar_));
        }
    }
    // The dialog manager moves the focus in Z order, which is creation
    // order: the policy's controls go last, in its order. None of them
    // overlaps another control, so the drawing stays the same.
    for (const installer::Control* c : focusOrder) {
        // Each call puts one control below those already moved. For the order A, B, C the bottom
        // of the stack is first A, then A B, then A B C, which is the order Tab follows.
        SetWindowPos(Control(c->name), HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

// Null for a name with no window, as with the directory dialog that CreateControls() skips.
HWND MainForm::Control(std::string_view name) const {
    const auto found = controls_.find(name);
    return found == controls_.end() ? nullptr : found->second;
}

// GetMessageW gives 0 for the quit message and -1 for an error; the comparison ends the loop on
// both.
int MainForm::Run() {
    MSG msg;
    while (!quitSeen_ && GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
    return 0;
}

// IsDialogMessageW provides Tab, arrow and Enter handling and dispatches what it accepts, so such
// a message must not be dispatched again. Once the form is destroyed, hwnd_ is null and the plain
// path is taken.
bool MainForm::Dispatch(MSG& msg) {
    if (hwnd_ && IsDialogMessageW(hwnd_, &msg)) return true;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

// Handles what is already queued and returns without waiting. Clicks are handled here too, so
// Handle() can be entered again while an earlier call is still running.
void MainForm::ProcessEvents() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Handed back to the main loop once the install has returned.
            quitSeen_ = true;
            // PeekMessageW has removed the quit message from the queue. Unless it is posted again,
            // GetMessageW in Run() would wait for a message that does not come.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        Dispatch(msg);
    }
    quitSeen_ = false;
}

std::vector<std::string> MainForm::CatalogueItems() const {
    HWND list = Control(controls::kFilesList);
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    std::vector<std::string> items;
    // LB_GETCOUNT returns -1 on an error, and the loop then does not run.
    for (LRESULT i = 0; i < count; ++i) {
        // The reported length leaves out the terminating zero, which lands in the string's own
        // terminator. The length may exceed the real one, so the conversion below stops at the
        // first zero by using c_str().
        std::wstring item(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()));
        items.push_back(Utf8(item.c_str()));
    }
    return items;
}

static std::string TextOf(HWND control) {
    // One extra place holds the terminating zero, and the text is then cut to the count actually
    // copied: "abc" gets a buffer of 4 and ends with length 3. An empty field gives an empty
    // string.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

std::string MainForm::TargetFolder() const { return TextOf(Control(controls::kPathEdit)); }
std::string MainForm::StartFile() const { return TextOf(Control(controls::kStartEdit)); }

// This only marks the bar for repainting; the new state shows when WM_PAINT is next handled, for
// example in ProcessEvents(). The background is not erased, as BarProc covers it.
void MainForm::SetProgressMax(double max) {
    bar_.max = max;
    InvalidateRect(Control(controls::kProgressBar), nullptr, FALSE);
}

void MainForm::SetProgressPosition(double position) {
    bar_.position = position;
    InvalidateRect(Control(controls::kProgressBar), nullptr, FALSE);
}

bool MainForm::ChangeDirectory(const std::string& path) { return platform::ChangeDirectory(path); }

// The built-in interpreter runs in a second copy of this program, started with --run-script, which
// WinMain recognises before it makes a window. If the program's own path is unknown, nothing is
// launched. With the system interpreter the shell opens the file by its default action.
void MainForm::LaunchStartFile(const std::string& name) {
    if (interpreter_ == ScriptInterpreter::Builtin) {
        // As the shell would: a console of its own, the current directory
        // (the target folder) inherited, not waited for. The result is
        // ignored, as the shell launch's is.
        const std::string self = platform::ExecutablePath();
        platform::LaunchOptions options;
        options.newConsole = true;
        if (!self.empty()) platform::LaunchDetached({self, "--run-script", name}, options);
        return;
    }
    // The wide variant, so that the start file is found in a folder whose
    // name the ANSI code page cannot spell.
    ShellExecuteW(hwnd_, nullptr, Wide(name).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void MainForm::ShowMessage(const std::string& caption, const std::string& text) {
    MessageBoxW(hwnd_, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONWARNING);
}

// Only the Yes button gives true; a box that cannot be shown counts as No.
bool MainForm::Ask(const Question& question) {
    // No is the default button: both questions are about a risk.
    return MessageBoxW(hwnd_, Wide(QuestionText(question)).c_str(), Wide(kQuestionCaption).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void MainForm::OpenUrl(const std::string& url) {
    ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The callback passes the user's choice in the error box to the policy, true meaning Abort. Abort
// ends the process without running destructors or returning to the message loop, whereas Close
// destroys the window and lets Run() finish normally.
void MainForm::BitBtn1Click() {
    const MainWindowPolicy::After after = policy_.OkClick([this](const std::string& text) {
        return ShowErrorBox(hwnd_, layout_.applicationTitle, text);
    });
    if (after == MainWindowPolicy::After::Abort) ExitProcess(0);  // at once, status 0
    if (after == MainWindowPolicy::After::Close) DestroyWindow(hwnd_);
}

// Relies on COM having been initialised on this thread, which WinMain does before it creates the
// form.
void MainForm::SpeedButton1Click() {
    BROWSEINFOW browse{};
    browse.hwndOwner = hwnd_;
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (!chosen) return;  // cancelled: the path stays
    wchar_t path[MAX_PATH];
    // The path field changes only if the chosen item has a file system path. The item list belongs
    // to the caller and is freed in either case.
    if (SHGetPathFromIDListW(chosen, path)) SetWindowTextW(Control(controls::kPathEdit), path);
    CoTaskMemFree(chosen);
}

// Serves the logo, the browse button and the list rows, the first two recognised by layout name.
// An item id of -1, which an empty list box sends to show its focus, draws nothing. Rows look the
// same whether selected or not, because the item state is not read.
void MainForm::DrawOwnerItem(const DRAWITEMSTRUCT& item) {
    const std::string& name = names_[static_cast<int>(item.CtlID)];
    RECT r = item.rcItem;
    if (name == controls::kImage) {
        FillRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
        if (!logo_.pixels.empty()) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = logo_.width;
            info.bmiHeader.biHeight = -logo_.height;  // rows from the top
            info.bmiHeader.biPlanes = 1;
            // At 32 bits a row needs no padding, so the pixel vector can be passed as it is.
            // BI_RGB ignores the top byte, where Picture keeps alpha.
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            // Copied one to one, since Create() has already scaled the logo to the control's size.
            SetDIBitsToDevice(item.hDC, r.left, r.top, static_cast<DWORD>(logo_.width),
                              static_cast<DWORD>(logo_.height), 0, 0, 0,
                              static_cast<UINT>(logo_.height), logo_.pixels.data(), &info,
                              DIB_RGB_COLORS);
        }
    } else if (name == controls::kBrowseButton) {
        const bool pressed = GetKeyState(VK_LBUTTON) < 0 && GetCapture() == item.hwndItem;
        FillRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(item.hDC, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        DrawFolderGlyph(item.hDC, r, pressed);
    } else if (item.CtlType == ODT_LISTBOX && item.itemID != static_cast<UINT>(-1)) {
        std::wstring text(
            static_cast<std::size_t>(SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0)),
            L'\0');
        SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
        FillRect(item.hDC, &r, GetSysColorBrush(COLOR_WINDOW));
        DrawTextW(item.hDC, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
    }
}

// WM_NCCREATE brings the form pointer, which is stored with the window for later messages.
// Messages before it, those during creation and those from WM_NCDESTROY on go to DefWindowProcW,
// so Handle() can rely on a valid hwnd_.
LRESULT CALLBACK MainForm::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<MainForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form && message == WM_NCDESTROY) form->hwnd_ = nullptr;  // gone: nothing to free
    if (!form || !form->hwnd_) return DefWindowProcW(hwnd, message, wParam, lParam);
    return form->Handle(message, wParam, lParam);
}

LRESULT MainForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case DM_GETDEFID:
            // IsDialogMessageW asks this when Enter is pressed. The form is not a system dialog,
            // so it has to name its default button itself.
            return MAKELRESULT(IDOK, DC_HASDEFID);
        case WM_COMMAND: {
            // The low word is the control id and the high word the notification. Escape arrives as
            // IDCANCEL, which matches no branch here. The Close button posts WM_CLOSE, so it takes
            // the same path through the policy as the title bar's close button.
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == IDOK && code == BN_CLICKED)
                BitBtn1Click();
            else if (id == kCloseId && code == BN_CLICKED)
                PostMessageW(hwnd_, WM_CLOSE, 0, 0);
            else if (names_[id] == controls::kBrowseButton && code == STN_CLICKED)
                SpeedButton1Click();
            return 0;
        }
        case WM_DRAWITEM:
            DrawOwnerItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_CLOSE:
            // During an install the copy runs on; the window closes after it.
            if (policy_.CloseRequested()) DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            // Makes GetMessageW in Run() return 0, whichever way the window was destroyed.
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

}  // namespace installer::win32
