// The page is served with the device screen already in it.
#include "core/app/first_frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

// Six bits per digit enter at the low end of bits, and a byte leaves as soon as eight are waiting.
// "QUJD" is 16, 20, 9, 3, which regroups to 0x41 0x42 0x43, "ABC". Bits already written out stay
// in the upper part of the word; the cast to unsigned char cuts them away.
std::vector<unsigned char> from_base64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        // Padding marks the end of the data, so the two or four bits still waiting are dropped
        // instead of becoming a byte.
        if (c == '=') break;
        bits = (bits << 6) | static_cast<unsigned>(digits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return out;
}

// PNG stores its integers with the highest byte first. The caller has to make sure that at + 3 is
// inside the vector, since operator[] checks nothing.
unsigned be32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

TEST(FirstFrame, TheScreenImageAloneGetsTheFrame) {
    const std::string src = R"( src="data:image/png;base64,QUJD")";
    struct Case {
        std::string html, expected;
    } cases[] = {
        {R"(<img id="screen" alt="屏">)", R"(<img id="screen")" + src + R"( alt="屏">)"},
        {R"(<img id="logo"><img id="screen">)", R"(<img id="logo"><img id="screen")" + src + ">"},
        {"<p>no screen here</p>", "<p>no screen here</p>"},
        {R"(<img id="screen" src="a.png">)", R"(<img id="screen" src="a.png">)"},  // a named source stays
        {R"(<img id="screen")", R"(<img id="screen")"},                            // a tag never closed
    };
    for (const auto& c : cases) EXPECT_EQ(page_with_screen(c.html, "QUJD"), c.expected) << c.html;
}

TEST(FirstFrame, CurrentScreenIsA400By300PngAndMovesNothingOn) {
    App app{Folders{}};
    // A start time one minute back makes the steps of the flash overdue, so a single advance()
    // would already add log lines.
    const auto flash_start = FlashClock::now() - std::chrono::minutes(1);
    {
        // A word carousel one tick before its next word, and a simulated flash whose whole run is due.
        auto state = app.state.lock();
        ASSERT_TRUE(state);
        (*state)->sim = SimState::start(FirmwareKind::Word);
        (*state)->sim.index = 5;
        // The word changes on the 40th step; 39 steps leave the index at 5, where one stray tick
        // would show.
        for (int i = 0; i < 39; ++i) (*state)->sim.carousel_step();
        ASSERT_EQ((*state)->sim.index, 5u);
        (*state)->flash = FlashSession::start("/firmware/word.bin", "COM3", FlashMode::App, false, flash_start);
    }
    SimState before;
    std::size_t logs_before = 0;
    {
        // The guard ends with this block, so the lock is free again when the picture is drawn.
        auto state = app.state.lock();
        before = (*state)->sim;
        logs_before = (*state)->flash.logs.size();
    }
    auto png = current_screen_png(app);
    ASSERT_TRUE(png) << png.error();
    const auto bytes = from_base64(*png);
    // Eight signature bytes, the chunk length and "IHDR" fill 0 to 15; the width sits at 16 and
    // the height at 20, so 24 bytes are needed.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    EXPECT_EQ(be32(bytes, 16), 400u);
    EXPECT_EQ(be32(bytes, 20), 300u);
    auto state = app.state.lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->sim.index, before.index);
    EXPECT_EQ((*state)->sim.ticks, before.ticks);
    EXPECT_EQ((*state)->sim.phase, before.phase);
    EXPECT_EQ((*state)->flash.logs.size(), logs_before);
    // A tick would move both on: the test can see what it guards against.
    (*state)->sim.carousel_step();
    (*state)->flash.advance();
    EXPECT_NE((*state)->sim.index, before.index);
    EXPECT_NE((*state)->flash.logs.size(), logs_before);
}

TEST(FirstFrame, APoisonedStateGivesNoFrame) {
    App app{Folders{}};
    try {
        // The throw unwinds through the live guard, and that is what poisons the state for the
        // call below.
        auto state = app.state.lock();
        throw std::runtime_error("a task failed inside the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(current_screen_png(app));
}

}  // namespace
}  // namespace tavro
