#pragma once
// The device-position command.
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/location.h"

namespace brivane {

struct PositionReport {
  bool ok = false;
  std::string status;
  int32_t raw_status = 0;
  std::string message;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> accuracy_m;
};

// Compact JSON with the keys in order; absent or non-finite numbers as null.
std::string position_report_json(const PositionReport& report);

// Asks the location service for the current position (blocking). The request's maximum age is
// 5 s and its time-out 8 s; `timeout_ms` exists for tests.
Result<PositionReport> query_position(platform::LocationService& service, int timeout_ms = 8000);

}  // namespace brivane
