/*
 * Covers the device tables that discovery fills: their sort order, how discovery replies are filed
 * into them, and the calls that copy, grow, replace and update them. IptvSortDeviceTable is
 * checked against a literal swap-and-restart loop, with MustPrecede written as the documented
 * relation. Keys() compares only the ordering fields, so tied entries may come out in any order,
 * while a byte-level multiset check catches entries that were lost or duplicated. The filing tests
 * feed byte layouts built by ReplyData() through IptvAddDeviceFromReply and read the global tx and
 * rx tables back with caller-owned copies. These copies must be released with IptvFreeDeviceArray.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/services.h"
#include "commands/device_table.h"

namespace {

// Copies at most sizeof info.name bytes, so a name that fills the field has no terminating zero.
// The command port is fixed at 9001, which is the value ReplyData encodes at bytes 36..37.
DeviceInfo Entry(uint8_t type, uint16_t groupId, uint16_t deviceId, std::array<uint8_t, 4> ip,
                 const std::string& name = "unit") {
    DeviceInfo info{};
    std::memcpy(info.name, name.data(), std::min<size_t>(name.size(), sizeof info.name));
    std::memcpy(info.ipAddress, ip.data(), 4);
    info.commandPort = 9001;
    info.groupId = groupId;
    info.deviceType = type;
    info.deviceId = deviceId;
    return info;
}

// The ordering relation exactly as the devices' documentation states it: b at j must come before a at i.
bool MustPrecede(const DeviceInfo& b, const DeviceInfo& a) {
    // memcmp compares the four address bytes as unsigned values, most significant byte first, so
    // 10.x sorts before 200.x.
    const bool addressGreater = std::memcmp(a.ipAddress, b.ipAddress, 4) > 0;
    // When a has type 1, deviceId plays no part: entries order by groupId, then by address. For
    // any other type the order is deviceId, then groupId, then address.
    if (a.deviceType == 1) return b.groupId < a.groupId || (b.groupId == a.groupId && addressGreater);
    return b.deviceId < a.deviceId ||
           (b.deviceId == a.deviceId && (b.groupId < a.groupId || (b.groupId == a.groupId && addressGreater)));
}

// The swap-and-restart loop, literally, as the reference for the fast sort.
void ReferenceSort(std::vector<DeviceInfo>& table) {
    // At position i the loop swaps in the first later entry that must come before it and then
    // scans i again. i only advances once nothing after it must come before it, which can take
    // many passes on small tables.
    size_t i = 0;
    while (i < table.size()) {
        bool swapped = false;
        for (size_t j = i + 1; j < table.size(); ++j) {
            if (MustPrecede(table[j], table[i])) {
                std::swap(table[i], table[j]);
                swapped = true;
                break;
            }
        }
        if (!swapped) ++i;
    }
}

// deviceType comes first and deviceId is zeroed for type 1, matching MustPrecede. Comparing Keys
// therefore checks the order while still allowing tied entries in either position.
auto Keys(const DeviceInfo& e) {
    return std::make_tuple(e.deviceType, e.deviceType == 1 ? 0 : e.deviceId, e.groupId, e.ipAddress[0], e.ipAddress[1],
                           e.ipAddress[2], e.ipAddress[3]);
}

// The DeviceArray only points into the vector's storage, so it is never passed to
// IptvFreeDeviceArray; the sort rearranges the vector in place.
std::vector<DeviceInfo> SortedCopy(std::vector<DeviceInfo> entries) {
    DeviceArray array{entries.data(), static_cast<int32_t>(entries.size())};
    IptvSortDeviceTable(&array);
    return entries;
}

// The raw bytes include the name, which is what tells otherwise tied entries apart in the multiset
// check.
std::string Bytes(const DeviceInfo& e) { return std::string(reinterpret_cast<const char*>(&e), sizeof e); }

// Sorting the byte strings turns both tables into comparable multisets, independent of how ties
// were ordered.
std::vector<std::string> SortedBytes(const std::vector<DeviceInfo>& entries) {
    std::vector<std::string> bytes;
    for (const auto& e : entries) bytes.push_back(Bytes(e));
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

// The fixed seed makes each round reproducible. Rounds alternate between type 0 and type 1 tables,
// and no table mixes the two.
TEST(DeviceSort, MatchesTheReferenceLoopOnRandomTablesWithManyTies) {
    std::mt19937 random(20261215);
    for (int round = 0; round < 400; ++round) {
        const uint8_t type = round % 2;
        const int size = static_cast<int>(random() % 40);
        std::vector<DeviceInfo> table;
        for (int k = 0; k < size; ++k) {
            // Narrow ranges so that equal keys are common; the name tells tied entries apart.
            table.push_back(Entry(type, random() % 3, random() % 3,
                                  {192, 168, static_cast<uint8_t>(random() % 2), static_cast<uint8_t>(random() % 3)},
                                  "n" + std::to_string(random() % 4)));
        }
        std::vector<DeviceInfo> expected = table;
        ReferenceSort(expected);
        const std::vector<DeviceInfo> actual = SortedCopy(table);
        ASSERT_EQ(actual.size(), expected.size());
        // Checked position by position on keys only, since the sort and the reference loop may
        // order tied entries differently.
        for (size_t k = 0; k < actual.size(); ++k) ASSERT_EQ(Keys(actual[k]), Keys(expected[k])) << "round " << round;
        ASSERT_EQ(SortedBytes(actual), SortedBytes(expected)) << "entries lost or duplicated, round " << round;
    }
}

// Tx example: group 0 first, then the two group 1 entries by last address byte, 5 before 20. Rx
// example: deviceId 1 entries first, ordered by group (2 before 5), then deviceId 3.
TEST(DeviceSort, DocumentedExamples) {
    const auto tx = SortedCopy(
        {Entry(1, 1, 0, {192, 168, 1, 20}), Entry(1, 1, 0, {192, 168, 1, 5}), Entry(1, 0, 0, {192, 168, 1, 30})});
    EXPECT_EQ(tx[0].groupId, 0);
    EXPECT_EQ(tx[1].ipAddress[3], 5);
    EXPECT_EQ(tx[2].ipAddress[3], 20);

    const auto rx =
        SortedCopy({Entry(0, 0, 3, {10, 0, 0, 1}), Entry(0, 5, 1, {10, 0, 0, 2}), Entry(0, 2, 1, {10, 0, 0, 3})});
    const std::vector<std::pair<int, int>> order = {{1, 2}, {1, 5}, {3, 0}};
    for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(rx[k].deviceId, order[k].first);
        EXPECT_EQ(rx[k].groupId, order[k].second);
    }
}

// With signed byte comparison 200 would sort before 10; the expected order shows the bytes compare
// unsigned.
TEST(DeviceSort, AddressBytesCompareUnsigned) {
    const auto tx = SortedCopy({Entry(1, 0, 0, {200, 0, 0, 1}), Entry(1, 0, 0, {10, 0, 0, 1})});
    EXPECT_EQ(tx[0].ipAddress[0], 10);
}

// The reference loop never ends on a table holding both kinds; the sort still orders it.
TEST(DeviceSort, MixedKindsTerminateWithOneConsistentOrder) {
    // Keys puts deviceType first, so both type 0 entries come first (deviceId 2, then 10) and the
    // type 1 entry comes last.
    const auto mixed =
        SortedCopy({Entry(1, 5, 0, {10, 0, 0, 1}), Entry(0, 3, 10, {10, 0, 0, 2}), Entry(0, 3, 2, {10, 0, 0, 3})});
    EXPECT_EQ(mixed[0].deviceId, 2);
    EXPECT_EQ(mixed[1].deviceId, 10);
    EXPECT_EQ(mixed[2].deviceType, 1);
}

// Only sortedness against Keys is checked here, on a table far larger than the reference loop
// could handle.
TEST(DeviceSort, TenThousandEntriesAreSorted) {
    std::mt19937 random(7);
    std::vector<DeviceInfo> table;
    for (int k = 0; k < 10000; ++k)
        table.push_back(Entry(0, random() % 100, random() % 256,
                              {10, static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 1}));
    const auto sorted = SortedCopy(table);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const DeviceInfo& a, const DeviceInfo& b) { return Keys(a) < Keys(b); }));
}

// Reply data as a device lays it out.
std::vector<uint8_t> ReplyData(const std::string& name, uint8_t type, uint16_t groupId, uint8_t deviceId,
                               uint8_t lastIpByte, uint8_t macLast = 0x55) {
    // Layout: bytes 0..31 hold the name, 32..35 the address, 36..37 the port big-endian (0x2329 =
    // 9001), 38..39 the groupId big-endian, 40 the type, 41..43 the status bytes, 44..49 the MAC
    // and 50 the deviceId.
    std::vector<uint8_t> data(52, 0);
    std::memcpy(data.data(), name.data(), std::min<size_t>(name.size(), 32));
    const uint8_t ip[4] = {192, 168, 1, lastIpByte};
    std::memcpy(&data[32], ip, 4);
    data[36] = 0x23;
    data[37] = 0x29;
    data[38] = static_cast<uint8_t>(groupId >> 8);
    data[39] = static_cast<uint8_t>(groupId);
    data[40] = type;
    data[41] = 1;
    data[43] = 1;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, macLast};
    std::memcpy(&data[44], mac, 6);
    data[50] = deviceId;
    data[51] = 0xEE;  // never read
    return data;
}

// A length of -1 files the whole 52-byte reply; other values cut it short so the test can probe
// the minimum length. The data vector outlives the call because it is the parameter.
void File(std::vector<uint8_t> data, int length = -1) {
    CommandSet reply;
    reply.code = kDiscoveryReplyCode;
    reply.data = data.data();
    reply.length = length < 0 ? static_cast<int32_t>(data.size()) : length;
    IptvAddDeviceFromReply(&reply);
}

// The copy belongs to the caller and must be released with IptvFreeDeviceArray.
DeviceArray Copy(int isTx) {
    DeviceArray copy;
    IptvGetDeviceArray(isTx, &copy);
    return copy;
}

// The tables are process-wide, so both are cleared before and after each test to keep entries from
// leaking between tests.
class DeviceFiling : public ::testing::Test {
protected:
    void SetUp() override {
        IptvSilenceLog();
        IptvDeviceDbInit();
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
    }
    void TearDown() override {
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
        IptvResetLogSink();
    }
};

TEST_F(DeviceFiling, WorkedExampleDecodesFieldByField) {
    File(ReplyData("TX-01", 1, 3, 7, 50));
    DeviceArray tx = Copy(1);
    ASSERT_EQ(tx.entryCount, 1);
    const DeviceInfo& e = tx.entries[0];
    EXPECT_STREQ(reinterpret_cast<const char*>(e.name), "TX-01");
    EXPECT_EQ(e.ipAddress[3], 50);
    EXPECT_EQ(e.commandPort, 9001);
    EXPECT_EQ(e.groupId, 3);
    EXPECT_EQ(e.deviceType, 1);
    EXPECT_EQ(e.statusBytes[0], 1);
    EXPECT_EQ(e.statusBytes[2], 1);
    EXPECT_EQ(e.macAddress[5], 0x55);
    EXPECT_EQ(e.deviceId, 7);
    IptvFreeDeviceArray(&tx);
    // Freeing resets the pointer and the count, so a freed array reads as empty.
    EXPECT_EQ(tx.entries, nullptr);
    EXPECT_EQ(tx.entryCount, 0);
}

// A reply is a duplicate only when its whole decoded entry equals one already filed. A rename
// therefore makes a second entry, and a change in byte 51 does not. Type 2 is neither tx nor rx
// and is dropped. Replies under 51 bytes are dropped.
TEST_F(DeviceFiling, FilingCases) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> replies;
        int length;  // -1: whole reply
        int txCount;
        int rxCount;
    };
    const std::vector<Case> cases = {
        {"same data every cycle is filed once", {ReplyData("a", 1, 1, 1, 2), ReplyData("a", 1, 1, 1, 2)}, -1, 1, 0},
        {"a renamed device is filed twice", {ReplyData("a", 0, 1, 1, 2), ReplyData("b", 0, 1, 1, 2)}, -1, 0, 2},
        {"unknown device type is dropped", {ReplyData("a", 2, 1, 1, 2)}, -1, 0, 0},
        {"51 data bytes hold every byte read and are filed", {ReplyData("a", 1, 1, 1, 2)}, 51, 1, 0},
        {"50 data bytes are dropped", {ReplyData("a", 1, 1, 1, 2)}, 50, 0, 0},
        {"no data is dropped", {ReplyData("a", 0, 1, 1, 2)}, 0, 0, 0},
        {"byte 51 is not part of the entry",
         {ReplyData("a", 0, 1, 1, 2),
          [] {
              auto d = ReplyData("a", 0, 1, 1, 2);
              d[51] = 0;
              return d;
          }()},
         -1,
         0,
         1},
    };
    for (const Case& c : cases) {
        // The fixture clears only once per test, so each case clears its own tables.
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
        for (const auto& reply : c.replies) File(reply, c.length);
        DeviceArray tx = Copy(1);
        DeviceArray rx = Copy(0);
        EXPECT_EQ(tx.entryCount, c.txCount) << c.what;
        EXPECT_EQ(rx.entryCount, c.rxCount) << c.what;
        IptvFreeDeviceArray(&tx);
        IptvFreeDeviceArray(&rx);
    }
}

// After IptvUpdateDeviceInfo replaces entry 0, duplicate checks compare against the new bytes: the
// "new" reply is recognised as already filed, and the "old" reply now counts as a new device.
TEST_F(DeviceFiling, UpdatedEntryIsWhatLaterRepliesAreComparedWith) {
    File(ReplyData("old", 0, 1, 1, 2));
    DeviceArray rx = Copy(0);
    ASSERT_EQ(rx.entryCount, 1);
    DeviceInfo renamed = rx.entries[0];
    std::memcpy(renamed.name, "new\0", 4);
    IptvUpdateDeviceInfo(0, 0, &renamed);
    IptvFreeDeviceArray(&rx);

    File(ReplyData("new", 0, 1, 1, 2));  // equal to the updated entry: not filed again
    rx = Copy(0);
    EXPECT_EQ(rx.entryCount, 1);
    IptvFreeDeviceArray(&rx);
    File(ReplyData("old", 0, 1, 1, 2));  // the old data is no longer in the table
    rx = Copy(0);
    EXPECT_EQ(rx.entryCount, 2);
    IptvFreeDeviceArray(&rx);
}

TEST_F(DeviceFiling, TableEdgeCases) {
    // Growth: the 17th entry takes the second step; the first 16 stay as they were.
    DeviceArray table;
    // A fresh DeviceArray is grown by appends from empty; each append returns 0 on success.
    for (int k = 0; k < 17; ++k) {
        const DeviceInfo e = Entry(0, 0, static_cast<uint16_t>(k), {10, 0, 0, static_cast<uint8_t>(k)});
        ASSERT_EQ(IptvDeviceTableAppend(&table, &e), 0);
    }
    ASSERT_EQ(table.entryCount, 17);
    for (int k = 0; k < 17; ++k) EXPECT_EQ(table.entries[k].deviceId, k);
    IptvFreeDeviceArray(&table);

    // Updates with an index outside the table change nothing.
    File(ReplyData("a", 1, 4, 1, 2));
    const DeviceInfo other = Entry(1, 9, 9, {1, 2, 3, 4});
    // With one entry in the table, index 1 is one past the end, and -1 and 1000 are further out.
    // None of them, nor a null entry, may overwrite the stored groupId 4.
    for (const int index : {1, -1, 1000}) IptvUpdateDeviceInfo(1, index, &other);
    IptvUpdateDeviceInfo(1, 0, nullptr);
    DeviceArray tx = Copy(1);
    ASSERT_EQ(tx.entryCount, 1);
    EXPECT_EQ(tx.entries[0].groupId, 4);
    IptvFreeDeviceArray(&tx);

    // Copying an empty table leaves the caller's pointer alone.
    DeviceInfo sentinel{};
    // The count 5 and the sentinel pointer show that an empty table sets the count to 0 without
    // touching the pointer. A null output is tolerated.
    DeviceArray empty{&sentinel, 5};
    IptvGetDeviceArray(0, &empty);
    EXPECT_EQ(empty.entries, &sentinel);
    EXPECT_EQ(empty.entryCount, 0);
    IptvGetDeviceArray(0, nullptr);
}

// A copy is allocated to its count, not to a step of 16: appending to it must grow it first
// (under ASan a write past the copy's end fails here).
TEST_F(DeviceFiling, AppendingToACopyGrowsItFirst) {
    // Five distinct groups make five distinct tx entries.
    for (int k = 0; k < 5; ++k) File(ReplyData(std::string(1, static_cast<char>('a' + k)), 1, k, 1, 2));
    DeviceArray copy = Copy(1);
    ASSERT_EQ(copy.entryCount, 5);
    EXPECT_EQ(copy.capacity, 5);
    for (int k = 0; k < 20; ++k) {
        const DeviceInfo e = Entry(1, static_cast<uint16_t>(100 + k), 0, {10, 0, 0, static_cast<uint8_t>(k)});
        ASSERT_EQ(IptvDeviceTableAppend(&copy, &e), 0);
        EXPECT_GE(copy.capacity, copy.entryCount);
    }
    ASSERT_EQ(copy.entryCount, 25);
    // The five filed entries stay at the front after growth; the last append carries group 100 +
    // 19 = 119.
    EXPECT_EQ(copy.entries[4].groupId, 4);
    EXPECT_EQ(copy.entries[24].groupId, 119);
    IptvFreeDeviceArray(&copy);
    EXPECT_EQ(copy.capacity, 0);
}

// What a stopped scan puts back is what later replies are compared with: a device already in the
// restored table is not filed twice, one that differs is.
TEST_F(DeviceFiling, ReplacedTableKeepsItsOrderAndItsIndex) {
    // Twenty rx entries named 'a' to 't' with deviceId equal to their position, so "c" with
    // deviceId 2 matches entry 2 exactly.
    for (int k = 0; k < 20; ++k) File(ReplyData(std::string(1, static_cast<char>('a' + k)), 0, 1, k, 2));
    DeviceArray saved = Copy(0);
    ASSERT_EQ(saved.entryCount, 20);
    IptvClearDeviceTable(0);
    // IptvReplaceDeviceTable takes the saved entries, and the memcmp shows that order and bytes
    // come back unchanged.
    ASSERT_EQ(IptvReplaceDeviceTable(0, saved.entries, saved.entryCount), 0);
    DeviceArray back = Copy(0);
    ASSERT_EQ(back.entryCount, 20);
    EXPECT_EQ(std::memcmp(back.entries, saved.entries, sizeof(DeviceInfo) * 20), 0);
    IptvFreeDeviceArray(&back);

    File(ReplyData("c", 0, 1, 2, 2));  // already there
    File(ReplyData("z", 0, 1, 2, 2));  // new
    back = Copy(0);
    EXPECT_EQ(back.entryCount, 21);
    IptvFreeDeviceArray(&back);

    // A null pointer with count 0 empties the table; a null pointer with a positive count, or a
    // negative count, returns -1.
    EXPECT_EQ(IptvReplaceDeviceTable(0, nullptr, 0), 0);
    back = Copy(0);
    EXPECT_EQ(back.entryCount, 0);
    EXPECT_EQ(IptvReplaceDeviceTable(0, nullptr, 3), -1);
    EXPECT_EQ(IptvReplaceDeviceTable(0, saved.entries, -1), -1);
    IptvFreeDeviceArray(&saved);
}

// The log line carries the tx flag and the index exactly as passed.
TEST_F(DeviceFiling, UpdateLogsTheIndex) {
    std::vector<std::string> lines;
    IptvSetLogSink([&](LogStream, std::string_view line) { lines.emplace_back(line); });
    File(ReplyData("a", 1, 4, 1, 2));
    const DeviceInfo e = Entry(1, 9, 9, {1, 2, 3, 4});
    IptvUpdateDeviceInfo(1, 0, &e);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "IptvUpdateDeviceInfo tx:1, index:0 \n"), lines.end());
}

}  // namespace
