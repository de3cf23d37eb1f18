#include "protocol_version.h"

Answer VersionAnswer() {
    Answer a;
    // Appended, not chained with +: g++ 12 warns falsely (array-bounds) on the chain at -O2.
    a.message = "corvane-server ";
    a.message.append(CORVANE_VERSION).append(" protocol ").append(std::to_string(kProtocolVersion));
    a.data = {{"program", "corvane-server"}, {"version", CORVANE_VERSION}, {"protocol", kProtocolVersion}};
    return a;
}
