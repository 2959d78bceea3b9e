// Keys from the host as the editor hands them to the GUI: an empty key takes the character of the
// first checked key held down.
#include "platform/key_state.h"
#include "plugin_frame/generic_vst_plugin_editor.h"

#include <gtest/gtest.h>

#include <set>

namespace qel {
namespace {

std::set<HeldKey> heldKeys;

bool fakeKeyState(HeldKey key)
{
    return heldKeys.count(key) != 0;
}

TEST(HostKeyTest, AnEmptyKeyTakesTheFirstHeldKeyInOrder)
{
    setKeyStateQuery(&fakeKeyState);
    const struct {
        int32_t character;
        unsigned char virt;
        std::set<HeldKey> held;
        bool forwarded;
        int32_t character2; // after resolution
    } cases[] = {
        {0, 0, {HeldKey::Space}, true, ' '},
        {0, 0, {HeldKey::Space, HeldKey::Comma}, true, ','},
        {0, 0, {HeldKey::Comma, HeldKey::Plus, HeldKey::Minus}, true, '-'},
        {0, 0, {HeldKey::Period, HeldKey::Space}, true, '.'},
        {0, 0, {HeldKey::Plus}, true, '+'},
        {0, 0, {}, false, 0},
        // A key with content is handed on as it is, whatever is held.
        {'a', 0, {HeldKey::Space}, true, 'a'},
        {0, vst::VKEY_RETURN, {HeldKey::Space}, true, 0},
        {-5, 0, {HeldKey::Space}, false, -5},
    };
    for (const auto& c : cases) {
        heldKeys = c.held;
        vst::VstKeyCode key{};
        key.character = c.character;
        key.virt = c.virt;
        EXPECT_EQ(resolveHostKey(key), c.forwarded) << c.character << " " << int(c.virt);
        EXPECT_EQ(key.character, c.character2) << c.character << " " << int(c.virt);
    }
    // Without a GUI toolkit's query no key reads as held.
    setKeyStateQuery(nullptr);
    heldKeys = {HeldKey::Space};
    vst::VstKeyCode key{};
    EXPECT_FALSE(resolveHostKey(key));
    EXPECT_FALSE(isKeyHeldDown(HeldKey::Space));
}

} // namespace
} // namespace qel
