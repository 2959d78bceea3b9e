// The instrument's own editor as a host shows it: the staged plug-in in the test host's window on
// the private Xvfb, its controls in the product's font (a screenshot is kept), a drag with xdotool
// that the host sees as an edit of one parameter, and host automation shown at the next tick.
#include "gui/host_idle.h"
#include "gui/private_xvfb.h"
#include "gui/x_windows.h"
#include "platform/vst2/vst2_interface.h"
#include "support/test_support.h"
#include "vst2_host/vst2_test_host.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qel::tools {
namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 560;
// product/app.lua's grid: six columns of 148 x 127 below a 44 pixel title, 8 pixels apart.
struct Box {
    int x, y, w, h;
};
Box controlBox(int parameter) // 1-based
{
    const int column = (parameter - 1) % 6;
    const int row = (parameter - 1) / 6;
    return {8 + column * 148, 44 + row * 127, 140, 119};
}
constexpr int kCutoff = 10; // "Cutoff", the tenth parameter of product/korvex_2_params.lua
constexpr unsigned kNameColour = 0xB8C0CC;

class ProductEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
        setenv("KORVEX_PROGRAM_FILES", KORVEX_PROGRAM_FILES_DIR, 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    }

    std::vector<unsigned> screenshot() { return x_.capture(host_.editorWindow(), kWidth, kHeight); }

    // The pixels of a box of the editor.
    static std::vector<unsigned> part(const std::vector<unsigned>& pixels, Box box)
    {
        std::vector<unsigned> cut;
        for (int y = box.y; y < box.y + box.h; ++y)
            for (int x = box.x; x < box.x + box.w; ++x)
                cut.push_back(pixels[static_cast<std::size_t>(y * kWidth + x)]);
        return cut;
    }

    // The edit requests the plug-in made of the host, in order: "begin <index>", "automate <index>
    // <value>", "end <index>".
    std::vector<std::string> editRequests() const
    {
        std::vector<std::string> edits;
        for (const HostRequest& request : host_.requests()) {
            const std::string index = std::to_string(request.index);
            if (request.opcode == vst::audioMasterBeginEdit)
                edits.push_back("begin " + index);
            else if (request.opcode == vst::audioMasterAutomate)
                edits.push_back("automate " + index + " " + std::to_string(request.opt));
            else if (request.opcode == vst::audioMasterEndEdit)
                edits.push_back("end " + index);
        }
        return edits;
    }

    // Plays xdotool while the host idles its editor, as a host's GUI thread does meanwhile.
    void xdotool(const std::string& command)
    {
        const test::CommandResult result =
            test::runCommandWhile(test::withTimeLimit(command + " 2>&1"), [&] { host_.runEditor(0.01); });
        EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
    }

    // Whether every control shows its name in the name's colour and a value below it.
    static bool everyControlShown(const std::vector<unsigned>& pixels, int parameters)
    {
        if (pixels.size() != static_cast<std::size_t>(kWidth * kHeight))
            return false;
        for (int i = 1; i <= parameters; ++i) {
            const Box box = controlBox(i);
            const std::vector<unsigned> name = part(pixels, {box.x + 6, box.y + 8, box.w - 12, 20});
            const std::vector<unsigned> value = part(pixels, {box.x + 6, box.y + 34, box.w - 12, 26});
            if (std::count(name.begin(), name.end(), kNameColour) < 10
                || std::count_if(value.begin(), value.end(), [](unsigned p) { return (p & 0xFF) > 0xC0; }) < 10)
                return false;
        }
        return true;
    }

    Vst2TestHost host_;
    test::XWindows x_;
    test::StepDeadline deadline_;
};

TEST_F(ProductEditorTest, ShowsEveryParameterAndTurnsADragIntoAnEditTheHostSees)
{
    deadline_.step("loading the staged plug-in and opening its editor");
    std::string error;
    ASSERT_TRUE(host_.load(KORVEX_STAGED_PLUGIN, &error)) << error;
    host_.dispatch(vst::effOpen);
    const int parameters = host_.effect()->numParams;
    ASSERT_EQ(parameters, 22);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host_.openEditor(&error)) << error;
    // The editor's first paint: the panel with every control, however late a loaded machine paints.
    ASSERT_TRUE(x_.connected());
    std::vector<unsigned> shown;
    EXPECT_TRUE(test::idleUntil(host_, [&] {
        shown = screenshot();
        return everyControlShown(shown, parameters);
    })) << test::neverCame("the painted editor");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("font file not found"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("could not load font data"), std::string::npos) << printed;

    deadline_.step("taking the screenshot");
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kWidth * kHeight));
    {
        juce::Image image(juce::Image::RGB, kWidth, kHeight, false);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                image.setPixelAt(x, y, juce::Colour(0xFF000000u | shown[static_cast<std::size_t>(y * kWidth + x)]));
        const juce::File file(juce::String(testing::TempDir()) + "korvex_2_editor_" + juce::String(getpid()) + ".png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        ASSERT_TRUE(stream.openedOk());
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
        std::printf("the editor's screenshot: %s\n", file.getFullPathName().toRawUTF8());
    }
    // Every control has its name drawn in the name's colour, and a value below it.
    for (int i = 1; i <= parameters; ++i) {
        SCOPED_TRACE(host_.parameterName(i - 1));
        const Box box = controlBox(i);
        const std::vector<unsigned> name = part(shown, {box.x + 6, box.y + 8, box.w - 12, 20});
        EXPECT_GE(std::count(name.begin(), name.end(), kNameColour), 10);
        const std::vector<unsigned> value = part(shown, {box.x + 6, box.y + 34, box.w - 12, 26});
        EXPECT_GE(std::count_if(value.begin(), value.end(), [](unsigned p) { return (p & 0xFF) > 0xC0; }), 10);
    }

    deadline_.step("dragging the cutoff control up with xdotool");
    const Box cutoff = controlBox(kCutoff);
    const float before = host_.getParameter(kCutoff - 1);
    const std::vector<unsigned> valueBefore = part(shown, {cutoff.x + 6, cutoff.y + 34, cutoff.w - 12, 26});
    host_.clearRequests();
    const std::string window = std::to_string(host_.editorWindow());
    const int x = cutoff.x + cutoff.w / 2;
    const int y = cutoff.y + cutoff.h / 2;
    xdotool("xdotool sleep 0.3 mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)
            + " sleep 0.1 mousedown 1 sleep 0.1 mousemove --window " + window + " " + std::to_string(x) + " "
            + std::to_string(y - 20) + " sleep 0.1 mousemove --window " + window + " " + std::to_string(x) + " "
            + std::to_string(y - 50) + " sleep 0.1 mouseup 1");
    // The drag's events are handled as the host idles: its end is the last request.
    EXPECT_TRUE(test::idleUntil(host_, [&] { return !host_.requestsWithOpcode(vst::audioMasterEndEdit).empty(); }))
        << test::neverCame("the drag's end edit");
    const std::vector<HostRequest> begins = host_.requestsWithOpcode(vst::audioMasterBeginEdit);
    const std::vector<HostRequest> automations = host_.requestsWithOpcode(vst::audioMasterAutomate);
    const std::vector<HostRequest> ends = host_.requestsWithOpcode(vst::audioMasterEndEdit);
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_GE(automations.size(), 1u);
    EXPECT_EQ(begins[0].index, kCutoff - 1);
    EXPECT_EQ(ends[0].index, kCutoff - 1);
    for (const HostRequest& request : automations)
        EXPECT_EQ(request.index, kCutoff - 1);
    // Begin, the automation, end: in that order among the requests.
    const std::vector<std::string> edits = editRequests();
    EXPECT_EQ(edits.front(), "begin " + std::to_string(kCutoff - 1));
    EXPECT_EQ(edits.back(), "end " + std::to_string(kCutoff - 1));
    const float after = host_.getParameter(kCutoff - 1);
    EXPECT_GT(after, before + 0.1f) << "a drag of 50 pixels up is a quarter of the range";
    EXPECT_FLOAT_EQ(automations.back().opt, after);
    const Box valueBox{cutoff.x + 6, cutoff.y + 34, cutoff.w - 12, 26};
    EXPECT_TRUE(test::idleUntil(host_, [&] { return part(screenshot(), valueBox) != valueBefore; }))
        << test::neverCame("the value shown following the drag");

    deadline_.step("automating the cutoff from the host");
    host_.setParameter(kCutoff - 1, before);
    EXPECT_TRUE(test::idleUntil(host_, [&] { return part(screenshot(), valueBox) == valueBefore; }))
        << test::neverCame("the host's value shown after a timer tick");
    // The editor's timer has ticked since the drag ended and since the host's own change: the edit
    // requests are still those of the drag, with no automation that answers the host's change.
    EXPECT_EQ(editRequests(), edits) << "requests after the drag's end edit";

    deadline_.step("closing the plug-in");
    host_.close();
}

} // namespace
} // namespace qel::tools
