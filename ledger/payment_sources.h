#pragma once

// How a payment reached the shop's M-Pesa inbox. The closing report counts
// payments per source; the gate treats them all alike.
namespace ledger {

inline constexpr const char* kSourceC2B = "C2B";              // the platform's confirmation callback
inline constexpr const char* kSourceTyped = "TYPED";          // a confirmation typed at the shop computer
inline constexpr const char* kSourceStatement = "STATEMENT";  // a statement import
inline constexpr const char* kSourceSms = "SMS";              // the till's confirmation SMS
inline constexpr const char* kSourcePull = "PULL";            // the platform's Pull query
inline constexpr const char* kSourceStk = "STK";              // an M-Pesa prompt sent from the counter
inline constexpr const char* kSourceUnknown = "UNKNOWN";      // recorded before sources were kept

}  // namespace ledger
