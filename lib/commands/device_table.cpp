#include "commands/device_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>

IptvMutex* DeviceInfoDbMutex = nullptr;

namespace {

constexpr int kGrowthStep = 16;

// A reply is filed again only when it differs in any of the 52 bytes; the index keeps that check
// constant-time per reply however large the table grows.
using EntryBytes = std::array<uint8_t, sizeof(DeviceInfo)>;

struct EntryBytesHash {
    size_t operator()(const EntryBytes& bytes) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

struct Table {
    DeviceArray array;
    int32_t capacity = 0;                                       // entries allocated; a multiple of 16
    std::unordered_map<EntryBytes, int, EntryBytesHash> index;  // entry bytes -> occurrences
};

Table gTxTable;
Table gRxTable;
std::once_flag gDbInitOnce;

Table& TableFor(int isTx) { return isTx ? gTxTable : gRxTable; }

EntryBytes BytesOf(const DeviceInfo& entry) {
    EntryBytes bytes;
    std::memcpy(bytes.data(), &entry, bytes.size());
    return bytes;
}

void IndexRemove(Table& table, const DeviceInfo& entry) {
    auto found = table.index.find(BytesOf(entry));
    if (found != table.index.end() && --found->second == 0) table.index.erase(found);
}

class TableLock {
public:
    TableLock() {
        IptvDeviceDbInit();
        IptvMutexLock(DeviceInfoDbMutex);
    }
    ~TableLock() { IptvMutexUnlock(DeviceInfoDbMutex); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

// The process tables keep their capacity, so they can double (still in whole steps of 16) instead of
// copying the whole table every 16 replies when thousands of devices answer.
bool Append(Table& table, const DeviceInfo& entry) {
    DeviceArray& array = table.array;
    if (array.entryCount == table.capacity) {
        const int32_t capacity = table.capacity == 0 ? kGrowthStep : table.capacity * 2;
        void* grown = IptvRealloc(array.entries, static_cast<size_t>(capacity) * sizeof(DeviceInfo));
        if (grown == nullptr) return false;
        array.entries = static_cast<DeviceInfo*>(grown);
        table.capacity = capacity;
        array.capacity = capacity;
    }
    array.entries[array.entryCount++] = entry;
    return true;
}

uint16_t BigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// The sort key. Type leads only so that a table holding both kinds still has one consistent order;
// in a table of one kind it changes nothing.
auto SortKey(const DeviceInfo& entry) {
    const bool isTx = entry.deviceType == kDeviceTypeTx;
    return std::make_tuple(isTx, isTx ? 0 : entry.deviceId, entry.groupId, entry.ipAddress[0], entry.ipAddress[1],
                           entry.ipAddress[2], entry.ipAddress[3]);
}

}  // namespace

void IptvDeviceDbInit() {
    std::call_once(gDbInitOnce, [] { DeviceInfoDbMutex = IptvMutexCreate("DeviceInfoDbMutex"); });
}

bool IptvDeviceInfoFromReply(const uint8_t* data, int32_t length, DeviceInfo* out) {
    if (data == nullptr || out == nullptr || length < kDiscoveryReplyReadSize) return false;
    DeviceInfo info{};
    std::memcpy(info.name, data, sizeof(info.name));
    std::memcpy(info.ipAddress, data + 32, sizeof(info.ipAddress));
    info.commandPort = BigEndian16(data + 36);
    info.groupId = BigEndian16(data + 38);
    info.deviceType = data[40];
    std::memcpy(info.statusBytes, data + 41, sizeof(info.statusBytes));
    std::memcpy(info.macAddress, data + 44, sizeof(info.macAddress));
    info.deviceId = data[50];  // byte 51 is not read
    *out = info;
    return true;
}

bool IptvAddDeviceFromReply(const CommandSet* commandSet) {
    if (commandSet == nullptr) return false;
    DeviceInfo info;
    // Anything shorter than the bytes read would make us read past the reply.
    if (!IptvDeviceInfoFromReply(commandSet->data, commandSet->length, &info)) return false;
    if (info.deviceType != kDeviceTypeRx && info.deviceType != kDeviceTypeTx) return false;

    const TableLock lock;
    Table& table = TableFor(info.deviceType == kDeviceTypeTx);
    const EntryBytes bytes = BytesOf(info);
    if (table.index.contains(bytes)) return true;
    if (!Append(table, info)) {
        IptvLog("device table full, reply dropped\n");
        return true;
    }
    ++table.index[bytes];
    return true;
}

void IptvSortDeviceTable(DeviceArray* table) {
    if (table == nullptr || table->entries == nullptr || table->entryCount < 2) return;
    std::stable_sort(table->entries, table->entries + table->entryCount,
                     [](const DeviceInfo& a, const DeviceInfo& b) { return SortKey(a) < SortKey(b); });
}

void IptvSortDeviceTables() {
    const TableLock lock;
    IptvSortDeviceTable(&gTxTable.array);
    IptvSortDeviceTable(&gRxTable.array);
}

int IptvDeviceTableAppend(DeviceArray* table, const DeviceInfo* entry) {
    if (table == nullptr || entry == nullptr || table->entryCount < 0) return -1;
    // Growth follows the capacity the array carries, never a guess from its count: a copy holds
    // exactly its entries. An array that states none (0) is grown on every append, which is safe.
    if (table->entryCount >= table->capacity) {
        const int32_t capacity = (table->entryCount / kGrowthStep + 1) * kGrowthStep;
        void* grown = IptvRealloc(table->entries, static_cast<size_t>(capacity) * sizeof(DeviceInfo));
        if (grown == nullptr) return -1;  // the old block stays valid and owned by the table
        table->entries = static_cast<DeviceInfo*>(grown);
        table->capacity = capacity;
    }
    table->entries[table->entryCount] = *entry;
    ++table->entryCount;
    return 0;
}

void IptvGetDeviceArray(int isTx, DeviceArray* out) {
    if (out == nullptr) return;
    const TableLock lock;
    const DeviceArray& table = TableFor(isTx).array;
    if (table.entryCount > 0) {
        const size_t bytes = static_cast<size_t>(table.entryCount) * sizeof(DeviceInfo);
        auto* copy = static_cast<DeviceInfo*>(IptvMalloc(bytes));
        if (copy == nullptr) {
            // An empty copy is honest; a count without entries would be read past.
            IptvLog("device table copy failed\n");
            out->entryCount = 0;
            return;
        }
        IptvMemCopy(copy, table.entries, bytes);
        out->entries = copy;
        out->capacity = table.entryCount;
    }
    out->entryCount = table.entryCount;
}

void IptvFreeDeviceArray(DeviceArray* array) {
    if (array == nullptr) return;
    IptvFree(array->entries);
    array->entries = nullptr;
    array->entryCount = 0;
    array->capacity = 0;
}

void IptvClearDeviceTable(int isTx) {
    const TableLock lock;
    Table& table = TableFor(isTx);
    IptvFreeDeviceArray(&table.array);
    table.capacity = 0;
    table.index.clear();
}

int IptvReplaceDeviceTable(int isTx, const DeviceInfo* entries, int count) {
    if (count < 0 || (count > 0 && entries == nullptr)) return -1;
    const TableLock lock;
    Table& table = TableFor(isTx);
    IptvFreeDeviceArray(&table.array);
    table.capacity = 0;
    table.index.clear();
    for (int k = 0; k < count; ++k) {
        if (!Append(table, entries[k])) return -1;
        ++table.index[BytesOf(entries[k])];
    }
    return 0;
}

void IptvUpdateDeviceInfo(int isTx, int index, const DeviceInfo* entry) {
    if (entry == nullptr) return;
    const TableLock lock;
    Table& table = TableFor(isTx);
    if (index < 0 || index >= table.array.entryCount) return;
    IptvLog("IptvUpdateDeviceInfo tx:%d, index:%d \n", isTx, index);
    IndexRemove(table, table.array.entries[index]);
    table.array.entries[index] = *entry;
    ++table.index[BytesOf(*entry)];
}

std::vector<DeviceInfo> CopyDeviceTable(bool isTx) {
    DeviceArray array;
    IptvGetDeviceArray(isTx ? 1 : 0, &array);
    std::vector<DeviceInfo> copy;
    if (array.entries != nullptr && array.entryCount > 0) copy.assign(array.entries, array.entries + array.entryCount);
    IptvFreeDeviceArray(&array);
    return copy;
}
