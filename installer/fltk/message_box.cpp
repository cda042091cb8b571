/*
 * Builds a modal window around a measured text, runs its own event loop until that window is
 * hidden, and returns an index into the caller's buttons. The result lives in a local variable
 * that the button callbacks reach through the window's user data, so the function has to stay in
 * its loop as long as a callback can fire.
 */
#include "installer/fltk/message_box.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace installer {

namespace {
constexpr int kMargin = 12;
constexpr int kIcon = 36;
constexpr int kButtonW = 80;
constexpr int kButtonH = 26;
constexpr int kFontSize = 13;
}  // namespace

int ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                   const std::vector<std::string>& buttons) {
    // Measure the text to size the box.
    fl_font(FL_HELVETICA, kFontSize);
    // A width of 0 on entry tells fl_measure not to wrap, so the text breaks only at its own
    // newlines.
    int tw = 0, th = 0;
    fl_measure(text.c_str(), tw, th, 0);
    tw = std::max(tw + 16, 200);  // slack for the font the box ends up with
    // At least as high as the icon, so the button row stays below both.
    th = std::max(th, kIcon);
    const int count = static_cast<int>(buttons.size());
    const int buttonsW = count * kButtonW + (count - 1) * 8;
    // The wider of the two rows wins. A short text with one button gives 3 * 12 + 36 + 200 = 272
    // across, and 3 * 12 + 36 + 26 = 98 high when it is no taller than the icon.
    const int w = std::max(kMargin * 3 + kIcon + tw, kMargin * 2 + buttonsW);
    const int h = kMargin * 3 + th + kButtonH;

    // Widgets constructed from here to end() become children of this window. They are declared
    // after it, so they are destroyed first and take themselves out of it before it goes.
    Fl_Window box(w, h);
    box.copy_label(caption.c_str());
    box.set_modal();

    Fl_Box sign(kMargin, kMargin, kIcon, kIcon, icon == BoxIcon::Warning ? "!" : "X");
    sign.box(FL_THIN_UP_BOX);
    sign.labelfont(FL_TIMES_BOLD);
    sign.labelsize(30);
    sign.color(FL_WHITE);
    sign.labelcolor(icon == BoxIcon::Warning ? fl_rgb_color(190, 130, 0) : FL_RED);

    Fl_Box message(kMargin * 2 + kIcon, kMargin, tw, th);
    message.copy_label(text.c_str());
    message.labelsize(kFontSize);
    message.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);

    // Starts at the last index, so hiding the window without a button press already gives the
    // right answer.
    int pressed = count - 1;
    std::vector<std::unique_ptr<Fl_Button>> widgets;
    int bx = (w - buttonsW) / 2;
    for (int i = 0; i < count; ++i) {
        const int by = h - kMargin - kButtonH;
        if (i == 0)
            widgets.push_back(std::make_unique<Fl_Return_Button>(bx, by, kButtonW, kButtonH));
        else
            widgets.push_back(std::make_unique<Fl_Button>(bx, by, kButtonW, kButtonH));
        widgets.back()->copy_label(buttons[static_cast<std::size_t>(i)].c_str());
        // Each button stores its index in the box's result and closes it.
        widgets.back()->callback(
            [](Fl_Widget* b, void* index) {
                // The lambda captures nothing, since FLTK takes a plain function pointer. The
                // index therefore travels in the callback argument, and the result's address comes
                // from the window.
                Fl_Window* self = b->window();
                *static_cast<int*>(self->user_data()) =
                    static_cast<int>(reinterpret_cast<std::intptr_t>(index));
                self->hide();
            },
            reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
        bx += kButtonW + 8;
    }
    box.user_data(&pressed);
    // Set without a data argument, which leaves the user data on `pressed`; passing one here would
    // replace that pointer.
    box.callback([](Fl_Widget* win, void*) { win->hide(); });  // Escape / close: last button
    box.end();
    box.position((Fl::w() - w) / 2, (Fl::h() - h) / 2);
    box.show();
    while (box.shown()) Fl::wait();
    return pressed;
}

}  // namespace installer
