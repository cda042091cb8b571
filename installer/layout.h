// The main window's layout description: every control with its place,
// size, texts and settings, the payload catalogue as FilesList's items and
// the start file as StartEdit's text. It is the single source both
// front-ends draw from; they set nothing else on the window, apart from the
// path text (browse) and the progress bar (install). All texts are UTF-8.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

enum class ControlKind {
    ListBox,      // FilesList
    Image,        // Image1: the logo
    OkButton,     // bitmap button of the stock kind OK
    CloseButton,  // bitmap button of the stock kind Close
    Label,
    Edit,             // single-line edit
    SpeedButton,      // flat button that takes no focus
    ProgressBar,      // gradient bar with floating-point range
    DirectoryDialog,  // no place on the window
};

// The control names, which both front-ends and the unattended mode look
// controls up by.
namespace controls {
inline constexpr std::string_view kFilesList = "FilesList";  // the catalogue
inline constexpr std::string_view kImage = "Image1";         // the logo
inline constexpr std::string_view kOkButton = "BitBtn1";
inline constexpr std::string_view kCloseButton = "BitBtn2";
inline constexpr std::string_view kPathLabel = "Label1";
inline constexpr std::string_view kPathEdit = "CestaEdit";  // the target folder
inline constexpr std::string_view kBrowseButton = "SpeedButton1";
inline constexpr std::string_view kProgressBar = "ECProgressBar1";
inline constexpr std::string_view kStartEdit = "StartEdit";  // the start file
inline constexpr std::string_view kCreditsLabel = "Label2";
inline constexpr std::string_view kDirectoryDialog = "SelectDirectoryDialog1";
}  // namespace controls

struct Control {
    std::string name{};
    ControlKind kind = ControlKind::Label;
    int left = 0, top = 0, width = 0, height = 0;  // design pixels at 96 dpi
    std::string caption{};                         // label / button caption
    std::string text{};                            // edit text
    std::vector<std::string> items{};              // list box items
    bool hidden = false;
    bool defaultButton = false;  // Enter presses it
    bool takesFocus = true;
    int tabOrder = -1;                                // -1: not in the tab order
    int itemHeight = 0;                               // list box
    double rangeMin = 0, rangeMax = 0, position = 0;  // progress bar
    std::string onClick{};                            // handler name, empty for none
};

struct WindowLayout {
    std::string name;       // "Form1"
    std::string className;  // "TForm1"
    std::string caption;
    int storedLeft = 0, storedTop = 0;  // overridden by centring
    int clientWidth = 0, clientHeight = 0;
    bool resizable = false;
    bool centred = true;
    std::string applicationTitle;   // caption of the error box
    std::vector<Control> controls;  // in creation order

    // The control of that name; throws std::out_of_range when there is none.
    const Control& Find(std::string_view controlName) const;
};

// The window as built, with this build's publisher domain in the caption and
// the embedded payload catalogue.
const WindowLayout& MainWindowLayout();

// The payload catalogue compiled into this build, in install order.
std::span<const std::string_view> BuiltCatalogue();

// Builds the layout around any catalogue and publisher domain (tests, and
// the only place the layout's data is written down).
WindowLayout MakeMainWindow(std::span<const std::string_view> catalogue, std::string_view domain);

}  // namespace installer
