#include "protocol_version.h"

Answer VersionAnswer() {
    Answer a;
    a.message = std::string("corvane-server ") + CORVANE_VERSION + " protocol " + std::to_string(kProtocolVersion);
    a.data = {{"program", "corvane-server"}, {"version", CORVANE_VERSION}, {"protocol", kProtocolVersion}};
    return a;
}
