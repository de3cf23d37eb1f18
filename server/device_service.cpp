// The service's construction and its command dispatch (the command table decides).
#include "device_service.h"

#include "command_table.h"
#include "protocol/text_escape.h"
#include "server_log.h"
#include "service_support.h"

Answer Usage(const std::string& usage) { return Answer::Fail(kErrBadCommand, "usage: " + usage); }

DeviceService::DeviceService(const Settings& settings, std::function<void(const Notice&)> notify)
    : settings_(settings), notify_(std::move(notify)) {
    InventoryOptions options;
    options.offlineAfterScans = settings.offlineAfterScans;
    std::string notice;
    inventory_ = Inventory::Open(settings.inventoryPath, options, &notice);
    if (!notice.empty()) ServerLog("note: " + notice);
    if (inventory_->readOnly()) ServerLog("note: inventory " + inventory_->path() + " is read-only: recording is off");
    // Only what happens from now on is pushed.
    lastEventId_ = newestEventId();
}

bool DeviceService::SendsToDevices(const std::vector<std::string>& words) {
    const ServerCommand* command = FindServerCommand(words);
    return command && command->sendsToDevices;
}

bool DeviceService::NeedsNoDevice(const std::vector<std::string>& words) {
    const ServerCommand* command = FindServerCommand(words);
    return command && command->needsNoDevice;
}

Answer DeviceService::run(const std::vector<std::string>& words, const std::stop_token& stop) {
    const CommandStep step = begin(words);
    for (;;)
        if (auto answer = step(stop)) return std::move(*answer);
}

CommandStep DeviceService::begin(const std::vector<std::string>& words) {
    CommandStep step;
    const ServerCommand* command = FindServerCommand(words);
    if (command && command->handler) {
        step = command->handler(*this, words);
    } else {
        const std::string family = words.empty() ? std::string() : CommandFamilyUsage(words[0]);
        Answer refused = !family.empty() ? Usage(family)
                         : words.empty() ? Answer::Fail(kErrBadCommand, "no command (try help)")
                                         : Answer::Fail(kErrBadCommand,
                                                        "unknown command " + QuotedLineText(words[0]) + " (try help)");
        step = [refused](const std::stop_token&) -> std::optional<Answer> { return refused; };
    }
    return [step = std::move(step)](const std::stop_token& stop) -> std::optional<Answer> {
        try {
            return step(stop);
        } catch (const InventoryError& e) {
            return Answer::Fail(kErrInternal, std::string("inventory: ") + e.what());
        }
    };
}
