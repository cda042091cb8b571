/*
 * Checks the main window's description as data, without opening a window. Each test builds a
 * layout with MakeMainWindow and looks controls up by name or walks through the whole list.
 * Covered are fixed texts and sizes, the geometry of visible controls, the focus order and the
 * line structure of the credits.
 */
#include "installer/layout.h"

#include <gtest/gtest.h>

#include <set>

namespace installer {
namespace {

TEST(LayoutTest, WindowAndCatalogue) {
    const std::string_view catalogue[] = {"15610.big", "fot19_20.bat"};
    const WindowLayout w = MakeMainWindow(catalogue, "nhl.example");
    EXPECT_EQ(w.caption, "Instalace Addonů do NHL 09 - (nhl.example)");
    EXPECT_EQ(w.clientWidth, 599);
    EXPECT_EQ(w.clientHeight, 250);
    EXPECT_FALSE(w.resizable);
    EXPECT_EQ(w.Find("FilesList").items, (std::vector<std::string>{"15610.big", "fot19_20.bat"}));
    EXPECT_EQ(w.Find("StartEdit").text, "fot19_20.bat");
    EXPECT_EQ(w.Find("CestaEdit").text, "H:\\Origin\\NHL 09");
    // Looking up an unknown name throws, so a renamed control fails a test at the lookup.
    EXPECT_THROW(w.Find("Nothing"), std::out_of_range);
}

// What the user sees must fit in the window without overlaps, the hidden
// data controls must stay hidden, and the focus order must be unambiguous.
TEST(LayoutTest, VisibleControlsFitFocusOrderDefaultButton) {
    const WindowLayout w = MakeMainWindow({}, "example.org");
    std::vector<const Control*> visible;
    std::set<int> tabOrders;
    int defaults = 0;
    for (const Control& c : w.controls) {
        // Checked before hidden controls are skipped, so these need a unique order too. Negative
        // values are left out and may repeat.
        if (c.tabOrder >= 0) {
            EXPECT_TRUE(tabOrders.insert(c.tabOrder).second) << c.name;
        }
        defaults += c.defaultButton;
        // Hidden controls and the directory dialog take no room in the window, so their positions
        // are not checked.
        if (c.hidden || c.kind == ControlKind::DirectoryDialog) continue;
        EXPECT_GE(c.left, 0) << c.name;
        EXPECT_GE(c.top, 0) << c.name;
        EXPECT_LE(c.left + c.width, w.clientWidth) << c.name;
        EXPECT_LE(c.top + c.height, w.clientHeight) << c.name;
        for (const Control* o : visible) {
            // Two rectangles are apart when one ends at or before the other's start in either
            // direction. Touching is allowed: left 10 with width 20 ends at 30, where a neighbour
            // may begin.
            const bool apart = c.left >= o->left + o->width || o->left >= c.left + c.width ||
                               c.top >= o->top + o->height || o->top >= c.top + c.height;
            EXPECT_TRUE(apart) << c.name << " overlaps " << o->name;
        }
        visible.push_back(&c);
    }
    EXPECT_EQ(defaults, 1);
    EXPECT_TRUE(w.Find("BitBtn1").defaultButton);
    std::set<std::string> hidden;
    for (const Control& c : w.controls) {
        if (c.hidden) hidden.insert(c.name);
    }
    // Comparing whole sets catches a control hidden by mistake as well as one that has become
    // visible.
    EXPECT_EQ(hidden, (std::set<std::string>{"FilesList", "StartEdit"}));
}

TEST(LayoutTest, CreditsLabelHasSevenCrLfLines) {
    const WindowLayout w = MakeMainWindow({}, "example.org");
    const std::string& caption = w.Find("Label2").caption;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each step skips the two characters of the break: in "a\r\nb" it is found at 1 and the next
    // line starts at 3. The text after the last break is added below, so seven lines mean six
    // breaks.
    for (std::size_t pos; (pos = caption.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(caption.substr(start, pos - start));
    lines.push_back(caption.substr(start));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Dizez 2019/20");
    EXPECT_EQ(lines[1], std::string(27, '*'));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Autoři:");
    EXPECT_EQ(lines[4], "");
    EXPECT_FALSE(lines[5].empty());
    EXPECT_EQ(lines[6].rfind("Ostatní - ", 0), 0u);
    EXPECT_EQ(caption.find('\n', 0), caption.find("\r\n") + 1);  // no bare line feeds
}

}  // namespace
}  // namespace installer
