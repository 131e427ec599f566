#pragma once
// Loading many firmware files at once: the reading and scanning spread over the cores, the
// results handed over one by one in the order the files were given.
#include <functional>
#include <string>
#include <vector>

#include "core/firmware/loader.hpp"

namespace tavro {

// Calls `use` on the calling thread for each file, in order, as soon as that file and every one
// before it is loaded. At most `workers` files are loaded at once (0: one per core), and at most
// twice that many finished results wait for their turn, so memory stays bounded.
void for_each_loaded(const std::vector<std::string>& files,
                     const std::function<void(const std::string&, Result<FirmwareInfo>&)>& use,
                     unsigned workers = 0);

}  // namespace tavro
