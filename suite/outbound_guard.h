// The one check every outside call passes before a connection is opened:
// where may an address lead? An address that a setting or a request can set
// never reaches this machine (loopback in any spelling, its own interface
// addresses, and so the program's own endpoints), a link-local or multicast
// network, or a private network unless the owner saved it at the shop
// computer. Addresses set by whoever runs the program (the environment) or
// built into it are trusted as given.
#pragma once
#include <string>
#include <vector>

namespace suite::outbound {

// Where an address came from, and so how far it may lead.
enum class TAddressTrust {
  kOutside,   // a setting or a request: public networks only
  kOwnerLan,  // an endpoint the owner saved at the shop computer: private networks too
  kTrusted,   // the environment or the program itself: not checked
};

enum class TAddressVerdict {
  kAllowed,
  kLoopback,
  kUnspecified,  // 0.0.0.0/8, "::"
  kLinkLocal,
  kMulticast,
  kReserved,  // 240.0.0.0/4 and the broadcast address
  kPrivate,   // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7, fec0::/10
  kOwnAddress,
  kNotAnAddress,
};

// Judges one numeric address (IPv4 dotted quad or IPv6; an IPv4-mapped or
// IPv4-compatible IPv6 address is judged as its IPv4 address) for a trust.
// `own` holds this machine's addresses.
TAddressVerdict JudgeAddress(const std::string& numeric, TAddressTrust trust, const std::vector<std::string>& own);

// Why an address was refused, in the owner's words.
std::string VerdictText(TAddressVerdict verdict);

// The result of checking the host of an address before a call.
struct TTargetCheck {
  bool allowed = false;
  bool resolved = true;  // false: the name did not resolve (no connection, DNS)
  std::string pin;       // "host:port:address" for libcurl, empty when nothing to pin
  std::string refusal;   // why it was refused
};

// The host and port of an http:// or https:// address ("[::1]" keeps its
// brackets); false when the address has no usable host.
bool SplitHostPort(const std::string& url, std::string& host, int& port);

// Resolves the address's host and judges every address it stands for; all
// must be allowed. A trusted address is allowed without a look-up.
TTargetCheck CheckTarget(const std::string& url, TAddressTrust trust);

// True when two addresses name the same host (letter case aside), whatever
// their ports and paths.
bool SameHost(const std::string& a, const std::string& b);

}  // namespace suite::outbound
