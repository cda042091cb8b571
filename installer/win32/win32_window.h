// The Win32 main window, drawn from the layout description. It is the
// procedure's window (catalogue, path, start file, progress bar) and its
// shell (current directory, the start file's launch, message box, website).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "installer/backup.h"
#include "installer/install_procedure.h"
#include "installer/layout.h"
#include "installer/unattended.h"
#include "installer/win32/dib.h"
#include "installer/win32/services.h"
#include "installer/window_policy.h"

namespace installer::win32 {

// Handles the window owns, freed with it.
struct IconFree {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct GdiFree {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconFree>;
using OwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiFree>;

class MainForm : public InstallWindow, public Shell {
public:
    // `interpreter` decides how the start file is launched: through the
    // shell, or by this program run again with --run-script in a console of
    // its own. `rights` is how the install checks the folder's rights.
    MainForm(const WindowLayout& layout, const ResourceSource& resources, FileSystem& files,
             Publisher publisher, ScriptInterpreter interpreter, RightsContext rights);
    ~MainForm() override;
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // Creates and shows the window, centred; `pathText` replaces CestaEdit's
    // stored text when given (command line /D=). With `startInstall` the
    // install starts as if OK had been pressed: the elevated copy carries on
    // with the install the first one was asked for.
    bool Create(HINSTANCE instance, const std::string* pathText, bool startInstall = false);
    // The message loop; returns when the window is gone.
    int Run();

    // InstallWindow
    std::vector<std::string> CatalogueItems() const override;
    std::string TargetFolder() const override;
    std::string StartFile() const override;
    void SetProgressMax(double max) override;
    void SetProgressPosition(double position) override;
    void ProcessEvents() override;

    // Shell
    bool ChangeDirectory(const std::string& path) override;
    void LaunchStartFile(const std::string& name) override;
    void ShowMessage(const std::string& caption, const std::string& text) override;
    bool Ask(const Question& question) override;
    void OpenUrl(const std::string& url) override;

    // The progress bar's state, read by its window procedure.
    struct Bar {
        double min = 0, max = 0, position = 0;
        HFONT font = nullptr;  // bold, for the percentage
    };

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    HWND Control(std::string_view name) const;
    void BitBtn1Click();
    void SpeedButton1Click();
    void DrawOwnerItem(const DRAWITEMSTRUCT& item);
    bool Dispatch(MSG& msg);
    int Scale(int designPixels) const;

    const WindowLayout& layout_;
    BoxAdminRights rights_;
    GameBackup backup_;
    InstallProcedure procedure_;
    MainWindowPolicy policy_{procedure_};
    ScriptInterpreter interpreter_;
    HINSTANCE instance_ = nullptr;
    HWND hwnd_ = nullptr;
    OwnedIcon icon_, smallIcon_;  // the window class's
    OwnedFont font_, boldFont_;
    Picture logo_;  // at its control's size
    int dpi_ = 96;
    std::map<std::string, HWND, std::less<>> controls_;
    std::map<int, std::string> names_;  // control id -> name
    Bar bar_;
    bool quitSeen_ = false;
};

}  // namespace installer::win32
