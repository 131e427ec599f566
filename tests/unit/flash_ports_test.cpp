// The real port listing: which lines of the listing program count as a board,
// and the listing run through the real interpreter with a pyserial stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/flash/serial_ports.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

TEST(SerialPorts, KeepsOnlyLinesThatLookLikeABoard) {
    struct Case {
        const char* output;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The first bar splits name from description and both are trimmed, so "COM5|Espressif
    // ESP32-S3|extra" keeps "Espressif ESP32-S3|extra". A line without a bar or without a name is
    // dropped, repeats are kept, and each invalid byte turns into one U+FFFD.
    const Case cases[] = {
        {"COM7|USB-SERIAL CH340 (COM7)\r\n", {{"COM7", "USB-SERIAL CH340 (COM7)"}}},
        {"COM1|Communications Port (COM1)\nCOM1|通信端口 (COM1)\n", {}},
        {"COM9|Standard Serial over Bluetooth link (COM9)",
         {{"COM9", "Standard Serial over Bluetooth link (COM9)"}}},
        {"COM8|USB-Enhanced-SERIAL CH343 (COM8)\n", {{"COM8", "USB-Enhanced-SERIAL CH343 (COM8)"}}},
        {"COM6\n|USB Serial\n", {}},
        {"  /dev/ttyACM0 \t|  USB JTAG/serial debug unit  \n", {{"/dev/ttyACM0", "USB JTAG/serial debug unit"}}},
        {"COM3|CP2102 USB to UART\nCOM3|CP2102 USB to UART\n",
         {{"COM3", "CP2102 USB to UART"}, {"COM3", "CP2102 USB to UART"}}},
        {"/dev/ttyS0|ttyS0\n/dev/ttyUSB0|FT232R FTDI\n/dev/ttyUSB1|Cp210x\n",
         {{"/dev/ttyUSB0", "FT232R FTDI"}, {"/dev/ttyUSB1", "Cp210x"}}},
        {"COM5|Espressif ESP32-S3|extra\n", {{"COM5", "Espressif ESP32-S3|extra"}}},
        {"COM2|设备 USB 串口\n\n", {{"COM2", "设备 USB 串口"}}},
        {"COM4|USB \xff\xfe\n", {{"COM4", "USB \xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Json expected = Json::array();
        for (const auto& [name, desc] : c.expected)
            expected.push_back({{"name", name}, {"desc", desc}, {"real", true}});
        EXPECT_EQ(ports_json(parse_port_listing(c.output)), expected) << c.output;
    }
}

// The environment belongs to the whole test process, so what a test sets here has to be cleared or
// it would reach the interpreters started by later tests.
struct RealListing : ::testing::Test {
    void TearDown() override {
        unsetenv("PYTHONPATH");
        unsetenv("TAVRO_STANDIN_PORTS");
        unsetenv("TAVRO_STANDIN_PORTS_EXIT");
    }
    static void use_standin() {
        setenv("PYTHONPATH", (fs::path(TAVRO_SOURCE_DIR) / "tests" / "standins" / "ports").c_str(), 1);
    }
};

TEST_F(RealListing, RunsTheListingProgram) {
    use_standin();
    setenv("TAVRO_STANDIN_PORTS",
           R"([["/dev/ttyACM0", "USB JTAG/serial debug unit"], ["/dev/ttyS0", "n/a"],
               ["COM|9", "CH340 | 串口"]])",
           1);
    // A bar inside a field comes back as a slash: "COM|9" arrives as "COM/9", so it cannot be
    // split in the wrong place.
    EXPECT_EQ(ports_json(list_real_ports(TAVRO_PYTHON)), Json::parse(R"([
        {"name": "/dev/ttyACM0", "desc": "USB JTAG/serial debug unit", "real": true},
        {"name": "COM/9", "desc": "CH340 / 串口", "real": true}])"));
}

TEST_F(RealListing, ListingsLeaveNoDescriptorOpen) {
    use_standin();
    auto open_fds = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
        return count;
    };
    // The count includes the directory iterator's own descriptor, the same in both readings.
    const std::size_t before = open_fds();
    for (int i = 0; i < 10; ++i) list_real_ports(TAVRO_PYTHON);
    list_real_ports("tavro-no-such-python");
    EXPECT_EQ(open_fds(), before);
}

TEST_F(RealListing, AnyFailureGivesAnEmptyList) {
    EXPECT_TRUE(list_real_ports("tavro-no-such-python").empty());
    use_standin();
    // A usable port is set up as well, so the empty list can only come from exit code 3.
    setenv("TAVRO_STANDIN_PORTS", R"([["/dev/ttyACM0", "USB JTAG/serial debug unit"]])", 1);
    setenv("TAVRO_STANDIN_PORTS_EXIT", "3", 1);
    EXPECT_TRUE(list_real_ports(TAVRO_PYTHON).empty());
}

}  // namespace
}  // namespace tavro
