// The process-wide TX and RX device tables. Callers never hold a table: they take copies, write
// single entries back and clear a table before a scan.
#pragma once
#include <cstdint>
#include <vector>

#include "base/services.h"
#include "protocol/device_info.h"
#include "protocol/record.h"

// Guards both tables; held only inside the routines below.
extern IptvMutex* DeviceInfoDbMutex;

// Creates DeviceInfoDbMutex; later calls do nothing. The table routines call it themselves too.
void IptvDeviceDbInit();

// Decodes reply data (bytes 0-50: big-endian port and group id, device id from byte 50; byte 51 is
// never read) into out. Returns false when the data is shorter than 51 bytes. Pure.
bool IptvDeviceInfoFromReply(const uint8_t* data, int32_t length, DeviceInfo* out);
// Files one decoded discovery reply; drops it when it is short or of unknown type. True for a valid
// device reply, whether new or already filed byte for byte.
bool IptvAddDeviceFromReply(const CommandSet* commandSet);

// Ascending: TX by group id then address; others by device id, group id, address.
void IptvSortDeviceTable(DeviceArray* table);
// Grows in steps of 16 entries. Returns 0, or -1 when the table cannot grow (entry dropped).
// Sorts the TX table and then the RX table under one hold of the lock (the end of a scan).
void IptvSortDeviceTables();
int IptvDeviceTableAppend(DeviceArray* table, const DeviceInfo* entry);

// Copies the TX (isTx != 0) or RX table into out, which the caller frees with IptvFreeDeviceArray.
// An empty table sets entryCount 0 and leaves entries as the caller set it.
void IptvGetDeviceArray(int isTx, DeviceArray* out);
void IptvFreeDeviceArray(DeviceArray* array);
// The same copy, owned: the way everything above the library takes a table.
std::vector<DeviceInfo> CopyDeviceTable(bool isTx);
void IptvClearDeviceTable(int isTx);
// The table becomes a copy of these count entries, in one hold of the lock (a scan that was stopped
// puts back what it cleared). Returns 0, or -1 when they cannot all be stored (the table then holds
// those that could).
int IptvReplaceDeviceTable(int isTx, const DeviceInfo* entries, int count);
// Overwrites entry index; an index outside the table changes nothing.
void IptvUpdateDeviceInfo(int isTx, int index, const DeviceInfo* entry);
