// The Fleet tab's site menu ("Export…", "Import…", "Backup…", "Restore…") and a row's
// "Replace with…". The dialogs scan through the scan page, as "Refresh" does, so every tab shows
// the scan they compared against.
#pragma once
#include <memory>
#include <string>

#include "site_scan.h"

class ScanPage;
class FleetPage;
class FleetRecorder;

// presenceSeconds: the page's presence check, paused while a dialog is open (0: none).
void InstallSiteActions(FleetPage* page, ScanPage* scanPage, std::shared_ptr<FleetRecorder> inventory,
                        std::string modeStorePath, int presenceSeconds);

// The scan page's scan (or the one under way), for the dialogs.
SiteScan ScanPageScan(ScanPage* scanPage);
