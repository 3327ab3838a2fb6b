/*
 * Asks the system for this machine's names, its interface addresses and the addresses behind a
 * host name, and returns them as plain text. MachineAddresses and ResolveHostAddresses both write
 * addresses through NumericText, so entries of the two lists can be compared as strings. Nothing
 * is kept between calls. A failing system call shows only as an empty list or, in LanIPv4Address,
 * as the loopback address.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "network.h"
#include "text.h"

namespace platform {

namespace {

// Normalises before comparing, so "Shop." and "shop" end up as one entry.
void AddName(std::vector<std::string>& names, std::string name) {
  name = LowerCase(Trim(name));
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return;
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

std::vector<std::string> MachineHostNames() {
  std::vector<std::string> names;
  char buf[HOST_NAME_MAX + 1] = {0};
  // The last byte is held back from gethostname and stays zero, so the text is terminated even
  // when the name was cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return names;
  std::string host = LowerCase(Trim(buf));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return names;
  AddName(names, host);
  // "till.shop.lan" yields itself, "till" and "till.local". Without a dot, find gives npos, the
  // whole name is taken, and AddName drops the repeat.
  std::string shortName = host.substr(0, host.find('.'));
  AddName(names, shortName);
  AddName(names, shortName + ".local");
  return names;
}

std::string LanIPv4Address() {
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {0};
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text)) continue;
    std::string address = text;
    if (StartsWith(address, "192.168.") || StartsWith(address, "10.") || StartsWith(address, "172.")) {
      found = address;
      // Leaves the loop rather than the function, so that the list is still freed.
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address holds its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

namespace {

// Other address families give an empty text, which both callers skip.
std::string NumericText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

std::vector<std::string> MachineAddresses() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    const std::string text = NumericText(it->ifa_addr);
    if (!text.empty() && std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
  }
  freeifaddrs(list);
  return found;
}

std::vector<std::string> ResolveHostAddresses(const std::string& given) {
  std::vector<std::string> found;
  std::string host = given;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from repeating each address per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* it = list; it; it = it->ai_next) {
    const std::string text = NumericText(it->ai_addr);
    if (!text.empty() && std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace platform
