/*
 * Builds the main window's description as plain data and looks controls up in it; nothing is drawn
 * here. MakeMainWindow fills in the window's own settings and then appends one control after
 * another, and that order is the creation order. Its two inputs are copied into the layout's
 * strings: the catalogue becomes the hidden list's items, the domain goes into the caption and the
 * credits.
 */
#include "installer/layout.h"

#include <stdexcept>

namespace installer {

// Searches from the front, so the first of two equal names would win. The reference points into
// `controls`: it goes stale when the vector grows or the layout is destroyed.
const Control& WindowLayout::Find(std::string_view controlName) const {
    for (const Control& c : controls) {
        if (c.name == controlName) return c;
    }
    // The result is a reference and cannot say "none", so an unknown name throws.
    throw std::out_of_range("no control named " + std::string(controlName));
}

WindowLayout MakeMainWindow(std::span<const std::string_view> catalogue, std::string_view domain) {
    WindowLayout w;
    w.name = "Form1";
    w.className = "TForm1";
    w.caption = "Instalace Addonů do NHL 09 - (" + std::string(domain) + ")";
    w.storedLeft = 414;
    w.storedTop = 152;
    w.clientWidth = 599;
    w.clientHeight = 250;
    w.resizable = false;
    w.centred = true;
    w.applicationTitle = "facepack-installer";

    // Kept in a variable because its items are assigned separately. It would reach down to 280 in
    // a window 250 high and overlap the OK button, which does not show as it is hidden.
    Control filesList{.name = std::string(controls::kFilesList),
                      .kind = ControlKind::ListBox,
                      .left = 8,
                      .top = 200,
                      .width = 100,
                      .height = 80};
    // Each view is copied into a string of its own, so the layout does not depend on the
    // catalogue's storage.
    filesList.items.assign(catalogue.begin(), catalogue.end());
    filesList.hidden = true;
    filesList.itemHeight = 15;
    filesList.tabOrder = 0;
    w.controls.push_back(std::move(filesList));

    // Without a `tabOrder` it keeps -1, which goes with taking no focus; the labels, the browse
    // button and the progress bar do the same.
    w.controls.push_back({.name = std::string(controls::kImage),
                          .kind = ControlKind::Image,
                          .left = 16,
                          .top = 16,
                          .width = 100,
                          .height = 100,
                          .takesFocus = false});

    // The "&" marks the access key of the caption on Windows, here O.
    w.controls.push_back({.name = std::string(controls::kOkButton),
                          .kind = ControlKind::OkButton,
                          .left = 88,
                          .top = 208,
                          .width = 75,
                          .height = 30,
                          .caption = "&OK",
                          .defaultButton = true,
                          .tabOrder = 1,
                          .onClick = "BitBtn1Click"});

    // Has no handler name, so its kind alone tells a front-end what a click means.
    w.controls.push_back({.name = std::string(controls::kCloseButton),
                          .kind = ControlKind::CloseButton,
                          .left = 408,
                          .top = 208,
                          .width = 75,
                          .height = 30,
                          .caption = "&Close",
                          .tabOrder = 2});

    w.controls.push_back({.name = std::string(controls::kPathLabel),
                          .kind = ControlKind::Label,
                          .left = 48,
                          .top = 144,
                          .width = 32,
                          .height = 15,
                          .caption = "Cesta:",
                          .takesFocus = false});

    // Just the starting text of the target folder, until the user changes it.
    w.controls.push_back({.name = std::string(controls::kPathEdit),
                          .kind = ControlKind::Edit,
                          .left = 88,
                          .top = 136,
                          .width = 432,
                          .height = 23,
                          .text = "H:\\Origin\\NHL 09",
                          .tabOrder = 3});

    // Starts 8 pixels right of the path edit, which ends at 88 + 432 = 520.
    w.controls.push_back({.name = std::string(controls::kBrowseButton),
                          .kind = ControlKind::SpeedButton,
                          .left = 528,
                          .top = 136,
                          .width = 23,
                          .height = 22,
                          .takesFocus = false,
                          .onClick = "SpeedButton1Click"});

    // The range is fixed and not derived from the catalogue's size.
    w.controls.push_back({.name = std::string(controls::kProgressBar),
                          .kind = ControlKind::ProgressBar,
                          .left = 48,
                          .top = 168,
                          .width = 488,
                          .height = 30,
                          .takesFocus = false,
                          .rangeMin = 0,
                          .rangeMax = 123,
                          .position = 0});

    // Hidden, yet its text is read as the start file's name. It fits between the OK button, which
    // ends at 163, and Close at 408. No control has tab order 4, so the numbers 0, 1, 2, 3, 5 are
    // no gapless index.
    w.controls.push_back({.name = std::string(controls::kStartEdit),
                          .kind = ControlKind::Edit,
                          .left = 168,
                          .top = 215,
                          .width = 232,
                          .height = 23,
                          .text = "fot19_20.bat",
                          .hidden = true,
                          .tabOrder = 5});

    // One entry for each line of the label; the empty ones become blank lines.
    const std::string credits[] = {
        "Dizez 2019/20",
        std::string(27, '*'),
        "",
        "Autoři:",
        "",
        "Fotky: Dizez - sbírka z veřejných profilů hráčů",
        "Ostatní - fotky zveřejněné na " + std::string(domain),
    };
    std::string label2;
    // The break goes before each line but the first: seven lines get six breaks and none at the
    // end.
    for (std::size_t i = 0; i < std::size(credits); ++i) {
        if (i > 0) label2 += "\r\n";
        label2 += credits[i];
    }
    w.controls.push_back({.name = std::string(controls::kCreditsLabel),
                          .kind = ControlKind::Label,
                          .left = 136,
                          .top = 16,
                          .width = 311,
                          .height = 105,
                          .caption = std::move(label2),
                          .takesFocus = false});

    // Its place and size stay 0, as it is a dialog and not part of the window's surface.
    w.controls.push_back({.name = std::string(controls::kDirectoryDialog),
                          .kind = ControlKind::DirectoryDialog,
                          .takesFocus = false});
    return w;
}

}  // namespace installer
