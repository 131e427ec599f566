#pragma once
// The command table: exact names, typed arguments checked before a command runs,
// and one dispatcher shared by the window, the headless mode and the tests.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app/app.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"

namespace tavro {

// A string naming a file or a device is typed as such: one with a NUL in it is refused before the
// command runs, since the system would take only what comes before it ("x\u0000y.bmp" would write
// "x", and esptool would open another port than the one recorded).
enum class ArgType {
    Text,
    Path,      // a file or folder
    Port,      // a serial port: a device path, "COM3", "socket://HOST:PORT"
    PortList,  // an array of ports
    Bool,
    Int64,
    TextList,
};

// Whether the argument names something the system opens (Path, Port, PortList).
bool names_a_file_or_device(ArgType type);

struct ArgSpec {
    std::string key;
    ArgType type;
    // May be left out; when given, it has the declared type.
    bool optional = false;
};

// Arguments that already passed the table's checks: every declared key is
// present with its declared type (an optional one only when has() says so).
class Args {
public:
    explicit Args(const Json& object) : object_(object) {}
    std::string text(const char* key) const { return object_.at(key).get<std::string>(); }
    bool boolean(const char* key) const { return object_.at(key).get<bool>(); }
    std::int64_t int64(const char* key) const { return object_.at(key).get<std::int64_t>(); }
    // A TextList's or a PortList's strings.
    std::vector<std::string> texts(const char* key) const {
        return object_.at(key).get<std::vector<std::string>>();
    }
    bool has(const char* key) const { return object_.contains(key); }

private:
    const Json& object_;
};

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    std::function<Result<Json>(App&, const Args&)> run;
};

class CommandTable {
public:
    void add(Command command);
    bool has(const std::string& name) const { return commands_.count(name) != 0; }
    // Every command by name, to walk the table (the tests do).
    const std::map<std::string, Command>& commands() const { return commands_; }

    // Decodes the arguments, runs the command and turns anything escaping it
    // into that command's failure.
    Result<Json> dispatch(App& app, const std::string& name, const Json& args) const;

private:
    std::map<std::string, Command> commands_;
};

// The product's table; each subsystem adds its own commands.
CommandTable make_command_table();

}  // namespace tavro
