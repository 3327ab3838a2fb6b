// The 42-column thermal receipt with arbitrary texts and amounts: it never
// fails, every line ends in CR LF, and with amounts of a real shop no line is
// wider than the paper.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ureceipt.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

double Amount(FuzzedDataProvider& in, bool& plausible) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeFloatingPointInRange<double>(-1e9, 1e9);
    case 1:
      return static_cast<double>(in.ConsumeIntegralInRange<int64_t>(0, 100000000)) / 100.0;
    case 2:
      return 0;
    default: {
      double v = in.ConsumeFloatingPoint<double>();  // any double, NaN and infinities too
      if (!(std::fabs(v) < 1e9)) plausible = false;
      return v;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto text = [&in] { return in.ConsumeRandomLengthString(300); };
  TShopSettings settings;
  settings.shopName = text();
  settings.tagline = text();
  settings.addressLine = text();
  settings.phoneEmail = text();
  settings.kraPin = text();
  settings.tillPaybill = text();
  settings.receiptFooter = text();
  settings.brandColor = text();
  settings.sign3Title = text();
  TSaleRecord sale;
  sale.sale_no = text();
  sale.customer_name = text();
  sale.items_summary = text();
  sale.payment_mode = text();
  sale.mpesa_code = text();
  sale.etims_cu_no = text();
  sale.cashier_note = text();
  sale.created_at = text();
  sale.verified_mpesa = in.ConsumeBool();
  bool plausible = true;
  sale.cash_kes = Amount(in, plausible);
  sale.mpesa_kes = Amount(in, plausible);
  sale.total_kes = Amount(in, plausible);
  sale.vatable_kes = Amount(in, plausible);
  sale.vat_kes = Amount(in, plausible);

  const std::string receipt = TReceiptFormatter::ThermalReceipt(sale, settings);
  Check(receipt.size() >= 2 && receipt.compare(receipt.size() - 2, 2, "\r\n") == 0);
  size_t start = 0;
  while (start < receipt.size()) {
    size_t end = receipt.find("\r\n", start);
    Check(end != std::string::npos);
    if (plausible) Check(end - start <= 42);
    start = end + 2;
  }
  // The HTML receipt of the same sale must not fail either.
  Check(!TReceiptFormatter::ReceiptHtml(sale, settings).empty());
  return 0;
}
