// A stand-in "msedge.exe" for the app window under Wine, where no Edge or Chrome runs: registered in
// the registry's App Paths by test_windows.py, it writes what a browser would have been given, then
// stays as a browser window does until it is closed (or killed), for a minute at most.
//   TAVRO_STANDIN_REPORT   file that receives, one per line: its whole command line as the system
//                          handed it over, then the page file named by --app= (its path, then its
//                          text); written whole under another name, then renamed. While it runs, a
//                          dot is added to REPORT.alive five times a second.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/platform/windows_text.hpp"

namespace {

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '/' ? '\\' : text[i];
        }
    }
    return out;
}

}  // namespace

int main() {
    const std::string line = tavro::from_wide(GetCommandLineW());
    const wchar_t* report = _wgetenv(L"TAVRO_STANDIN_REPORT");
    if (!report) return 2;
    std::string page;
    if (auto at = line.find("--app=file:///"); at != std::string::npos) {
        const auto end = line.find_first_of(" \"", at);
        page = percent_decoded(line.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14));
    }
    std::stringstream text;
    text << std::ifstream(std::filesystem::path(tavro::to_wide(page)), std::ios::binary).rdbuf();
    const std::filesystem::path done(report);
    const std::filesystem::path part = done.wstring() + L".part";
    std::ofstream(part, std::ios::binary) << line << '\n' << page << '\n' << text.str();
    std::filesystem::rename(part, done);
    const std::filesystem::path alive = done.wstring() + L".alive";
    for (int beat = 0; beat < 300; ++beat) {
        std::ofstream(alive, std::ios::app) << '.';
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}
