// What both front-ends share beyond the layout: focus order and the OK
// button's handling of failures and of a close request during an install.
#include "installer/window_policy.h"

#include <gtest/gtest.h>

#include <new>

#include "tests/installer/fakes.h"

namespace installer::testing {
namespace {

TEST(WindowPolicyTest, FocusWalksTheShownControlsInTabOrder) {
    WindowLayout w = MakeMainWindow({}, "example.org");
    std::vector<std::string> names;
    for (const Control* c : FocusOrder(w)) names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string>{"BitBtn1", "BitBtn2", "CestaEdit"}));
    EXPECT_EQ(InitialFocus(w).name, controls::kOkButton);

    // Tab order decides, not the order the controls were created in.
    for (Control& c : w.controls) {
        if (c.name == controls::kPathEdit) c.tabOrder = 0;
    }
    names.clear();
    for (const Control* c : FocusOrder(w)) names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string>{"CestaEdit", "BitBtn1", "BitBtn2"}));
}

TEST(WindowPolicyTest, EveryNamedControlIsInTheLayout) {
    const WindowLayout w = MakeMainWindow({}, "example.org");
    for (std::string_view name :
         {controls::kFilesList, controls::kImage, controls::kOkButton, controls::kCloseButton,
          controls::kPathLabel, controls::kPathEdit, controls::kBrowseButton,
          controls::kProgressBar, controls::kStartEdit, controls::kCreditsLabel,
          controls::kDirectoryDialog}) {
        EXPECT_NO_THROW(w.Find(name)) << name;
    }
}

TEST(WindowPolicyTest, FailureMessages) {
    EXPECT_EQ(FailureMessage(std::make_exception_ptr(InstallError("Stream write error"))),
              "Stream write error");
    EXPECT_EQ(FailureMessage(std::make_exception_ptr(std::bad_alloc())), "Out of memory");
    EXPECT_EQ(FailureMessage(std::make_exception_ptr(42)), "Unknown failure");
}

struct PolicyRig : ProcedureRig {
    explicit PolicyRig(std::vector<std::string> items)
        : ProcedureRig(std::move(items)), policy(procedure) {}
    MainWindowPolicy policy;
    std::vector<std::string> boxes;  // error box texts shown
    bool abort = false;

    MainWindowPolicy::After Click() {
        return policy.OkClick([this](const std::string& text) {
            boxes.push_back(text);
            return abort;
        });
    }
};

TEST(WindowPolicyTest, FailureShowsTheErrorBoxAndOkOrAbortDecides) {
    for (const bool abort : {false, true}) {
        PolicyRig rig({"a.big"});  // no resource A
        rig.abort = abort;
        EXPECT_EQ(rig.Click(),
                  abort ? MainWindowPolicy::After::Abort : MainWindowPolicy::After::Stay);
        EXPECT_EQ(rig.boxes, std::vector<std::string>{ErrorBoxText("Resource \"A\" not found")});
    }
    PolicyRig ok({"a.big"});
    ok.resources.Add("A");
    EXPECT_EQ(ok.Click(), MainWindowPolicy::After::Stay);
    EXPECT_TRUE(ok.boxes.empty());
}

// Closing the window while files are copied lets the install finish (or
// fail and show its box) and closes the window afterwards; a second OK in
// between does nothing.
TEST(WindowPolicyTest, CloseDuringInstallWaitsForTheProcedure) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing install" : "install");
        PolicyRig rig({"a.big", "c.big"});
        rig.resources.Add("A");
        if (!fail) rig.resources.Add("C");
        bool closedAtOnce = true;
        int events = 0;
        rig.window.onEvents = [&] {
            if (events++ > 0) return;
            closedAtOnce = rig.policy.CloseRequested();
            EXPECT_EQ(rig.Click(), MainWindowPolicy::After::Stay);  // nested OK
        };
        EXPECT_EQ(rig.Click(), MainWindowPolicy::After::Close);
        EXPECT_FALSE(closedAtOnce);
        EXPECT_EQ(rig.boxes.size(), fail ? 1u : 0u);
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "launch fot19_20.bat"), fail ? 0 : 1);
        // Idle again: a close goes through at once, the next OK stays.
        EXPECT_TRUE(rig.policy.CloseRequested());
        rig.window.onEvents = nullptr;
    }
}

}  // namespace
}  // namespace installer::testing
