// Windows presence: the single-instance mutex, the log file of the installed program and the tray
// icon with its menu. Built only on Windows.
#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "backend/core/paths.hpp"
#include "launcher/launcher.hpp"

namespace tavrin::launcher {
namespace {

constexpr UINT WM_TRAY = WM_APP + 1;
constexpr UINT ID_OPEN = 1001;
constexpr UINT ID_QUIT = 1002;

HANDLE g_instance_mutex = nullptr;  // held for the life of the process
NOTIFYICONDATAW g_icon{};
// Borrowed from the caller of _run_windows_app, so it must stay valid while messages are handled.
// It is set before the window exists because wnd_proc reads it unchecked.
const Settings* g_settings = nullptr;

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

void show_menu(HWND hwnd) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, ID_OPEN, L"Im Browser öffnen");
    SetMenuDefaultItem(menu, ID_OPEN, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ID_QUIT, L"Tavrin beenden");
    POINT pt;
    GetCursorPos(&pt);
    // Without the foreground window the menu would stay open when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    // Returns only when the menu has closed, so it can be destroyed next. The choice reaches
    // wnd_proc as WM_COMMAND.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr);
    DestroyMenu(menu);
}

// Receives both the icon's events and the menu's choices. For WM_TRAY the low word of lp holds the
// mouse or notification event.
LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TRAY) {
        if (LOWORD(lp) == WM_LBUTTONDBLCLK || LOWORD(lp) == NIN_SELECT) _open_url(g_settings->url());
        else if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU) show_menu(hwnd);
        return 0;
    }
    if (msg == WM_COMMAND) {
        if (LOWORD(wp) == ID_OPEN) _open_url(g_settings->url());
        if (LOWORD(wp) == ID_QUIT) {
            // Removed by hand, since Windows would otherwise keep showing the dead icon until the
            // mouse passes over it.
            Shell_NotifyIconW(NIM_DELETE, &g_icon);
            ExitProcess(0);  // ends at once, without further shut-down work
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A plain blue 64 x 64 square when Application.ico is missing.
HICON fallback_icon() {
    BITMAPV5HEADER bi{};
    bi.bV5Size = sizeof bi;
    bi.bV5Width = 64;
    // A positive height means rows run bottom-up, which makes no difference for a single colour.
    bi.bV5Height = 64;
    bi.bV5Planes = 1;
    bi.bV5BitCount = 32;
    bi.bV5Compression = BI_RGB;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    auto* px = static_cast<uint32_t*>(bits);
    // The top byte FF is the alpha value, fully opaque.
    for (int i = 0; i < 64 * 64; ++i) px[i] = 0xFF0078D7;  // RGB (0, 120, 215)
    HBITMAP mask = CreateBitmap(64, 64, 1, 1, nullptr);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so they are released here while the icon lives on.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

}  // namespace

bool _windows_instance_exists() {
    g_instance_mutex = CreateMutexW(nullptr, FALSE, L"Tavrin-SingleInstance-Mutex");
    // Must directly follow CreateMutexW, as another API call could overwrite the error code. For
    // an existing name CreateMutexW still returns a handle, so only the error code tells the two
    // cases apart.
    return GetLastError() == ERROR_ALREADY_EXISTS;
}

// Tries the local application data, then the temporary folder, then the folder of the executable,
// and keeps the first one where the log opens for both streams.
void _redirect_windows_output() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    const char* local = std::getenv("LOCALAPPDATA");
    candidates.push_back(local ? fs::path(local) / "Orvanta" : fs::path("Orvanta"));
    std::error_code ec;
    candidates.push_back(fs::temp_directory_path(ec));
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    candidates.push_back(fs::path(exe).parent_path());
    for (const auto& dir : candidates) {
        fs::create_directories(dir, ec);
        if (ec) continue;
        auto file = (dir / "tavrin.log").string();
        // stdout opens with "w" and starts a new log at each launch; stderr appends to the same
        // file, because a second "w" would truncate it again.
        if (std::freopen(file.c_str(), "w", stdout) && std::freopen(file.c_str(), "a", stderr)) {
            std::setvbuf(stdout, nullptr, _IOLBF, 1024);
            return;
        }
    }
    // With no writable folder the output is discarded, but both streams still have a target.
    std::freopen("NUL", "w", stdout);
    std::freopen("NUL", "w", stderr);
}

// Blocks in the message loop on the calling thread. Each set-up failure throws, and main_sequence
// then logs it and goes on without a tray icon.
bool _run_windows_app(const Settings& s) {
    g_settings = &s;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = inst;
    wc.lpszClassName = L"TavrinTray";
    if (!RegisterClassW(&wc)) throw std::runtime_error("cannot register tray window class");
    // A message-only window: it is never shown and exists to receive the icon's and the menu's
    // messages.
    HWND hwnd = CreateWindowW(L"TavrinTray", L"Tavrin", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!hwnd) throw std::runtime_error("cannot create tray window");

    auto ico = paths::base_dir() / "Application.ico";
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, ico.wstring().c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    // LoadImageW returns null when the file is missing or cannot be read as an icon.
    if (!icon) icon = fallback_icon();

    g_icon.cbSize = sizeof g_icon;
    g_icon.hWnd = hwnd;
    g_icon.uID = 1;
    g_icon.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    g_icon.uCallbackMessage = WM_TRAY;
    g_icon.hIcon = icon;
    wcscpy_s(g_icon.szTip, L"Tavrin");
    if (!Shell_NotifyIconW(NIM_ADD, &g_icon)) throw std::runtime_error("cannot add tray icon");

    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and −1 for an error, so "> 0" ends the loop on both. The
    // menu's quit entry does not come through here, as it ends the process in wnd_proc.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Shell_NotifyIconW(NIM_DELETE, &g_icon);
    return true;
}

}  // namespace tavrin::launcher
#endif
