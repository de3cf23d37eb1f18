#include "set_output.h"

#include "json_output.h"
#include "protocol/text_escape.h"

void SetOutput::add(const RoutingCommand& command, bool ok, const std::string& why) {
    if (!ok) m_failed.push_back(RoutingCommandName(command));
    if (m_context.json)
        m_results.push_back({{"command", RoutingCommandName(command)}, {"ok", ok}});
    else
        m_context.out << (ok ? "ok      " : "FAILED  ") << TerminalText(RoutingCommandText(command)) << "\n";
    if (!ok) m_context.err << "corvane: " << RoutingCommandName(command) << " failed (" << why << ")\n";
}

int SetOutput::finish(const std::string& mac) {
    if (m_context.json)
        m_context.out << JsonText(nlohmann::ordered_json{
                             {"mac", mac}, {"results", m_results}, {"failed", FailedJson(m_failed)}})
                      << "\n";
    return m_failed.empty() ? kExitOk : kExitFailure;
}
