/*
 * Decides whether an outgoing call may go to a web address, from the numeric addresses behind its
 * host and from who set it. CheckTarget splits the URL with SplitHostPort, resolves the host and
 * passes the results one by one to JudgeAddress until one is refused; VerdictText turns that
 * verdict into the refusal text. JudgeAddress first reduces an address to one canonical spelling,
 * so that different spellings of it get the same verdict and compare equal. Nothing is kept
 * between calls: this machine's own addresses are fetched anew for each check that gets past the
 * look-up.
 */
#include "outbound_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "network.h"
#include "text.h"

namespace suite::outbound {

namespace {

TAddressVerdict JudgeIPv4(uint32_t a) {
  const uint32_t first = a >> 24, second = (a >> 16) & 0xFF;
  if (first == 127) return TAddressVerdict::kLoopback;
  if (first == 0) return TAddressVerdict::kUnspecified;
  if (first == 169 && second == 254) return TAddressVerdict::kLinkLocal;
  if (first >= 224 && first <= 239) return TAddressVerdict::kMulticast;
  if (first >= 240) return TAddressVerdict::kReserved;
  if (first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168) ||
      (first == 100 && second >= 64 && second <= 127))
    return TAddressVerdict::kPrivate;
  return TAddressVerdict::kAllowed;
}

// The address in one canonical numeric form: IPv4 as a dotted quad (also
// when written inside IPv6), IPv6 as inet_ntop writes it; empty when it is
// not a numeric address.
std::string Canonical(const std::string& numeric, bool& isV4, uint32_t& v4, in6_addr& v6) {
  in_addr four{};
  if (inet_pton(AF_INET, numeric.c_str(), &four) == 1) {
    isV4 = true;
    v4 = ntohl(four.s_addr);
  } else {
    // inet_pton does not accept a zone such as "%eth0", so it is cut off before parsing.
    std::string text = numeric.substr(0, numeric.find('%'));  // a zone says nothing of the address
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return "";
    static const unsigned char kCompatPrefix[12] = {0};
    if (IN6_IS_ADDR_V4MAPPED(&v6) || (std::memcmp(v6.s6_addr, kCompatPrefix, 12) == 0 && !IN6_IS_ADDR_LOOPBACK(&v6) &&
                                      !IN6_IS_ADDR_UNSPECIFIED(&v6))) {
      isV4 = true;
      v4 = (uint32_t{v6.s6_addr[12]} << 24) | (uint32_t{v6.s6_addr[13]} << 16) | (uint32_t{v6.s6_addr[14]} << 8) |
           v6.s6_addr[15];
    } else {
      isV4 = false;
      char out[INET6_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET6, &v6, out, sizeof out);
      return out;
    }
  }
  in_addr back{};
  back.s_addr = htonl(v4);
  char out[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &back, out, sizeof out);
  return out;
}

TAddressVerdict JudgeIPv6(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a)) return TAddressVerdict::kLoopback;
  if (IN6_IS_ADDR_UNSPECIFIED(&a)) return TAddressVerdict::kUnspecified;
  if (IN6_IS_ADDR_LINKLOCAL(&a)) return TAddressVerdict::kLinkLocal;
  if (IN6_IS_ADDR_MULTICAST(&a)) return TAddressVerdict::kMulticast;
  // The mask drops the lowest bit, so 0xFC and 0xFD both match fc00::/7.
  if ((a.s6_addr[0] & 0xFE) == 0xFC || IN6_IS_ADDR_SITELOCAL(&a)) return TAddressVerdict::kPrivate;
  return TAddressVerdict::kAllowed;
}

}  // namespace

TAddressVerdict JudgeAddress(const std::string& numeric, TAddressTrust trust, const std::vector<std::string>& own) {
  bool isV4 = false;
  uint32_t v4 = 0;
  in6_addr v6{};
  const std::string canonical = Canonical(numeric, isV4, v4, v6);
  if (canonical.empty()) return TAddressVerdict::kNotAnAddress;
  // Even a kTrusted address must parse first; text that is not numeric has already been answered
  // with kNotAnAddress.
  if (trust == TAddressTrust::kTrusted) return TAddressVerdict::kAllowed;
  TAddressVerdict verdict = isV4 ? JudgeIPv4(v4) : JudgeIPv6(v6);
  if (verdict != TAddressVerdict::kAllowed && verdict != TAddressVerdict::kPrivate) return verdict;
  for (const std::string& mine : own) {
    bool mineV4 = false;
    uint32_t mine4 = 0;
    in6_addr mine6{};
    if (Canonical(mine, mineV4, mine4, mine6) == canonical) return TAddressVerdict::kOwnAddress;
  }
  if (verdict == TAddressVerdict::kPrivate && trust == TAddressTrust::kOwnerLan) return TAddressVerdict::kAllowed;
  return verdict;
}

std::string VerdictText(TAddressVerdict verdict) {
  switch (verdict) {
    case TAddressVerdict::kAllowed:
      return "";
    case TAddressVerdict::kLoopback:
    case TAddressVerdict::kUnspecified:
    case TAddressVerdict::kOwnAddress:
      return "The address leads back to this computer, so it is not called.";
    case TAddressVerdict::kLinkLocal:
      return "The address is a link-local address, so it is not called.";
    case TAddressVerdict::kMulticast:
    case TAddressVerdict::kReserved:
      return "The address is not one a service can have, so it is not called.";
    case TAddressVerdict::kPrivate:
      return "The address is on a private network; only an address saved on the shop computer may be.";
    case TAddressVerdict::kNotAnAddress:
      break;
  }
  return "The address is not a usable web address.";
}

bool SplitHostPort(const std::string& url, std::string& host, int& port) {
  const std::string lower = platform::LowerCase(url);
  size_t start = 0;
  if (platform::StartsWith(lower, "http://")) {
    start = 7;
    port = 80;
  } else if (platform::StartsWith(lower, "https://")) {
    start = 8;
    port = 443;
  } else {
    return false;
  }
  const size_t end = url.find_first_of("/?#\\", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // What stands before the last "@" is user information, not the host.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    // The colons inside the brackets belong to the address; only one right after "]" starts a
    // port.
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      portText = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  // Decoding comes before lowering, so that a capital written as "%4C" ends up as "l" too.
  host = platform::LowerCase(platform::PercentDecode(host, false));
  if (host.empty()) return false;
  if (!portText.empty()) {
    // At most five digits reach std::stoi, so it cannot overflow; 99999 gets this far and fails
    // the range test below.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(portText);
    if (port < 1 || port > 65535) return false;
  }
  return true;
}

TTargetCheck CheckTarget(const std::string& url, TAddressTrust trust) {
  TTargetCheck check;
  std::string host;
  int port = 0;
  if (!SplitHostPort(url, host, port)) {
    check.refusal = VerdictText(TAddressVerdict::kNotAnAddress);
    return check;
  }
  if (trust == TAddressTrust::kTrusted) {
    check.allowed = true;
    return check;
  }
  const std::vector<std::string> addresses = platform::ResolveHostAddresses(host);
  if (addresses.empty()) {
    check.resolved = false;
    check.refusal = "The name " + host + " could not be found.";
    return check;
  }
  const std::vector<std::string> own = platform::MachineAddresses();
  // One refused address refuses the whole name, since a connection could go to any of them.
  for (const std::string& address : addresses) {
    const TAddressVerdict verdict = JudgeAddress(address, trust, own);
    if (verdict != TAddressVerdict::kAllowed) {
      check.refusal = VerdictText(verdict);
      return check;
    }
  }
  check.allowed = true;
  // A name is pinned to the address just checked; a numeric host needs no
  // look-up, and every connection is checked again as it opens.
  if (host[0] != '[' && addresses.front() != host) {
    const std::string& first = addresses.front();
    check.pin =
        host + ":" + std::to_string(port) + ":" + (first.find(':') != std::string::npos ? "[" + first + "]" : first);
  }
  return check;
}

// False when either address cannot be split, even if both texts are equal. The scheme does not
// count: http and https on one host are the same host.
bool SameHost(const std::string& a, const std::string& b) {
  std::string hostA, hostB;
  int portA = 0, portB = 0;
  return SplitHostPort(a, hostA, portA) && SplitHostPort(b, hostB, portB) && hostA == hostB;
}

}  // namespace suite::outbound
