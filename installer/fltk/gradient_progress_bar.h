// A progress bar with a floating-point range, a horizontal gradient fill and
// its percentage in bold.
#pragma once

#include <FL/Fl_Widget.H>

namespace installer {

class GradientProgressBar : public Fl_Widget {
public:
    GradientProgressBar(int x, int y, int w, int h);

    void minimum(double v) { SetAndRedraw(minimum_, v); }
    void maximum(double v) { SetAndRedraw(maximum_, v); }
    void value(double v) { SetAndRedraw(value_, v); }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }

    // Share of the bar that is filled, 0 to 1. A range that is empty or
    // reversed (an empty catalogue sets the maximum to -1) counts as full
    // once the value has reached the maximum.
    double Fraction() const;

protected:
    void draw() override;

private:
    void SetAndRedraw(double& field, double v) {
        if (field != v) {
            field = v;
            redraw();
        }
    }
    double minimum_ = 0, maximum_ = 100, value_ = 0;
};

}  // namespace installer
