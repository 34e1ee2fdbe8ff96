/*
 * Pins how a command name is echoed in a refusal: up to 64 bytes whole, beyond that cut with an
 * ellipsis added.
 */
#include "base/call.h"

#include <gtest/gtest.h>

#include <string>

namespace bml {
namespace {

// The limit counts bytes, and the ellipsis comes on top of it. 62 letters plus the euro sign make
// 65 bytes, so the cut falls back to 62; 61 plus 3 is exactly 64, so the sign stays.
TEST(EchoedName, ShortNamesWholeLongOnesCutAtACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const struct {
    std::string name, echoed;
  } cases[] = {
      {"", ""},
      {"app_info", "app_info"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(64, 'a') + ellipsis},
      // A three-byte character straddling byte 64 is left out whole.
      {std::string(62, 'a') + euro + "b", std::string(62, 'a') + ellipsis},
      {std::string(61, 'a') + euro + "bc", std::string(61, 'a') + euro + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(echoed_name(c.name), c.echoed) << c.name.size();
}

TEST(EchoedName, AnUnknownHugeNameComesBackAsAShortRefusal) {
  // Ten megabytes in, yet the refusal holds only 64 bytes of the name.
  const std::string huge(10 * 1024 * 1024, 'x');
  const Reply r = unknown_command_refusal(huge);
  EXPECT_EQ(r.kind, Reply::Kind::Refused);
  EXPECT_EQ(r.text, "command " + std::string(64, 'x') + "\xE2\x80\xA6 not found");
  EXPECT_EQ(unknown_command_refusal("nope").text, "command nope not found");
}

}  // namespace
}  // namespace bml
