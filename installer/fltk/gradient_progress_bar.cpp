#include "installer/fltk/gradient_progress_bar.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace installer {

namespace {
// The two ends of the gradient: the menu-highlight and the highlight colour
// of the classic Windows palette the window was designed with.
constexpr unsigned char kFrom[3] = {51, 153, 255};
constexpr unsigned char kTo[3] = {0, 84, 166};
}  // namespace

GradientProgressBar::GradientProgressBar(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
    box(FL_DOWN_BOX);
    color(FL_WHITE);
}

double GradientProgressBar::Fraction() const {
    if (!(maximum_ > minimum_)) return value_ >= maximum_ ? 1.0 : 0.0;
    return std::clamp((value_ - minimum_) / (maximum_ - minimum_), 0.0, 1.0);
}

void GradientProgressBar::draw() {
    draw_box();
    const int bx = x() + Fl::box_dx(box());
    const int by = y() + Fl::box_dy(box());
    const int bw = w() - Fl::box_dw(box());
    const int bh = h() - Fl::box_dh(box());
    const int filled = static_cast<int>(std::lround(Fraction() * bw));
    for (int i = 0; i < filled; ++i) {
        const double t = bw > 1 ? static_cast<double>(i) / (bw - 1) : 0.0;
        auto mix = [t](int k) {
            return static_cast<unsigned char>(std::lround(kFrom[k] + (kTo[k] - kFrom[k]) * t));
        };
        fl_color(mix(0), mix(1), mix(2));
        fl_yxline(bx + i, by, by + bh - 1);
    }

    char text[16];
    std::snprintf(text, sizeof text, "%d %%", static_cast<int>(std::floor(Fraction() * 100.0)));
    fl_font(FL_HELVETICA_BOLD, 12);
    // Dark text on the empty part, white on the filled part.
    fl_push_clip(bx + filled, by, bw - filled, bh);
    fl_color(FL_BLACK);
    fl_draw(text, bx, by, bw, bh, FL_ALIGN_CENTER);
    fl_pop_clip();
    fl_push_clip(bx, by, filled, bh);
    fl_color(FL_WHITE);
    fl_draw(text, bx, by, bw, bh, FL_ALIGN_CENTER);
    fl_pop_clip();
}

}  // namespace installer
