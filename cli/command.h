// One subcommand: it declares its options on the parser, then runs once the arguments are parsed.
#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "context.h"

class Command {
public:
    virtual ~Command() = default;
    virtual void attach(CLI::App& root) = 0;
    // Exit status; may throw UsageError or CommandFailure.
    virtual int run(CliContext& context) = 0;
    bool chosen() const { return app_ != nullptr && app_->parsed(); }
    // Its parsed options, for running it through corvane-server (through_server.h).
    CLI::App& app() const { return *app_; }

protected:
    CLI::App* app_ = nullptr;
};

std::unique_ptr<Command> MakeScanCommand();
std::unique_ptr<Command> MakeSetCommand();
std::unique_ptr<Command> MakeGetCommand();
std::unique_ptr<Command> MakeNetCommand();
std::unique_ptr<Command> MakeModeCommand();
std::unique_ptr<Command> MakeDirectCommand(bool isTx);
std::unique_ptr<Command> MakeUpgradeCommand();
std::unique_ptr<Command> MakeDevicesCommand();
std::unique_ptr<Command> MakeEventsCommand();
std::unique_ptr<Command> MakeBackupCommand();
std::unique_ptr<Command> MakeRestoreCommand();
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakeReplaceCommand();
std::unique_ptr<Command> MakeScheduleCommand();

// "tx", "rx" or "all" as the discovery's device type (1, 0, 2).
void AddKindOption(CLI::App& app, std::string& kind, bool allowAll, const std::string& help);
int KindDeviceType(const std::string& kind);
