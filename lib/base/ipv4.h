// IPv4 addresses as users write them. Here rather than in jobs/ so the configuration can check
// them as it reads them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

using Ipv4Octets = std::array<uint8_t, 4>;

// "a.b.c.d" with four decimal octets 0..255, nothing else; used for pasting and parsing.
std::optional<Ipv4Octets> ParseDottedQuad(const std::string& text);

// A mask is ones then zeros (255.255.254.0 yes, 255.0.255.0 no).
bool IsContiguousMask(const Ipv4Octets& mask);
