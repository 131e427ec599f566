#include "core/flash/esptool_hint.hpp"

#include <array>

#include <fmt/format.h>

#include "core/common/text.hpp"

// The releases this program is made for and tested with.
#define SUPPORTED_ESPTOOL "esptool 4 与 5"

namespace tavro {
namespace {

struct HintRow {
    std::array<const char*, 6> needles;
    const char* hint;
};

// First match wins. esptool words a busy port and a refused one alike ("Could
// not open …, the port is busy or doesn't exist." with the system's reason on
// the next line), so both get one hint.
const HintRow kHints[] = {
    {{"port is busy", "resource busy", "could not exclusively lock", "could not open port", "permission denied"},
     "提示：串口被占用或没有权限。请关闭正在使用该串口的其他程序（如串口监视器）；Linux 上把当前用户加入 dialout 组"
     "（sudo usermod -aG dialout $USER，重新登录后生效）。"},
    // pyserial's socket:// link ("read failed: socket disconnected") as a USB port that went away
    {{"device disconnected", "input/output error", "write timeout", "packet content transfer stopped",
      "chip stopped responding", "socket disconnected"},
     "提示：写入途中串口断开了。ESP32-S3 的原生 USB 复位后会重新枚举：请重新插上设备，在串口列表中选择新出现的端口后再烧录。"},
    {{"failed to connect to", "no serial data received", "wrong boot mode", "invalid head of packet", nullptr},
     "提示：设备没有应答。请按住 BOOT 键再按一下 RESET 进入下载模式后重试，或换一根数据线、换一个 USB 口或串口。"},
    {{"wrong chip argument", "wrong --chip argument", "is not an esp32-s3 image", "different chip model", nullptr},
     "提示：芯片型号不符：所选固件或连接的设备不是 ESP32-S3。请确认固件与设备型号一致。"},
    {{"md5 of file does not match", "written flash region is empty", nullptr, nullptr, nullptr},
     "提示：写入后的校验不一致，请重新烧录一次；仍失败时换一根数据线再试。"},
    // Python's words when the module is not installed for that interpreter.
    {{"no module named esptool", nullptr, nullptr, nullptr, nullptr},
     "提示：没有找到 esptool。请为本程序所用的 Python 安装它：pip install esptool（支持 " SUPPORTED_ESPTOOL "）。"},
    // The command line refused: click (esptool 5) "No such option", argparse (4 and older)
    // "invalid choice" or "unrecognized arguments".
    {{"no such option", "invalid choice", "unrecognized arguments", nullptr, nullptr},
     "提示：已安装的 esptool 版本不受支持，不接受本程序的命令行。请运行 pip install --upgrade esptool"
     "（支持 " SUPPORTED_ESPTOOL "）。"},
};

}  // namespace

std::string esptool_too_old_hint(const EsptoolVersion& version) {
    return fmt::format("提示：已安装的 esptool {} 太旧。请运行 pip install --upgrade esptool（支持 " SUPPORTED_ESPTOOL "）。",
                       to_text(version));
}

std::optional<std::string> esptool_hint(std::string_view line) {
    const std::string lowered = ascii_lower(line);
    for (const HintRow& row : kHints)
        for (const char* needle : row.needles)
            if (needle && lowered.find(needle) != std::string::npos) return std::string(row.hint);
    return std::nullopt;
}

}  // namespace tavro
