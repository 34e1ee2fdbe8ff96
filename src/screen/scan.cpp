#include "screen/scan.h"

#include "screen/png_encode.h"
#include "util/base64.h"

namespace bml::screen {

std::optional<std::size_t> pick_monitor(std::span<const platform::Display> displays,
                                        std::optional<std::uint64_t> requested) {
  if (requested && *requested < displays.size()) return static_cast<std::size_t>(*requested);
  if (displays.empty()) return std::nullopt;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].primary) return i;
  }
  return 0;
}

Result<Json> list_monitors(platform::ScreenSource& source) {
  auto displays = source.displays();
  if (!displays.ok()) return AppError::io("enumerate monitors: " + displays.error().inner());
  Json out = Json::array();
  for (std::size_t i = 0; i < displays->size(); ++i) {
    const auto& d = (*displays)[i];
    out.push_back({{"index", i},
                   {"name", "Display #" + std::to_string(d.model)},
                   {"width", d.width},
                   {"height", d.height},
                   {"isPrimary", d.primary}});
  }
  return out;
}

Result<std::string> scan_monitor(platform::ScreenSource& source,
                                 std::optional<std::uint64_t> requested) {
  auto displays = source.displays();
  if (!displays.ok()) return AppError::io("enumerate monitors: " + displays.error().inner());
  auto chosen = pick_monitor(*displays, requested);
  if (!chosen) return AppError::not_found("no monitor available to capture");
  auto image = source.capture((*displays)[*chosen]);
  if (!image.ok()) return AppError::io("capture monitor: " + image.error().inner());
  auto png = encode_png(*image);
  if (!png.ok()) return AppError::io("encode png: " + png.error().inner());
  return base64_encode(*png);
}

}  // namespace bml::screen
