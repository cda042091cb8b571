// The FLTK main window, built from the layout description, and the Linux
// shell behind the install procedure.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "installer/backup.h"
#include "installer/install_procedure.h"
#include "installer/layout.h"
#include "installer/window_policy.h"

class Fl_Double_Window;
class Fl_Widget;
class Fl_Browser;
class Fl_Input;
class Fl_RGB_Image;

namespace installer {

class GradientProgressBar;

// Starts the start file without waiting: in a new terminal window when the
// desktop has one, else detached with its output in a log file beside it.
// Opens web addresses with the desktop's default handler.
class LinuxShell : public Shell {
public:
    bool ChangeDirectory(const std::string& path) override;
    void LaunchStartFile(const std::string& name) override;
    void ShowMessage(const std::string& caption, const std::string& text) override;
    bool Ask(const Question& question) override;
    void OpenUrl(const std::string& url) override;
};

// The log file of a detached start file: its name with ".log" in place of
// its extension ("fot19_20.bat" -> "fot19_20.log").
std::string LogFileName(const std::string& startFile);

class MainWindow : public InstallWindow {
public:
    MainWindow(const WindowLayout& layout, const ResourceSource& resources, FileSystem& files,
               const std::optional<std::string>& presetFolder);
    ~MainWindow() override;

    // Shows the window and runs the event loop until it is closed.
    int Run();

    std::vector<std::string> CatalogueItems() const override;
    std::string TargetFolder() const override;
    std::string StartFile() const override;
    void SetProgressMax(double max) override;
    void SetProgressPosition(double position) override;
    void ProcessEvents() override;

private:
    void BitBtn1Click();
    void SpeedButton1Click();
    // The Close button and the window's system close.
    void CloseRequested();

    const WindowLayout& layout_;
    LinuxShell shell_;
    // Linux has no elevation: an unwritable folder gets the message only.
    PlatformAdminRights rights_;
    GameBackup backup_;
    InstallProcedure procedure_;
    MainWindowPolicy policy_{procedure_};
    std::unique_ptr<Fl_Double_Window> window_;
    std::map<std::string, Fl_Widget*, std::less<>> widgets_;  // by control name
    std::unique_ptr<Fl_RGB_Image> logo_, logoSmall_;
    Fl_Browser* filesList_ = nullptr;
    Fl_Input* cestaEdit_ = nullptr;
    Fl_Input* startEdit_ = nullptr;
    GradientProgressBar* progress_ = nullptr;
};

}  // namespace installer
