// What every subcommand gets: its output streams, the global options and the device session.
#pragma once
#include <memory>
#include <ostream>

#include "jobs/program_start.h"

class Inventory;

struct CliContext : ProgramStart {
    CliContext(std::ostream& o, std::ostream& e) : out(o), err(e) {}
    std::ostream& out;
    std::ostream& err;
    bool json = false;
    bool terminal = false;  // err is a terminal: progress may be drawn there

    // The fleet inventory, opened on first use (inventory_record.h).
    std::shared_ptr<Inventory> inventory;
    bool inventoryFailed = false;
};
