// The scripts' tree view on the private Xvfb: titles in upper case, folders with their arrows, a
// tick, and the ellipsis circle of the selected row, in fonts found through ".qellink" files (a
// screenshot is kept).
#include "gui/lua_fonts.h"
#include "gui/shown_component.h"
#include "gui/tree_view.h"
#include "gui/x_windows.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel {
namespace {

// Builds the tree once showTree() runs: the view goes on the main component at (10, 10), 260 by
// 220, under a root whose two title sections are Sounds (Bass with the circle, then Lead) and Kits
// (Drums open, Loops closed). Colours are written as 0xRRGGBBAA, and the checks below read the
// same values as ARGB, such as 0xFF202020 for the background.
const char* const kScript = R"(
function item(text, fields)
  local i = platformGUI.SylvarinTreeViewItem()
  i.text = text
  for k, v in pairs(fields or {}) do i[k] = v end
  return i
end
function showTree()
  view = platformGUI.SylvarinTreeView{
    itemHeight = 20, itemTextFontName = 'DejaVuSans.ttf', itemTextFontHeight = 13,
    titleTextFontName = 'DejaVuSans-Bold.ttf', titleTextFontHeight = 12, titleIsUpperCase = true,
    titleTextColor = 0x8FB0D0FF, backgroundColor = 0x202020FF, selectionColor = 0x1F4B6AFF}
  view:SetParentUnsafe(platformGUI.getMainComponentRef())
  view:SetBounds(10, 10, 260, 220)
  view:SetVisible(true)
  local sounds = item('Sounds', {isTitle = true, isContainer = true, sub = {
    item('Bass', {data = 'bass', needsEllipsisCircle = true}), item('Lead', {data = 'lead'})}})
  local kits = item('Kits', {isTitle = true, isContainer = true, sub = {
    item('Drums', {isContainer = true, sub = {item('Kick')}}), item('Loops', {isContainer = true, initialOpen = false,
      sub = {item('Hidden')}})}})
  view:SetRoot(item('root', {isContainer = true, sub = {sounds, kits}}), false)
  view:SelectItemWithData('bass')
  view:CheckItemWithData('lead')
end
)";

// The holder, the component and the captured screen share this size, so the screenshot has kWidth
// * kHeight pixels, with index py * kWidth + px.
constexpr int kWidth = 300, kHeight = 250;

class TreeViewScreenTest : public test::ShownComponentTest {
protected:
    // The font path must point at the link folder before showTree() names the DejaVu files, which
    // exist there only as ".qellink" files holding the folder to look in.
    void SetUp() override
    {
        // The font folder holds only links to Debian's DejaVu fonts.
        fonts_ = juce::File(juce::String(testing::TempDir()) + "korvex_2_tree_fonts_" + juce::String(getpid()));
        // The folder name carries the process id. Deleting it first clears whatever an earlier run
        // with the same id left, so createDirectory starts from an empty folder.
        fonts_.deleteRecursively();
        ASSERT_TRUE(fonts_.createDirectory());
        for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
            ASSERT_TRUE(fonts_.getChildFile(juce::String(name) + ".qellink").replaceWithText("/usr/share/fonts/truetype/dejavu\n"));
        FontFactory::SetFontPath(fonts_.getFullPathName().toStdString());
        ASSERT_NO_FATAL_FAILURE(showComponent(
            kScript, {.holderWidth = kWidth, .holderHeight = kHeight, .width = kWidth, .height = kHeight, .settle = 50},
            "the test's steps"));
    }
    void TearDown() override
    {
        // The global is dropped and collected while the component is still shown, and the fonts
        // folder goes last.
        runLuaString(L, "view = nil collectgarbage()", 0);
        hideComponent();
        fonts_.deleteRecursively();
    }

    juce::File fonts_;
};

TEST_F(TreeViewScreenTest, TheScreenshotShowsTitlesArrowsATickAndTheEllipsisCircle)
{
    ASSERT_TRUE(runLuaString(L, "showTree()", 0));
    // Both names resolve through their links to the same family: the bold file reports "DejaVu
    // Sans" as well.
    const juce::Font* itemFont = FontFactory::GetFont("DejaVuSans.ttf", 13.0f, 0);
    EXPECT_EQ(itemFont->getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ(FontFactory::GetFont("DejaVuSans-Bold.ttf", 12.0f, 0)->getTypefaceName(), "DejaVu Sans");

    deadline_.step("taking the screenshot");
    // The OR with 0xFF000000 below gives each captured pixel full alpha.
    const std::vector<unsigned> shown = settledScreen(kWidth, kHeight);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kWidth * kHeight));
    {
        juce::Image image(juce::Image::RGB, kWidth, kHeight, false);
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px)
                image.setPixelAt(px, py, juce::Colour(0xFF000000u | shown[static_cast<std::size_t>(py * kWidth + px)]));
        const juce::File file(juce::String(testing::TempDir()) + "korvex_2_tree_view_" + juce::String(getpid()) + ".png");
        // FileOutputStream appends to an existing file, so an old screenshot is deleted first.
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
        std::printf("the tree view's screenshot: %s\n", file.getFullPathName().toRawUTF8());
    }

    // Pixels by the view's content coordinates (the view sits at 10, 10).
    const auto at = [&](int cx, int cy) { return juce::Colour(0xFF000000u | shown[static_cast<std::size_t>((cy + 10) * kWidth + cx + 10)]); };
    // Counts the pixels of area, in content coordinates, that pass test. The (23, 0, 100, 20) area
    // of SOUNDS gives at most 2000.
    const auto count = [&](juce::Rectangle<int> area, auto&& test) {
        int n = 0;
        for (int cy = area.getY(); cy < area.getBottom(); ++cy)
            for (int cx = area.getX(); cx < area.getRight(); ++cx)
                n += test(at(cx, cy)) ? 1 : 0;
        return n;
    };
    const juce::Colour background(0xFF202020), selection(0xFF1F4B6A);
    // Green is not compared: a pixel counts as drawn when its red or blue is more than 24 away
    // from the background's 0x20.
    const auto drawn = [&](juce::Colour c) { return std::abs(c.getRed() - background.getRed()) > 24 || std::abs(c.getBlue() - background.getBlue()) > 24; };
    const auto light = [](juce::Colour c) { return c.getRed() > 0xB0 && c.getGreen() > 0xB0 && c.getBlue() > 0xB0; };
    // The title colour 0x8FB0D0 passes, since 0xD0 exceeds 0x8F by 65. The background and any grey
    // do not.
    const auto titleBlue = [](juce::Colour c) { return c.getBlue() > c.getRed() + 30; };

    // Rows of 20: SOUNDS [0, 20), Bass [20, 40) selected, Lead [40, 60) ticked, KITS [60, 98) with
    // 18 of spacing, Drums [98, 118) open, Kick [118, 138), Loops [138, 158) closed.
    EXPECT_EQ(at(5, 5), background);
    EXPECT_GT(count({23, 0, 100, 20}, titleBlue), 20) << "the title SOUNDS";
    EXPECT_GT(count({12, 0, 11, 20}, drawn), 3) << "the arrow of SOUNDS";
    EXPECT_EQ(count({0, 60, 260, 18}, drawn), 0) << "the spacing above KITS";
    EXPECT_GT(count({23, 78, 100, 20}, titleBlue), 20) << "the title KITS";
    // Drums and Loops sit one level below the titles, so their arrows start 5 pixels further right
    // than the arrow of SOUNDS at 12.
    EXPECT_GT(count({12 + 5, 98, 11, 20}, drawn), 3) << "the arrow of Drums";
    EXPECT_GT(count({12 + 5, 138, 11, 20}, drawn), 3) << "the arrow of Loops";
    // Lead's tick area spans x 17 to 26 and y 46 to 53, inside its row [40, 60).
    EXPECT_GT(count({17, 46, 9, 7}, drawn), 4) << "the tick of Lead";
    EXPECT_GT(count({28, 40, 60, 20}, light), 20) << "the text of Lead";
    // The selected row and its ellipsis circle (14 across, 5 from the right end: 241 to 255 over
    // 23 to 37), its middle dot in the selected text's white.
    EXPECT_EQ(at(150, 30), selection);
    EXPECT_EQ(at(248, 26), selection) << "inside the circle, above the dots";
    EXPECT_TRUE(light(at(248, 30))) << "the middle dot";
    EXPECT_TRUE(light(at(244, 30))) << "the left dot";
    // This is the top two rows of the circle. The selection's red is only 0x1F, so a red above
    // 0x80 comes from the outline.
    EXPECT_GT(count({241, 23, 14, 2}, [](juce::Colour c) { return c.getRed() > 0x80; }), 2) << "the circle's outline";
    // Loops ends at 158, so the area from 160 down to the view's bottom at 220 must be untouched
    // background.
    EXPECT_EQ(count({0, 160, 260, 60}, drawn), 0) << "below the last row";
}

} // namespace
} // namespace qel
