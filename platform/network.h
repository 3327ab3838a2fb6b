// What the machine knows about itself on the network: its own host names and
// its address on the shop's local network.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The names this machine answers to, lower-cased and without a trailing dot:
// the system host name, its first label when it is a dotted name, and the
// link-local multicast form ("<name>.local"). Empty when none is known.
std::vector<std::string> MachineHostNames();

// The first IPv4 address of an interface that is up and whose text begins
// with "192.168.", "10." or "172.", in the system's order; "127.0.0.1" when
// there is none.
std::string LanIPv4Address();

// True for an address text of the loopback network: 127.0.0.0/8, "::1" and
// an IPv4 loopback address written in IPv6 form ("::ffff:127.0.0.1").
bool IsLoopbackAddress(const std::string& address);

// Every address of this machine's network interfaces (IPv4 and IPv6, as
// numeric text, an IPv6 zone left off), whether or not the interface is up.
std::vector<std::string> MachineAddresses();

// The numeric addresses a host name (or an address written in any of the
// forms the system's resolver takes: "127.1", "0x7f000001", "[::1]") stands
// for; empty when it cannot be resolved.
std::vector<std::string> ResolveHostAddresses(const std::string& host);

}  // namespace platform
