// The one clock of the program. Every "now" the ledger and the documents
// write comes from here, so tests can pin it.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// Local time now (or the pinned moment).
std::tm LocalNow();

// Seconds since 1970 now (or at the pinned moment), for lengths of time
// that must outlive a restart.
int64_t NowSeconds();

// Local time now formatted with strftime codes, e.g. "%Y-%m-%d %H:%M:%S".
std::string NowText(const char* format);

// Pins "now" to a fixed local date and time; std::nullopt returns to the real
// clock. Meant for tests.
void PinClock(std::optional<std::tm> moment);

// Builds a local date-time for PinClock.
std::tm MakeLocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace platform
