// Receiver locks in the inventory file: a locked receiver takes no route but its holder's. Shared by
// every front end the server serves, and kept across restarts.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory.h"

struct ReceiverLock {
    std::string mac;
    std::string holder;  // who may route through it or lift it: a router client's key
    std::string owner;   // what people are shown: "router client 3 (127.0.0.1)", "line protocol"
    TimeMs since{};
};

std::vector<ReceiverLock> LoadReceiverLocks(Inventory& inventory);
std::optional<ReceiverLock> LoadReceiverLock(Inventory& inventory, const std::string& mac);
// Takes the lock unless another holder has it; the lock as it now stands.
ReceiverLock TakeReceiverLock(Inventory& inventory, const ReceiverLock& wanted);
// False when it was not locked.
bool ClearReceiverLock(Inventory& inventory, const std::string& mac);
// Why a locked receiver takes no route, as the window and the CLI say it: "locked by \"OWNER\"".
std::optional<std::string> ReceiverLockRefusal(Inventory& inventory, const std::string& mac);
// MAC -> owner, for lists that show every lock.
std::unordered_map<std::string, std::string> ReceiverLockOwners(Inventory& inventory);
