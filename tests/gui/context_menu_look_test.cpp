// The context menus' look drawn into images and asked for sizes: row heights and widths, fonts that
// fit their rows, faded disabled rows, highlight, the rounded background, separators and headers.
#include "gui/context_menu_look.h"
#include "gui/gui_system.h"
#include "gui/private_xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qel::ui {
namespace {

// Each test needs the virtual X screen and the GUI system, which are acquired in SetUp and
// released in TearDown. The look starts with a font 12 high and fixed menu colours that the pixel
// checks compare against.
class ContextMenuLookTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Stops at once when the virtual screen is not running, and reports the reason it failed
        // to start.
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        acquireGuiSystem();
        look_.font = juce::Font(12.0f);
        look_.setColour(juce::PopupMenu::textColourId, juce::Colours::white);
        // The highlight colour is the one the disabled-row test expects under a highlighted row,
        // and the header text colour is the one the header-font test draws with.
        look_.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff488c2a));
        look_.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
        look_.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xffaaaaaa));
    }
    void TearDown() override { releaseGuiSystem(); }

    // The arguments of one drawPopupMenuItem call, defaulting to an active, plain row labelled Mm;
    // colour, when set, is the row's own text colour.
    struct Item {
        juce::String text = "Mm";
        bool isSeparator = false;
        bool isActive = true;
        bool isHighlighted = false;
        bool isTicked = false;
        bool hasSubMenu = false;
        const juce::Colour* colour = nullptr;
    };

    // One row drawn on opaque black.
    juce::Image draw(const Item& item, int width = 200, int height = kContextMenuRowHeight)
    {
        // The image starts transparent and is filled black, so strongestInk measures drawn white
        // against a known background.
        juce::Image image(juce::Image::ARGB, width, height, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        look_.drawPopupMenuItem(g, {0, 0, width, height}, item.isSeparator, item.isActive, item.isHighlighted,
                                item.isTicked, item.hasSubMenu, item.text, {}, nullptr, item.colour);
        return image;
    }

    // The strongest white ink within the columns [left, right) of a row drawn over under: 1 for
    // opaque white, 0 where nothing was drawn.
    static float strongestInk(const juce::Image& image, juce::Colour under, int left, int right)
    {
        // Only the red channel is used. White drawn over under raises red from under's red towards
        // 255, so (red - under) / (255 - under) gives the ink's strength; red 166 over black gives
        // about 0.65. under's red must stay below 255, or the division is by zero.
        float best = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = left; x < right; ++x) {
                const float red = image.getPixelAt(x, y).getRed();
                best = std::max(best, (red - under.getRed()) / (255.0f - under.getRed()));
            }
        return best;
    }

    static bool near(juce::Colour a, juce::Colour b)
    {
        // Allows 2 steps per channel for blending that rounds differently.
        return std::abs(a.getAlpha() - b.getAlpha()) <= 2 && std::abs(a.getRed() - b.getRed()) <= 2
               && std::abs(a.getGreen() - b.getGreen()) <= 2 && std::abs(a.getBlue() - b.getBlue()) <= 2;
    }

    static bool sameImages(const juce::Image& a, const juce::Image& b)
    {
        // Assumes both images are the same size, because only a's extent is walked.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    }

    ContextMenuLook look_;
    test::StepDeadline deadline_;
};

TEST_F(ContextMenuLookTest, RowsAskTheirHeightAndAtLeastTheMinimumWidth)
{
    enum Kind { text, separator, header, spacer, drawnSeparator };
    struct Case {
        const char* name;
        Kind kind;
        float fontHeight;
        int minWidth;
        int height;
        int width; // -1: whatever the text needs, but at least minWidth
    };
    // Text rows stay 17 high whatever the font. The toolkit's separator asks 10 high and 50 wide.
    // A header asks the 200 minimum plus a quarter, 250. Spacers and drawn separators keep their
    // constructed height and width 3, whatever the minimum.
    const Case cases[] = {
        {"a small font", text, 6.0f, 0, 17, -1},
        {"a tall font", text, 40.0f, 0, 17, -1},
        {"a short text raised to the minimum", text, 12.0f, 200, 17, 200},
        {"the toolkit's separator", separator, 12.0f, 0, 10, 50},
        {"the toolkit's separator raised to the minimum", separator, 12.0f, 200, 10, 200},
        {"a header widened by a quarter after the minimum", header, 12.0f, 200, 17, 250},
        {"a header in a tall font", header, 40.0f, 0, 17, -1},
        {"a spacer, whatever the minimum", spacer, 12.0f, 200, 5, 3},
        {"a drawn separator, whatever the minimum", drawnSeparator, 12.0f, 200, 20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        look_.font = juce::Font(c.fontHeight);
        look_.minWidth = c.minWidth;
        // Both values start non-zero, so a call that forgets to set either one shows up as a wrong
        // answer.
        int width = 80, height = 16;
        switch (c.kind) {
        case text:
        case separator:
            look_.getIdealPopupMenuItemSize("Ab", c.kind == separator, 0, width, height);
            break;
        case header: {
            CustomHeaderItemComponent row("Ab");
            // The header asks its look for its size, so the look is attached just for the call and
            // detached before row goes away.
            row.setLookAndFeel(&look_);
            row.getIdealSize(width, height);
            row.setLookAndFeel(nullptr);
            break;
        }
        case spacer:
            CustomSpacerItemComponent(5).getIdealSize(width, height);
            break;
        case drawnSeparator:
            CustomSeparatorItemComponent(20).getIdealSize(width, height);
            break;
        }
        EXPECT_EQ(height, c.height);
        if (c.width >= 0) {
            EXPECT_EQ(width, c.width);
        } else {
            // The toolkit's own width: the text and room on both sides, not the minimum.
            EXPECT_GT(width, juce::Font(c.fontHeight).getStringWidth("Ab"));
            EXPECT_LT(width, 400);
        }
    }
}

TEST_F(ContextMenuLookTest, AHeaderWidensTheLooksIdealWidthByAQuarterRoundedDown)
{
    // A look whose rows all ask a fixed width shows the header's own share.
    struct FixedWidthLook : ContextMenuLook {
        int width = 0;
        // Every row asks the same width and a height of 99; the header still answers 17, which
        // shows that it sets its height itself.
        void getIdealPopupMenuItemSize(const juce::String&, bool, int, int& idealWidth, int& idealHeight) override
        {
            idealWidth = width;
            idealHeight = 99;
        }
    };
    // The header asks ideal + ideal / 4 in integer division: 7 + 1 = 8, 3 + 0 = 3, 8 + 2 = 10, 100
    // + 25 = 125.
    const std::pair<int, int> cases[] = {{7, 8}, {3, 3}, {8, 10}, {100, 125}};
    for (const auto& [ideal, asked] : cases) {
        SCOPED_TRACE(ideal);
        FixedWidthLook look;
        look.width = ideal;
        CustomHeaderItemComponent row("x");
        row.setLookAndFeel(&look);
        int width = 0, height = 0;
        row.getIdealSize(width, height);
        row.setLookAndFeel(nullptr);
        EXPECT_EQ(width, asked);
        EXPECT_EQ(height, 17);
    }
}

TEST_F(ContextMenuLookTest, TheShadowFollowsTheFlagAndTheMenuScalesWithItsComponent)
{
    for (const bool shadow : {true, false}) {
        look_.hasShadow = shadow;
        // The drop-shadow flag is set only when hasShadow is set; otherwise no flags at all.
        EXPECT_EQ(look_.getMenuWindowFlags(), shadow ? juce::ComponentPeer::windowHasDropShadow : 0);
        EXPECT_TRUE(look_.shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()));
    }
    // Also pins the toolkit constant to 256, since the flag comparison above relies on it.
    EXPECT_EQ(juce::ComponentPeer::windowHasDropShadow, 256);
}

TEST_F(ContextMenuLookTest, AFontTallerThanTheRowAllowsIsDrawnAtTheRowsLimit)
{
    // A row 17 high allows a font no taller than 17 / 1.3, about 13.08; taller fonts are drawn at
    // that height.
    const float limit = 17.0f / 1.3f;
    struct Case {
        float fontHeight;
        float drawnHeight;
    };
    // 40 and 14 exceed the limit and are drawn as the limit; 10 fits and is drawn as itself.
    const Case cases[] = {{40.0f, limit}, {14.0f, limit}, {10.0f, 10.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontHeight);
        look_.font = juce::Font(c.fontHeight);
        const juce::Image drawn = draw({});
        look_.font = juce::Font(c.drawnHeight);
        EXPECT_TRUE(sameImages(drawn, draw({})));
        // A different height must give different pixels (10 for the clamped cases, the limit for
        // the 10 case), so the comparison is not blind to the font.
        look_.font = juce::Font(c.drawnHeight == limit ? 10.0f : limit);
        EXPECT_FALSE(sameImages(drawn, draw({})));
    }
    // Headers too, in bold.
    look_.font = juce::Font(40.0f);
    CustomHeaderItemComponent header("Mm");
    header.setLookAndFeel(&look_);
    header.setSize(200, 17);
    juce::Image headerImage(juce::Image::ARGB, 200, 17, true);
    {
        juce::Graphics g(headerImage);
        header.paint(g);
    }
    juce::Image expected(juce::Image::ARGB, 200, 17, true);
    {
        juce::Graphics g(expected);
        // The expected header uses the clamped font in bold and the header colour, with the text
        // fitted into columns 6 to 189 of the 17-row strip.
        g.setFont(juce::Font(limit).boldened());
        g.setColour(juce::Colour(0xffaaaaaa));
        g.drawFittedText("Mm", {6, 0, 184, 17}, juce::Justification::centredLeft, 1);
    }
    header.setLookAndFeel(nullptr);
    EXPECT_TRUE(sameImages(headerImage, expected));
}

TEST_F(ContextMenuLookTest, ADisabledRowFadesItsTextTickAndArrowButNotItsHighlight)
{
    // Columns: the tick from 6, the label from 20, the arrow at the right end.
    const int tickColumns[] = {0, 18};
    const int textColumns[] = {20, 80};
    const int arrowColumns[] = {170, 200};
    struct Case {
        const char* name;
        bool isActive;
        bool isHighlighted;
        float ink; // of tick, text and arrow
    };
    // Disabled rows draw tick, text and arrow at 0.3 strength, highlighted or not; the highlight
    // itself keeps its full colour.
    const Case cases[] = {
        {"enabled", true, false, 1.0f},
        {"disabled", false, false, 0.3f},
        {"disabled under the mouse", false, true, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item item;
        item.isActive = c.isActive;
        item.isHighlighted = c.isHighlighted;
        item.isTicked = true;
        item.hasSubMenu = true;
        const juce::Image image = draw(item);
        // The ink is measured against the background the row really has: the highlight colour when
        // highlighted, black otherwise.
        const juce::Colour under = c.isHighlighted ? juce::Colour(0xff488c2a) : juce::Colours::black;
        // The highlight fills the row whole, even for a disabled row; its 2-pixel margins stay.
        EXPECT_EQ(image.getPixelAt(100, 1), under);
        EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::black);
        for (const int* columns : {tickColumns, textColumns, arrowColumns}) {
            SCOPED_TRACE(columns[0]);
            // A 0.02 tolerance absorbs rounding in the blend.
            EXPECT_NEAR(strongestInk(image, under, columns[0], columns[1]), c.ink, 0.02f);
        }
    }
}

TEST_F(ContextMenuLookTest, AnEntrysOwnColourReplacesTheTextColour)
{
    const juce::Colour red(0xffff0000);
    Item item;
    item.colour = &red;
    const juce::Image image = draw(item);
    int reddish = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            // White text would add green, so no green anywhere means only the entry's red was
            // drawn.
            EXPECT_EQ(c.getGreen(), 0);
            // Counting strongly red pixels, more than 5 of them shows that the text was drawn at
            // all.
            reddish += c.getRed() > 200;
        }
    EXPECT_GT(reddish, 5);
}

TEST_F(ContextMenuLookTest, TheBackgroundIsARoundedOutlinedShapeOnATransparentWindow)
{
    // The window's own background is transparent while the shape is filled with backgroundColour,
    // so the corners outside the rounding stay fully transparent.
    look_.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    look_.backgroundColour = juce::Colour(0xff333333);
    juce::Image image(juce::Image::ARGB, 120, 60, true);
    {
        juce::Graphics g(image);
        look_.drawPopupMenuBackground(g, 120, 60);
    }
    // exact checks single-colour pixels, halfOutline a pixel only partly covered by the line, and
    // outlineOverFill the line blended onto the fill.
    enum Expect { exact, halfOutline, outlineOverFill };
    struct Case {
        const char* name;
        int x, y;
        Expect expect;
        juce::uint32 argb;
    };
    const Case cases[] = {
        {"outside the rounded corner", 1, 1, exact, 0x00000000},
        {"the middle", 60, 30, exact, 0xff333333},
        {"just inside the outline", 3, 30, exact, 0xff333333},
        {"the window's left edge: the outer half of the line", 0, 30, halfOutline, 0},
        {"the outline's left side", 1, 30, outlineOverFill, 0},
        {"the outline's bottom", 60, 58, outlineOverFill, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Colour pixel = image.getPixelAt(c.x, c.y);
        switch (c.expect) {
        case exact:
            EXPECT_EQ(pixel.getARGB(), c.argb);
            break;
        case halfOutline:
            EXPECT_GT(pixel.getAlpha(), 0x40);
            EXPECT_LT(pixel.getAlpha(), 0xc0);
            // Although only partly covered, the pixel reads about 0x80 red.
            EXPECT_NEAR(pixel.getRed(), 0x80, 2);
            break;
        case outlineOverFill:
            EXPECT_EQ(pixel.getAlpha(), 0xff);
            // The red lies between the fill's 0x33 and 0x80, and equal red and blue keep the pixel
            // grey.
            EXPECT_GT(pixel.getRed(), 0x40);
            EXPECT_LT(pixel.getRed(), 0x80);
            EXPECT_EQ(pixel.getRed(), pixel.getBlue());
            break;
        }
    }
}

TEST_F(ContextMenuLookTest, SeparatorsDrawTheirLinesAtTheirPlaces)
{
    const juce::Colour background(0xff404040);
    // The expected line rows are black at alpha 0x33 and white at alpha 0x66 laid over the grey
    // background.
    const juce::Colour dark = background.overlaidWith(juce::Colour(0x33000000));
    const juce::Colour light = background.overlaidWith(juce::Colour(0x66ffffff));
    {
        SCOPED_TRACE("the toolkit's separator, 10 pixels: a dark row at 4, a light one at 5, 5 pixels in");
        juce::Image image(juce::Image::ARGB, 100, 10, true);
        juce::Graphics g(image);
        g.fillAll(background);
        look_.drawPopupMenuItem(g, {0, 0, 100, 10}, true, true, false, false, false, {}, {}, nullptr, nullptr);
        for (int y = 0; y < 10; ++y) {
            SCOPED_TRACE(y);
            // Only rows 4 and 5 change; columns 5 to 94 carry the lines, and columns 4 and 95 stay
            // background, so the lines stop 5 pixels short of each end.
            const juce::Colour want = y == 4 ? dark : y == 5 ? light : background;
            EXPECT_TRUE(near(image.getPixelAt(50, y), want));
            EXPECT_TRUE(near(image.getPixelAt(5, y), want));
            EXPECT_TRUE(near(image.getPixelAt(94, y), want));
            EXPECT_EQ(image.getPixelAt(4, y), background);
            EXPECT_EQ(image.getPixelAt(95, y), background);
        }
    }
    {
        SCOPED_TRACE("a drawn separator, 20 pixels: grey through the middle");
        // The drawn separator is painted straight onto a transparent image, so every row outside
        // its line keeps alpha 0.
        CustomSeparatorItemComponent row(20);
        row.setSize(100, 20);
        juce::Image image(juce::Image::ARGB, 100, 20, true);
        juce::Graphics g(image);
        row.paint(g);
        for (int y = 0; y < 20; ++y) {
            SCOPED_TRACE(y);
            const juce::Colour pixel = image.getPixelAt(50, y);
            // Rows 9 and 10 are the middle of the 20 rows.
            if (y == 9 || y == 10) {
                EXPECT_GT(pixel.getAlpha(), 100);
                EXPECT_NEAR(pixel.getRed(), 0x80, 2);
                EXPECT_NEAR(pixel.getBlue(), 0x80, 2);
            } else {
                EXPECT_EQ(pixel.getAlpha(), 0);
            }
        }
    }
}

} // namespace
} // namespace qel::ui
