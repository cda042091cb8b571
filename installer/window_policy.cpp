/*
 * Sorts a layout's controls for the keyboard, picks the first focus, words failures and runs the
 * OK button's install. Two flags link the button to the close request: CloseRequested, called
 * while OkClick waits on the procedure, notes the request, and OkClick acts on it once the
 * procedure has returned or thrown.
 */
#include "installer/window_policy.h"

#include <algorithm>
#include <exception>
#include <new>

namespace installer {

std::vector<const Control*> FocusOrder(const WindowLayout& layout) {
    std::vector<const Control*> order;
    for (const Control& c : layout.controls) {
        if (c.tabOrder >= 0 && c.takesFocus && !c.hidden) order.push_back(&c);
    }
    // Stable, so controls with equal tab orders keep the order they have in the layout.
    std::stable_sort(order.begin(), order.end(),
                     [](const Control* a, const Control* b) { return a->tabOrder < b->tabOrder; });
    return order;
}

const Control& InitialFocus(const WindowLayout& layout) {
    for (const Control& c : layout.controls) {
        if (c.defaultButton) return c;
    }
    return layout.Find(controls::kOkButton);
}

std::string FailureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

MainWindowPolicy::After MainWindowPolicy::OkClick(const ErrorBox& showError) {
    if (installing_) return After::Stay;
    installing_ = true;
    std::exception_ptr failure;
    try {
        procedure_.BitBtn1Click();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the error box shows, so a close request made while the box is up is granted
    // at once, not deferred.
    installing_ = false;
    if (failure && showError(ErrorBoxText(FailureMessage(failure)))) return After::Abort;
    // The elevated copy carries on with the install; this window goes.
    if (!failure && procedure_.HandedOver()) return After::Close;
    if (closePending_) {
        closePending_ = false;
        return After::Close;
    }
    return After::Stay;
}

bool MainWindowPolicy::CloseRequested() {
    if (!installing_) return true;
    closePending_ = true;
    return false;
}

}  // namespace installer
