#pragma once
// The serial ports offered for flashing.
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json_record.hpp"

namespace tavro {

struct SerialPortView {
    std::string name;
    std::string desc;
    bool real = false;

    bool operator==(const SerialPortView&) const = default;
};

// {name, desc, real}
TAVRO_JSON_RECORD(SerialPortView, name, desc, real)

// The one-line Python program that lists the machine's ports through pyserial:
// one line per port, "device|description", bars inside a field turned into "/".
inline constexpr const char* kListPortsProgram =
    "import sys, serial.tools.list_ports as lp; sys.stdout.reconfigure(encoding='utf-8'); "
    "[print(p.device.replace('|','/')+'|'+p.description.replace('|','/')) for p in lp.comports()]";

// The three invented ports of the simulated flash.
std::vector<SerialPortView> simulated_ports();

// The ports of the listing program's output that look like a USB link to a
// development board, in the order listed.
std::vector<SerialPortView> parse_port_listing(std::string_view output);

// Runs the listing program with python; any failure gives an empty list.
std::vector<SerialPortView> list_real_ports(const std::string& python);

Json ports_json(const std::vector<SerialPortView>& ports);

}  // namespace tavro
