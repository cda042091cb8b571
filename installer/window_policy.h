// What both front-ends do the same way with the main window, beyond its
// layout (layout.h, which also names the controls): the order the keyboard
// focus walks, and the OK button's handling of failures and of a close
// request that comes while the install runs.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "installer/install_procedure.h"
#include "installer/layout.h"

namespace installer {

// The controls the Tab key visits, in their tab order: those with a tab
// order that are shown (a hidden control takes no focus).
std::vector<const Control*> FocusOrder(const WindowLayout& layout);

// The control that has the focus when the window opens: the default button.
const Control& InitialFocus(const WindowLayout& layout);

// The message of a failure as the error box shows it: an exception's own
// text; "Out of memory" for a failed allocation; "Unknown failure" for
// anything that is no std::exception.
std::string FailureMessage(std::exception_ptr failure);

// The OK button and the window's close request, as both front-ends handle
// them. Pressing OK runs the install procedure and catches every failure:
// the error box shows it (ErrorBoxText) and the user picks OK (back to the
// window) or Abort (the program ends at once, exit code 0). A close request
// that comes while the procedure runs (it lets the window process events
// between files) waits until the procedure has returned; the window closes
// then, after any error box. When the procedure handed the install over to
// an elevated copy of the installer, the window closes too.
class MainWindowPolicy {
public:
    enum class After { Stay, Close, Abort };

    // Shows the error box's text; returns true when the user chose Abort.
    using ErrorBox = std::function<bool(const std::string& text)>;

    explicit MainWindowPolicy(InstallProcedure& procedure) : procedure_(procedure) {}

    // The OK button's click. What the window must do afterwards. A click
    // while an install runs does nothing (see InstallProcedure).
    After OkClick(const ErrorBox& showError);

    // The window's close button or system close. True when the window may
    // close now; false while an install runs (OkClick then returns Close).
    bool CloseRequested();

private:
    InstallProcedure& procedure_;
    bool installing_ = false;
    bool closePending_ = false;
};

}  // namespace installer
