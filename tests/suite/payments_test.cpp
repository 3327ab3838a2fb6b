// Customer payments through the real server and real curl, to a stand-in
// that plays Paystack and PayPal.
#include "payments.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include "http_client.h"
#include "provider_stand_in.h"

namespace {

using nlohmann::json;
using testing_support::TScopedEnv;

class PaymentsTest : public testing_support::ProviderServerTest {
 protected:
  void SavePaystack() { SaveSettings({{"paystackSecretKey", "sk_test_abcdef123456"}}); }
  void SavePayPal() { SaveSettings({{"paypalClientId", "client-id"}, {"paypalClientSecret", "client-secret"}}); }
  testing_support::PinnedClock clock_{2026, 3, 14, 9, 5, 7};
};

TEST(PaymentAmounts, MinorUnitsAndTwoDecimals) {
  EXPECT_EQ(suite::MinorUnits(100.5), 10050);
  EXPECT_EQ(suite::MinorUnits(0.125), 12) << "half to even";
  EXPECT_EQ(suite::MinorUnits(0.375), 38) << "half to even";
  EXPECT_EQ(suite::MinorUnits(1999.99), 199999);
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale, where installed
  EXPECT_EQ(suite::FixedTwo(12.5), "12.50");
  EXPECT_EQ(suite::FixedTwo(100), "100.00");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PaymentHosts, PayPalModeChoosesTheHost) {
  TScopedEnv noOverride(suite::kProviderBaseVariable, std::nullopt);
  EXPECT_EQ(suite::PayPalApiBase(" Sandbox "), "https://api-m.sandbox.paypal.com");
  EXPECT_EQ(suite::PayPalApiBase("live"), "https://api-m.paypal.com");
  EXPECT_EQ(suite::PayPalApiBase(""), "https://api-m.paypal.com");
}

TEST_F(PaymentsTest, PaystackPromptGoesToThePhoneInMinorUnits) {
  SavePaystack();
  providers_.SetReply("POST", "/charge", 200, "{\"status\":true,\"data\":{\"status\":\"send_otp\"}}");
  testing_support::HttpResponse reply = Post("/api/orvane/customer-paystack/charge",
                                             json{{"amount", 100.5}, {"phone", "0712 345 678"}, {"email", "none"}});
  EXPECT_EQ(reply.status, 200);
  json answer = reply.Json();
  const std::string reference = answer.value("reference", "");
  EXPECT_TRUE(std::regex_match(reference, std::regex("MERCH_20260314090507_[0-9]{3}"))) << reference;
  const int number = std::stoi(reference.substr(reference.size() - 3));
  EXPECT_TRUE(number >= 100 && number <= 998);
  EXPECT_EQ(reply.body, "{\"ok\":true,\"reference\":\"" + reference +
                            "\",\"phone\":\"+254712345678\",\"amount\":100.50,\"message\":\"M-Pesa STK prompt sent to "
                            "customer (+254712345678). Watching for confirmation...\"}");
  auto received = providers_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/charge");
  EXPECT_EQ(received[0].Header("Authorization"), "Bearer sk_test_abcdef123456");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].body, "{\"email\":\"" + std::string(suite::kPaystackPlaceholderEmail) +
                                  "\",\"amount\":10050,\"currency\":\"KES\",\"reference\":\"" + reference +
                                  "\",\"mobile_money\":{\"phone\":\"+254712345678\",\"provider\":\"mpesa\"},"
                                  "\"metadata\":{\"description\":\"" +
                                  Manager().appName + " Customer Payment\",\"app_slug\":\"tendaro\"}}\r\n");
}

TEST_F(PaymentsTest, PaystackFallsBackToTheHostedCheckout) {
  SavePaystack();
  SaveSettings({{"paystackCurrency", " kes "}});
  const std::string checkout =
      R"({"status":true,"data":{"authorization_url":"https://checkout.paystack.com/abc","reference":"x"}})";
  providers_.SetReply("POST", "/transaction/initialize", 200, checkout);
  struct TCase {
    json body;
    size_t calls;  // the refused prompt, then the checkout
  };
  providers_.SetReply("POST", "/charge", 200, "{\"status\":false,\"message\":\"Charge attempted\"}");
  const TCase cases[] = {
      {{{"amount", 250}, {"phone", "0712345678"}, {"hostedOnly", true}, {"email", "mteja@example.com"}}, 1},
      {{{"amount", 250}, {"phone", "no phone"}, {"email", "mteja@example.com"}}, 1},
      {{{"amount", 250}, {"phone", "0712345678"}, {"email", "mteja@example.com"}}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.body.dump());
    providers_.ClearRequests();
    testing_support::HttpResponse reply = Post("/api/orvane/customer-paystack/charge", c.body);
    EXPECT_EQ(reply.status, 200);
    json answer = reply.Json();
    EXPECT_EQ(answer["fallback_checkout"], true);
    EXPECT_EQ(answer["authorization_url"], "https://checkout.paystack.com/abc");
    auto received = providers_.Requests();
    ASSERT_EQ(received.size(), c.calls);
    EXPECT_EQ(received.back().path, "/transaction/initialize");
    EXPECT_EQ(received.back().Json(), json({{"email", "mteja@example.com"},
                                            {"amount", 25000},
                                            {"currency", "KES"},
                                            {"reference", answer["reference"]}}));
  }
  providers_.ClearReplies();
  testing_support::HttpResponse refused =
      Post("/api/orvane/customer-paystack/charge", json{{"amount", 250}, {"phone", "0712345678"}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body,
            "{\"ok\":false,\"error\":\"Paystack rejected customer charge initiation. Check your Merchant Paystack "
            "Secret Key and currency.\"}");
}

TEST_F(PaymentsTest, PaystackChargeRefusesBeforeAnyCall) {
  testing_support::HttpResponse noKey = Post("/api/orvane/customer-paystack/charge", json{{"amount", 10}});
  EXPECT_EQ(noKey.status, 422);
  EXPECT_EQ(noKey.Json()["error"],
            "Configure your Merchant Paystack Secret Key (sk_live_... or sk_test_...) in Paystack & Bulk SMS settings "
            "first.");
  SavePaystack();
  for (const json& body : {json{{"amount", 0}}, json{{"amount", -5}}, json{{"amount", "100"}}, json::object()}) {
    testing_support::HttpResponse reply = Post("/api/orvane/customer-paystack/charge", body);
    EXPECT_EQ(reply.status, 422) << body.dump();
    EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"Enter a payment amount greater than zero.\"}");
  }
  EXPECT_EQ(providers_.RequestCount(), 0u);
}

TEST_F(PaymentsTest, PaystackVerify) {
  testing_support::HttpResponse missing = Get("/api/orvane/customer-paystack/verify?reference=");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "{\"ok\":false,\"paid\":false,\"error\":\"Missing reference.\"}");
  testing_support::HttpResponse noKey = Get("/api/orvane/customer-paystack/verify?reference=MERCH_1");
  EXPECT_EQ(noKey.status, 422);
  EXPECT_EQ(noKey.body, "{\"ok\":false,\"paid\":false,\"error\":\"Merchant Paystack Secret Key not configured.\"}");

  SavePaystack();
  providers_.SetReply(
      "GET", "/transaction/verify/MERCH_1", 200,
      R"({"status":true,"data":{"status":"Success","amount":10050,"gateway_response":"Approved \"ok\""}})");
  testing_support::HttpResponse paid = Get("/api/orvane/customer-paystack/verify?reference=MERCH_1");
  EXPECT_EQ(paid.status, 200);
  EXPECT_EQ(paid.body,
            "{\"ok\":true,\"paid\":true,\"status\":\"success\",\"reference\":\"MERCH_1\",\"amount\":100.50,"
            "\"gateway_response\":\"Approved \\\"ok\\\"\"}");
  auto received = providers_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].Header("Authorization"), "Bearer sk_test_abcdef123456");
  EXPECT_EQ(received[0].Header("Accept"), "application/json");

  providers_.SetReply("GET", "/transaction/verify/MERCH_2", 200, R"({"status":true,"data":{"amount":500}})");
  EXPECT_EQ(Get("/api/orvane/customer-paystack/verify?reference=MERCH_2").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"pending\",\"reference\":\"MERCH_2\",\"amount\":5.00,"
            "\"gateway_response\":\"\"}");
  // No "data" object, an unknown reference (404 page), or no provider at all:
  // the interface keeps polling.
  providers_.SetReply("GET", "/transaction/verify/MERCH_3", 200, R"({"status":false,"data":"none"})");
  EXPECT_EQ(Get("/api/orvane/customer-paystack/verify?reference=MERCH_3").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}");
  EXPECT_EQ(Get("/api/orvane/customer-paystack/verify?reference=MERCH_4").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}");
  // A reference that would break the reply stays text inside it.
  testing_support::HttpResponse odd = Get("/api/orvane/customer-paystack/verify?reference=a%22b");
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(providers_.Requests().back().path, "/transaction/verify/a\"b")
      << "the reference itself, encoded on the way";
}

TEST_F(PaymentsTest, PayPalCreateSendsTheAmountWithTwoDecimals) {
  SavePayPal();
  providers_.SetReply("POST", "/v1/oauth2/token", 200, "{\"access_token\":\"A21-token\",\"token_type\":\"Bearer\"}");
  providers_.SetReply("POST", "/v2/checkout/orders", 201,
                      R"({"id":"5O190127TN364715T","status":"CREATED","links":[
                          {"href":"https://api.paypal.com/v2/checkout/orders/5O1","rel":"self"},
                          {"href":"https://www.paypal.com/checkoutnow?token=5O1","rel":"approve"}]})");
  testing_support::HttpResponse reply =
      Post("/api/orvane/customer-paypal/create", json{{"amountUsd", 12.5}, {"description", "Order \"7\""}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "{\"ok\":true,\"orderId\":\"5O190127TN364715T\",\"approve_url\":\"https://www.paypal.com/"
            "checkoutnow?token=5O1\",\"amountUsd\":12.50,\"message\":\"PayPal checkout opened ($12.50 USD). Watching "
            "live for confirmation...\"}");
  auto received = providers_.Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path, "/v1/oauth2/token");
  EXPECT_EQ(received[0].Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(received[0].body, "grant_type=client_credentials\r\n");
  EXPECT_EQ(received[1].Header("Authorization"), "Bearer A21-token");
  EXPECT_EQ(received[1].body,
            "{\"intent\":\"CAPTURE\",\"purchase_units\":[{\"description\":\"Order \\\"7\\\"\",\"amount\":{\"currency_"
            "code\":\"USD\",\"value\":\"12.50\"}}],\"application_context\":{\"shipping_preference\":\"NO_SHIPPING\","
            "\"user_action\":\"PAY_NOW\"}}\r\n");

  providers_.SetReply("POST", "/v2/checkout/orders", 201, R"({"id":"X","links":[{"rel":"self","href":"h"}]})");
  testing_support::HttpResponse noLink = Post("/api/orvane/customer-paypal/create", json{{"amountUsd", 3}});
  EXPECT_EQ(noLink.status, 502);
  EXPECT_EQ(noLink.body,
            "{\"ok\":false,\"error\":\"PayPal did not return an approval link. Verify your Merchant PayPal "
            "credentials.\"}");
}

TEST_F(PaymentsTest, PayPalCreateRefusals) {
  testing_support::HttpResponse noAmount = Post("/api/orvane/customer-paypal/create", json{{"amountUsd", 0}});
  EXPECT_EQ(noAmount.status, 422);
  EXPECT_EQ(noAmount.body, "{\"ok\":false,\"error\":\"Enter a valid USD amount greater than 0.\"}");
  testing_support::HttpResponse noKeys = Post("/api/orvane/customer-paypal/create", json{{"amountUsd", 5}});
  EXPECT_EQ(noKeys.status, 422);
  EXPECT_EQ(noKeys.body,
            "{\"ok\":false,\"error\":\"Save your Merchant PayPal Client ID and Secret Key above first.\"}");
  EXPECT_EQ(providers_.RequestCount(), 0u);

  SavePayPal();
  providers_.SetReply("POST", "/v1/oauth2/token", 401, "{\"error\":\"invalid_client\"}");
  testing_support::HttpResponse rejected = Post("/api/orvane/customer-paypal/create", json{{"amountUsd", 5}});
  EXPECT_EQ(rejected.status, 502);
  EXPECT_EQ(rejected.body, "{\"ok\":false,\"error\":\"PayPal rejected Merchant Client ID / Secret.\"}");
  providers_.GoAway();
  testing_support::HttpResponse away = Post("/api/orvane/customer-paypal/create", json{{"amountUsd", 5}});
  providers_.ComeBack();
  EXPECT_EQ(away.status, 502);
  EXPECT_EQ(away.Json()["error"], std::string("Could not connect to PayPal OAuth2 server. ") + suite::kKeysNotChecked);
}

TEST_F(PaymentsTest, AnUnreachablePaystackSaysTheKeyWasNotChecked) {
  SaveSettings({{"paystackSecretKey", "sk_test_UNREACHABLE"}});
  providers_.GoAway();
  testing_support::HttpResponse away =
      Post("/api/orvane/customer-paystack/charge", json{{"amount", 250}, {"phone", "0712345678"}});
  providers_.ComeBack();
  EXPECT_EQ(away.status, 502);
  EXPECT_EQ(away.Json()["error"], std::string("Could not reach Paystack. ") + suite::kKeysNotChecked);
}

TEST_F(PaymentsTest, PayPalVerifyCapturesAnApprovedOrder) {
  testing_support::HttpResponse missing = Get("/api/orvane/customer-paypal/verify");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "{\"ok\":false,\"paid\":false,\"error\":\"Missing orderId.\"}");
  testing_support::HttpResponse noKeys = Get("/api/orvane/customer-paypal/verify?orderId=5O1");
  EXPECT_EQ(noKeys.status, 200);
  EXPECT_EQ(noKeys.body, "{\"ok\":false,\"paid\":false,\"error\":\"Merchant PayPal credentials not configured.\"}");

  SavePayPal();
  providers_.SetReply("POST", "/v1/oauth2/token", 200, "{\"access_token\":\"A21-token\"}");
  providers_.SetReply("GET", "/v2/checkout/orders/5O1", 200, "{\"id\":\"5O1\",\"status\":\"APPROVED\"}");
  providers_.SetReply("POST", "/v2/checkout/orders/5O1/capture", 201, "{\"id\":\"5O1\",\"status\":\"COMPLETED\"}");
  testing_support::HttpResponse paid = Get("/api/orvane/customer-paypal/verify?orderId=5O1");
  EXPECT_EQ(paid.status, 200);
  EXPECT_EQ(paid.body, "{\"ok\":true,\"paid\":true,\"status\":\"completed\",\"reference\":\"5O1\"}");
  auto capture = providers_.RequestsTo("/v2/checkout/orders/5O1/capture");
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(capture[0].Header("Authorization"), "Bearer A21-token");
  EXPECT_EQ(capture[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(capture[0].body, "{}\r\n");

  // A created order is not captured; a failed capture keeps the state.
  providers_.SetReply("GET", "/v2/checkout/orders/5O2", 200, "{\"status\":\"created\"}");
  EXPECT_EQ(Get("/api/orvane/customer-paypal/verify?orderId=5O2").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"created\",\"reference\":\"5O2\"}");
  EXPECT_TRUE(providers_.RequestsTo("/v2/checkout/orders/5O2/capture").empty());
  providers_.SetReply("GET", "/v2/checkout/orders/5O3", 200, "{\"status\":\"APPROVED\"}");
  providers_.SetReply("POST", "/v2/checkout/orders/5O3/capture", 422, "not json");
  EXPECT_EQ(Get("/api/orvane/customer-paypal/verify?orderId=5O3").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"approved\",\"reference\":\"5O3\"}");

  // A token PayPal refuses, or no PayPal at all: still pending.
  providers_.SetReply("POST", "/v1/oauth2/token", 401, "{}");
  EXPECT_EQ(Get("/api/orvane/customer-paypal/verify?orderId=5O1").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}");
  providers_.GoAway();
  EXPECT_EQ(Get("/api/orvane/customer-paypal/verify?orderId=5O1").body,
            "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}");
  providers_.ComeBack();
}

}  // namespace
