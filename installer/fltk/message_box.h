// Modal message boxes of the installer, with the captions and buttons the
// Windows program shows (the stock FLTK boxes have other buttons).
#pragma once

#include <string>
#include <vector>

namespace installer {

enum class BoxIcon { Warning, Error };

// Shows `text` in a modal box titled `caption` with the buttons in the
// order given (the first is the default, pressed by Enter) and returns the
// index of the button pressed; closing the box counts as the last button.
int ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                   const std::vector<std::string>& buttons);

}  // namespace installer
