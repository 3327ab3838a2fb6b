// The one form of every time the ledger stores: "yyyy-mm-dd hh:nn:ss" in
// local time, so that times sort and compare as text. Times come in the
// forms people and outside systems write them; each is converted here on
// the way in. Pure text functions, free of the database.
#pragma once
#include <string>
#include <string_view>

namespace ledger {

// A time as "yyyy-mm-dd hh:nn:ss". Reads:
// - a date with "-", "/" or "." between its parts, year first or day first
//   (day before month, as in Kenya: "14/03/2025"), one- or two-digit day and
//   month, a four-digit year;
// - then optionally, after blanks or a "T", a time "h:nn" or "hh:nn:ss",
//   with a fraction of a second (dropped) and a 12-hour "AM"/"PM" suffix;
//   without a time the day's midnight;
// - or the mobile-money platform's compact "yyyymmddhhnnss".
// False (and `normalised` empty) for anything else, an impossible date or
// time among them. Blanks around the text are ignored.
bool NormaliseTime(std::string_view text, std::string& normalised);

// True when `text` is already in the stored form (and a real date and time).
bool IsStoredTimeForm(std::string_view text);

// The message that refuses a time which cannot be read: names what was typed
// and the form to write.
std::string UnreadableTimeMessage(std::string_view what, std::string_view text);

}  // namespace ledger
