#include "platform/location.h"

namespace brivane::platform {

namespace {

// Placeholder until the GeoClue client lands: the service reads as not available.
class UnavailableLocator final : public Locator {
 public:
  Result<int32_t> status() override { return 5; }
  Status start_request(int, int) override { return err("GeoClue 服务不可用"); }
  Status wait_request() override { return err("GeoClue 服务不可用"); }
  Status coordinate() override { return err("GeoClue 服务不可用"); }
  Status point() override { return err("GeoClue 服务不可用"); }
  Result<GeoPosition> position() override { return err("GeoClue 服务不可用"); }
  Result<double> accuracy() override { return err("GeoClue 服务不可用"); }
};

class SystemLocationService final : public LocationService {
 public:
  Result<std::unique_ptr<Locator>> create_locator() override {
    return std::unique_ptr<Locator>(std::make_unique<UnavailableLocator>());
  }
};

}  // namespace

LocationService& system_location_service() {
  static SystemLocationService service;
  return service;
}

}  // namespace brivane::platform
