#include "installer/fltk/fltk_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>

#include "installer/backup_texts.h"
#include "installer/fltk/gradient_progress_bar.h"
#include "installer/fltk/message_box.h"
#include "installer/payload_source.h"
#include "installer/publisher.h"
#include "platform/process.h"

namespace installer {

namespace {

constexpr int kFontSize = 12;

// A button that Enter presses while it has the keyboard focus, as on
// Windows; otherwise Enter goes to the default (OK) button.
class FocusButton : public Fl_Button {
public:
    using Fl_Button::Fl_Button;
    int handle(int event) override {
        if (event == FL_KEYBOARD && Fl::focus() == this &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
};

// The label texts keep Windows line ends in the layout; FLTK breaks at "\n".
std::string DrawnText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

template <typename T>
T* Place(const Control& c) {
    auto* w = new T(c.left, c.top, c.width, c.height);  // owned by the window
    w->labelsize(kFontSize);
    if (c.hidden) w->hide();
    return w;
}

// The layout sizes labels for the Windows font, as auto-sized labels; this
// font may be wider. Grow the label into the design's 8-pixel gap to its
// neighbour, and take a smaller font when even that is not enough, so that
// no text is cut off.
void FitLabel(Fl_Widget& w) {
    const int limit = w.w() + 8;
    for (int size = kFontSize; size >= 9; --size) {
        w.labelsize(size);
        int tw = 0, th = 0;
        w.measure_label(tw, th);
        if (tw + 6 <= limit) {  // labels drawn inside keep 3 pixels each side
            w.size(std::max(w.w(), tw + 6), w.h());
            return;
        }
    }
}

// The default button answers Enter from anywhere in the window.
Fl_Button* MakeButton(const Control& c) {
    if (c.defaultButton) return Place<Fl_Return_Button>(c);
    return Place<FocusButton>(c);
}

}  // namespace

std::string LogFileName(const std::string& startFile) {
    const std::size_t dot = startFile.rfind('.');
    const std::size_t slash = startFile.find_last_of("\\/");
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? startFile.substr(0, dot) : startFile) + ".log";
}

bool LinuxShell::ChangeDirectory(const std::string& path) {
    return platform::ChangeDirectory(path);
}

void LinuxShell::LaunchStartFile(const std::string& name) {
    // The script runs in a process of its own, this program started again
    // with --run-script: a copy of the window's process would carry its
    // display connection and toolkit state. The result is ignored, as the
    // shell launch on Windows is.
    const std::string self = platform::ExecutablePath();
    if (self.empty()) return;
    const char* display = std::getenv("DISPLAY");
    if (display && *display && platform::FindProgram("x-terminal-emulator")) {
        platform::LaunchDetached({"x-terminal-emulator", "-e", self, "--run-script", name});
        return;
    }
    platform::LaunchOptions options;
    options.outputPath = LogFileName(name);
    platform::LaunchDetached({self, "--run-script", name}, options);
}

void LinuxShell::ShowMessage(const std::string& caption, const std::string& text) {
    ShowMessageBox(caption, text, BoxIcon::Warning, {"OK"});
}

bool LinuxShell::Ask(const Question& question) {
    return ShowMessageBox(std::string(kQuestionCaption), QuestionText(question), BoxIcon::Warning,
                          {"Ano", "Ne"}) == 0;
}

void LinuxShell::OpenUrl(const std::string& url) {
    if (platform::FindProgram("xdg-open")) platform::LaunchDetached({"xdg-open", url});
}

MainWindow::MainWindow(const WindowLayout& layout, const ResourceSource& resources,
                       FileSystem& files, const std::optional<std::string>& presetFolder)
    : layout_(layout),
      procedure_(*this, resources, files, shell_,
                 Publisher{std::string(kPublisherDomain), std::string(kPublisherUrl)}, &backup_) {
    procedure_.CheckRightsWith(rights_, {});
    Fl::scheme("gtk+");
    fl_open_display();  // fonts are measured while the window is built
    window_ = std::make_unique<Fl_Double_Window>(layout.clientWidth, layout.clientHeight);
    window_->copy_label(layout.caption.c_str());
    window_->labelsize(kFontSize);

    const std::span<const std::uint8_t> png = LogoPng();
    if (!png.empty()) {
        auto image =
            std::make_unique<Fl_PNG_Image>(nullptr, png.data(), static_cast<int>(png.size()));
        if (image->w() > 0 && image->h() > 0) logo_ = std::move(image);
    }

    for (const Control& c : layout.controls) {
        const int before = window_->children();
        switch (c.kind) {
            case ControlKind::ListBox: {
                filesList_ = Place<Fl_Hold_Browser>(c);
                filesList_->format_char(0);  // names are shown as they are
                filesList_->textsize(kFontSize);
                for (const std::string& item : c.items) filesList_->add(item.c_str());
                break;
            }
            case ControlKind::Image: {
                auto* box = Place<Fl_Box>(c);
                if (logo_) {
                    // Stretched to the box, smoothed.
                    Fl_RGB_Image::RGB_scaling(FL_RGB_SCALING_BILINEAR);
                    logoSmall_.reset(static_cast<Fl_RGB_Image*>(logo_->copy(c.width, c.height)));
                    box->image(logoSmall_.get());
                }
                break;
            }
            case ControlKind::OkButton: {
                Fl_Button* b = MakeButton(c);
                b->copy_label(c.caption.c_str());
                b->callback(
                    [](Fl_Widget*, void* self) { static_cast<MainWindow*>(self)->BitBtn1Click(); },
                    this);
                break;
            }
            case ControlKind::CloseButton: {
                Fl_Button* b = MakeButton(c);
                b->copy_label(c.caption.c_str());
                b->callback([](Fl_Widget*,
                               void* self) { static_cast<MainWindow*>(self)->CloseRequested(); },
                            this);
                break;
            }
            case ControlKind::Label: {
                auto* box = Place<Fl_Box>(c);
                box->copy_label(DrawnText(c.caption).c_str());
                box->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
                FitLabel(*box);
                break;
            }
            case ControlKind::Edit: {
                auto* input = Place<Fl_Input>(c);
                input->textsize(kFontSize);
                input->value(c.text.c_str());
                if (c.name == controls::kPathEdit) cestaEdit_ = input;
                if (c.name == controls::kStartEdit) startEdit_ = input;
                break;
            }
            case ControlKind::SpeedButton: {
                auto* b = Place<Fl_Button>(c);
                b->box(FL_THIN_UP_BOX);
                b->label("@fileopen");
                b->labelcolor(fl_rgb_color(200, 150, 30));
                b->callback([](Fl_Widget*,
                               void* self) { static_cast<MainWindow*>(self)->SpeedButton1Click(); },
                            this);
                break;
            }
            case ControlKind::ProgressBar: {
                progress_ = Place<GradientProgressBar>(c);
                progress_->minimum(c.rangeMin);
                progress_->maximum(c.rangeMax);
                progress_->value(c.position);
                break;
            }
            case ControlKind::DirectoryDialog:
                break;  // made when used
        }
        if (window_->children() > before)
            widgets_[c.name] = window_->child(window_->children() - 1);
    }

    // FLTK moves the focus in child order: the policy's controls take the
    // focus, last and in its order; no other control takes it.
    for (auto& entry : widgets_) entry.second->clear_visible_focus();
    for (const Control* c : FocusOrder(layout)) {
        Fl_Widget* w = widgets_.at(c->name);
        window_->insert(*w, window_->children());
        w->set_visible_focus();
    }
    window_->end();

    if (presetFolder) cestaEdit_->value(presetFolder->c_str());
    // Fixed size; centred on the screen.
    window_->size_range(layout.clientWidth, layout.clientHeight, layout.clientWidth,
                        layout.clientHeight);
    window_->position((Fl::w() - layout.clientWidth) / 2, (Fl::h() - layout.clientHeight) / 2);
    if (logo_) window_->icon(logo_.get());
}

MainWindow::~MainWindow() = default;

int MainWindow::Run() {
    // The system close and Escape come here; Escape closes nothing, as on
    // Windows, where the Close button is no Cancel button.
    window_->callback(
        [](Fl_Widget*, void* self) {
            if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
            static_cast<MainWindow*>(self)->CloseRequested();
        },
        this);
    window_->show();
    widgets_.at(InitialFocus(layout_).name)->take_focus();
    Fl::run();
    return 0;
}

void MainWindow::CloseRequested() {
    if (policy_.CloseRequested()) window_->hide();
}

std::vector<std::string> MainWindow::CatalogueItems() const {
    std::vector<std::string> items;
    for (int i = 1; i <= filesList_->size(); ++i) items.emplace_back(filesList_->text(i));
    return items;
}

std::string MainWindow::TargetFolder() const { return cestaEdit_->value(); }
std::string MainWindow::StartFile() const { return startEdit_->value(); }
void MainWindow::SetProgressMax(double max) { progress_->maximum(max); }
void MainWindow::SetProgressPosition(double position) { progress_->value(position); }
void MainWindow::ProcessEvents() { Fl::check(); }

void MainWindow::BitBtn1Click() {
    const MainWindowPolicy::After after = policy_.OkClick([this](const std::string& text) {
        return ShowMessageBox(layout_.applicationTitle, text, BoxIcon::Error, {"OK", "Abort"}) == 1;
    });
    if (after == MainWindowPolicy::After::Abort) std::exit(0);  // at once, status 0
    if (after == MainWindowPolicy::After::Close) window_->hide();
}

void MainWindow::SpeedButton1Click() {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename())
        cestaEdit_->value(chooser.filename());
}

}  // namespace installer
