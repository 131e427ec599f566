#pragma once
// Which device a port name reaches, so that one device under two names is seen as one: two
// esptools writing one device at once would both fail, or worse, both "succeed".
#include <string>
#include <vector>

namespace tavro {

// What a port name stands for, each as a key that two names of the same device share:
//   "socket://localhost:40123", "rfc2217://127.0.0.1:40123"  ->  "tcp 127.0.0.1 40123", "tcp ::1 40123"
//     (the host resolved to its addresses; socket:// and rfc2217:// reach the same listener)
//   "/dev/../dev/ttyUSB0", "/dev/serial/by-id/usb-..."       ->  "/dev/ttyUSB0" (the real path)
//   Windows: "\\.\COM3", "com3"                               ->  "com3"
// A name that cannot be resolved stands for itself, trimmed (a host name in lower case).
std::vector<std::string> port_identities(const std::string& port);

// Whether two ports' identities (port_identities) share a key.
bool same_device(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace tavro
