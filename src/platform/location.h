#pragma once
// The device's location service, step by step as the position command uses it. Each step gives
// its value or the platform's error rendering.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.h"

namespace brivane::platform {

struct GeoPosition {
  double latitude = 0;
  double longitude = 0;
};

class Locator {
 public:
  virtual ~Locator() = default;
  // The service's status: 0 ready, 1 initialising, 2 no data, 3 disabled, 4 not initialised,
  // 5 not available.
  virtual Result<int32_t> status() = 0;
  // Starts one position request (maximum age and time-out in milliseconds).
  virtual Status start_request(int max_age_ms, int timeout_ms) = 0;
  // Waits for the started request; fails when it ends in an error or times out.
  virtual Status wait_request() = 0;
  virtual Status coordinate() = 0;
  virtual Status point() = 0;
  virtual Result<GeoPosition> position() = 0;
  virtual Result<double> accuracy() = 0;
};

class LocationService {
 public:
  virtual ~LocationService() = default;
  virtual Result<std::unique_ptr<Locator>> create_locator() = 0;
};

// GeoClue 2 on the system bus; a missing bus or service reads as "not available".
LocationService& system_location_service();

}  // namespace brivane::platform
